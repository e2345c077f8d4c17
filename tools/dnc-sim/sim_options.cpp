/*
 * Parses the dnc-sim command line into SimOptions and supplies the --help text. parse_sim_options
 * walks argv once: line, pacing, recording and ending options set fields, while action options
 * append SimAction entries in command-line order, reading --send and --maz-send files at parse
 * time and decoding --send-text and --maz-message escapes through unescape_text. After the walk it
 * turns on Mazatrol mode when any Mazatrol action is present and derives the buffer marks and
 * execution rate left unset. Each failure returns false with a message in error; --help returns
 * true at once with help set.
 */
#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dncsim
{

std::string sim_usage()
{
    // A raw string, so the backslashes of the escape list and examples print exactly as typed.
    return R"(Usage: dnc-sim [options] [actions]

Plays the serial side of a CNC control for the DNC server. It opens a
pseudo-terminal (or listens on TCP), prints the device the server must use,
receives everything the server sends at an emulated baud rate, and exits with
a summary when the transfer ends.

The first line on standard output names the device:
  device=/dev/pts/N            (or the --link path)
  device=socket://HOST:PORT    (with --tcp)
The summary follows at the end, one key=value per line:
  end=dc4|idle|timeout|closed|signal   why the simulator stopped
  bytes=N lines=N crc32=HEX            what arrived (lines = LF bytes)
  dc3_sent=N max_after_dc3=N after_dc3=N,N,...
                                       bytes that arrived after each DC3 the
                                       control sent, until its DC1
  overflow=N                           bytes that arrived with a full buffer
  sent=N                               bytes the control sent
  rate=N                               characters per second that arrived,
                                       first byte to last, without the time
                                       between each DC3 and its DC1

Line:
  --link PATH        also make PATH a symlink to the pty (removed at exit)
  --tcp PORT         listen on TCP PORT instead (0 = any free port) and serve
                     one connection (the server's socket://HOST:PORT line)
  --bind ADDR        address for --tcp (default 127.0.0.1)
  --baud N           emulated line speed, both ways (default 9600); 0 reads
                     and writes as fast as the pty allows
  --bits N           bits per character on the wire (default 10: 8N1)

Control's input buffer (pacing the server with DC3/DC1):
  --buffer N         buffer size in bytes (default 0: never send DC3)
  --high N           send DC3 when the buffer holds N bytes (default 3/4)
  --low N            send DC1 when it has drained to N bytes (default 1/4)
  --exec-rate N      bytes per second the control executes from the buffer
                     (default: half the line speed; 1000 with --baud 0)

Recording:
  --output FILE      write every received byte to FILE
  --log FILE         timeline, one line per event, after a first line
                     "# start <microseconds on the monotonic clock>":
                       <microseconds> rx <hex byte>
                       <microseconds> tx <hex byte>   (bytes the control sent)

Ending:
  --idle MS          end when nothing arrived for MS ms after the actions
                     are done (default 3000)
  --timeout S        end after S seconds whatever happens (default: never)
  --no-dc4-end       do not end when DC4 (hex 14) arrives

Actions, run in the order given while receiving goes on:
  --sleep MS         wait MS milliseconds
  --wait-cue         wait until the simulator gets SIGUSR1 (a test's cue that
                     the server is ready, instead of a guessed sleep); a cue
                     that came earlier counts
  --dc1              send DC1 (XON), e.g. to start a send that waits for
                     the machine's signal
  --send FILE        send the bytes of FILE at the line speed, pausing while
                     the server's DC3 holds
  --send-text TEXT   the same for TEXT with escapes \n \r \t \\ \xHH \NNN

Mazatrol control (the block protocol of file types "Mazatrol" and
"Mazatrol T1"; every message ends with EOT, hex 04, and waits for the
server's reply):
  --maz-type TYPE    Mazatrol (default) or T1: the machine type whose wire
                     format and file layout the control uses
  --maz-wait MS      how long it waits for each reply (default 1000)
  --maz-save FILE    keep every block it receives in FILE, in the Norvex
                     layout of its type ("Mazatrol": the frames from STX to
                     EOT; "T1": the blocks as they came, "p08" in front, and
                     the program-end records beginning "p8A10")
  --maz-request      ask for the program block by block ("p4") until a
                     request gets no block
  --maz-send FILE    send the program in FILE (Norvex layout of its type)
                     block by block as "p08" STX data ETX checksum EOT, each
                     acknowledged "p08" EOT before the next; on T1 a
                     program-end record goes as "p2" (answered "p0A")
  --maz-query        "q": answered "q08"
  --maz-skip         "pD": skip the rest of the program being sent
  --maz-message TEXT any other message (escapes as --send-text), one reply
  --maz-close        "pA" twice: the end of the transfer (the second "pA"
                     is answered twice, 1.1 s apart)
  The summary then adds:
  maz_blocks_received=N maz_blocks_sent=N maz_replies=N
  maz_no_reply=N                       messages that got no reply (the last
                                       "p4" of --maz-request does not count)
  maz_bad_checksum=N                   received frames with a wrong checksum

Exit status: 0 when something arrived, 1 when nothing did, 2 for a wrong
command line or a line that cannot be opened, 3 on --timeout, 4 when bytes
arrived with a full buffer, 5 when a Mazatrol message got no reply.

Examples:
  dnc-sim --link /tmp/cnc1 --baud 9600 --output got.nc
  dnc-sim --baud 9600 --buffer 256 --exec-rate 400 --sleep 500 --dc1
  dnc-sim --send-text '%\n(G*O1000)\n%\n\x14' --sleep 300 --dc1
  dnc-sim --link /tmp/mazak --baud 0 --maz-save got.mzt --maz-request --maz-close
  dnc-sim --link /tmp/mazak --baud 0 --maz-type T1 --maz-send prog.mzt --maz-close
)";
}

namespace
{

bool to_long(const std::string &text, long &value)
{
    // Needed: strtol on an empty string leaves end at the terminating NUL, so the check below
    // alone would accept "" as 0.
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno only on a range error, so it is cleared first; "99999999999999999999"
    // fails with ERANGE, and a trailing rest such as "12ms" fails the end check.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool to_double(const std::string &text, double &value)
{
    // Same empty-string guard as to_long.
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // strtod also takes exponent forms, so "1.5e3" gives 1500; trailing text is rejected as in
    // to_long.
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0';
}

// The value of a hex digit in either case, or -1 for any other character, which also ends a \x
// escape.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool unescape_text(const std::string &text, std::string &out, std::string &error)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // The escape letter is read by advancing i; a backslash as the last character is an error
        // instead of being copied.
        if (++i >= text.size()) {
            error = "a lone \\ at the end of the text";
            return false;
        }
        const char e = text[i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two hex digits, checked before they are consumed: "\x414" gives 'A' then
            // '4', and "\x4g" gives byte 4 followed by 'g'.
            while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
                value = value * 16 + hex_digit(text[++i]);
                ++digits;
            }
            if (digits == 0) {
                error = "\\x without hex digits";
                return false;
            }
            out += static_cast<char>(value);
            break;
        }
        default:
            // An octal escape is this digit plus up to two more: "\101" gives 'A' and "\0" a NUL
            // byte.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                int digits = 1;
                while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' &&
                       text[i + 1] <= '7') {
                    value = value * 8 + (text[++i] - '0');
                    ++digits;
                }
                // Three octal digits can reach 511 ("\777"), so only the low eight bits are kept,
                // giving 0xFF.
                out += static_cast<char>(value & 0xff);
                break;
            }
            // Any other letter, such as "\q", fails instead of passing through.
            error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    return true;
}

bool parse_sim_options(int argc, char **argv, SimOptions &options, std::string &error, bool &help)
{
    help = false;
    // Options are taken in order, so a repeated setting such as --baud keeps its last value, and
    // actions run in the order given.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argv entry as this option's value and advances i past it; fails when the
        // option is the last argument.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Reads the value as a decimal long no smaller than min; "--baud -1" fails with "is not a
        // number of at least 0".
        auto number = [&](long &out, long min) {
            std::string text;
            if (!value(text))
                return false;
            if (!to_long(text, out) || out < min) {
                error =
                    arg + ": \"" + text + "\" is not a number of at least " + std::to_string(min);
                return false;
            }
            return true;
        };
        // Scratch value and number for the current option, fresh each time round.
        std::string text;
        long n = 0;
        // --help stops parsing at once, so later arguments, even invalid ones, are not checked; an
        // error before it has already returned false.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--link") {
            if (!value(options.link))
                return false;
        } else if (arg == "--tcp") {
            if (!number(n, 0))
                return false;
            // Ports 0 to 65535; 0 asks for any free port.
            if (n > 65535) {
                error = "--tcp: port above 65535";
                return false;
            }
            options.tcp_port = static_cast<int>(n);
        } else if (arg == "--bind") {
            if (!value(options.bind))
                return false;
        } else if (arg == "--baud") {
            if (!number(options.baud, 0))
                return false;
        } else if (arg == "--bits") {
            if (!number(n, 1))
                return false;
            // At least 1, so a later division by bits_per_char never divides by zero.
            options.bits_per_char = static_cast<int>(n);
        } else if (arg == "--buffer") {
            if (!number(options.buffer, 0))
                return false;
        } else if (arg == "--high") {
            // --high and --low are checked against --buffer only after the loop, once their
            // defaults are known.
            if (!number(options.high, 1))
                return false;
        } else if (arg == "--low") {
            if (!number(options.low, 0))
                return false;
        } else if (arg == "--exec-rate") {
            if (!value(text))
                return false;
            // Must be positive; a value left unset is derived after the loop when a buffer is
            // given.
            if (!to_double(text, options.exec_rate) || options.exec_rate <= 0) {
                error = "--exec-rate: \"" + text + "\" is not a positive number";
                return false;
            }
        } else if (arg == "--output") {
            if (!value(options.output))
                return false;
        } else if (arg == "--log") {
            if (!value(options.log))
                return false;
        } else if (arg == "--idle") {
            // At least 1 ms.
            if (!number(options.idle_ms, 1))
                return false;
        } else if (arg == "--timeout") {
            if (!value(text))
                return false;
            // Zero is accepted and means no timeout in main.
            if (!to_double(text, options.timeout_s) || options.timeout_s < 0) {
                error = "--timeout: \"" + text + "\" is not a number of seconds";
                return false;
            }
        } else if (arg == "--no-dc4-end") {
            options.end_on_dc4 = false;
        } else if (arg == "--sleep") {
            if (!number(n, 0))
                return false;
            // A Sleep action carries its milliseconds in the second field.
            options.actions.push_back({SimAction::Sleep, n, {}, {}});
        } else if (arg == "--wait-cue") {
            options.actions.push_back({SimAction::WaitCue, 0, {}, {}});
        } else if (arg == "--dc1") {
            options.actions.push_back({SimAction::Dc1, 0, {}, {}});
        } else if (arg == "--send") {
            if (!value(text))
                return false;
            // The file is read whole, in binary, at parse time, so a missing file fails the
            // command line before any line is opened.
            std::ifstream file(text, std::ios::binary);
            if (!file) {
                error = "--send: cannot open " + text;
                return false;
            }
            std::ostringstream bytes;
            bytes << file.rdbuf();
            // The bytes go in the third field and the file name in the fourth.
            options.actions.push_back({SimAction::SendBytes, 0, bytes.str(), text});
        } else if (arg == "--send-text") {
            if (!value(text))
                return false;
            std::string bytes;
            std::string why;
            if (!unescape_text(text, bytes, why)) {
                error = "--send-text: " + why;
                return false;
            }
            // The decoded bytes are sent, labelled "text" in place of a file name.
            options.actions.push_back({SimAction::SendBytes, 0, bytes, "text"});
        } else if (arg == "--maz-type") {
            if (!value(text))
                return false;
            // Only these exact spellings are accepted, e.g. "t1" but not "T-1".
            if (text == "T1" || text == "t1") {
                options.maz_t1 = true;
            } else if (text == "Mazatrol" || text == "mazatrol" || text == "M") {
                options.maz_t1 = false;
            } else {
                error = "--maz-type: \"" + text + "\" is neither Mazatrol nor T1";
                return false;
            }
        } else if (arg == "--maz-wait") {
            if (!number(options.maz_wait_ms, 1))
                return false;
        } else if (arg == "--maz-save") {
            if (!value(options.maz_save))
                return false;
            // --maz-save on its own turns on Mazatrol mode even without a Mazatrol action.
            options.mazatrol = true;
        } else if (arg == "--maz-request") {
            options.actions.push_back({SimAction::MazRequest, 0, {}, {}});
        } else if (arg == "--maz-send") {
            if (!value(text))
                return false;
            std::ifstream file(text, std::ios::binary);
            if (!file) {
                error = "--maz-send: cannot open " + text;
                return false;
            }
            std::ostringstream bytes;
            bytes << file.rdbuf();
            // Read whole like --send; MazatrolControl later splits the bytes into blocks at each
            // EOT.
            options.actions.push_back({SimAction::MazSend, 0, bytes.str(), text});
        } else if (arg == "--maz-query") {
            // Query and skip are fixed messages; MazatrolControl adds the ending EOT when it sends
            // them.
            options.actions.push_back({SimAction::MazMessage, 0, "q", "q"});
        } else if (arg == "--maz-skip") {
            options.actions.push_back({SimAction::MazMessage, 0, "pD", "pD"});
        } else if (arg == "--maz-message") {
            if (!value(text))
                return false;
            std::string bytes;
            std::string why;
            if (!unescape_text(text, bytes, why)) {
                error = "--maz-message: " + why;
                return false;
            }
            // Decoded like --send-text; the EOT is added when sent, so the text should not end in
            // one.
            options.actions.push_back({SimAction::MazMessage, 0, bytes, "text"});
        } else if (arg == "--maz-close") {
            options.actions.push_back({SimAction::MazClose, 0, {}, {}});
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    // Relies on MazRequest and the Mazatrol kinds after it being the last in SimAction::Kind; a
    // kind added after them would also switch on Mazatrol mode.
    for (const SimAction &action : options.actions) {
        if (action.kind >= SimAction::MazRequest)
            options.mazatrol = true;
    }

    // Marks are derived only with a buffer: --buffer 256 gives high 192 and low 64.
    if (options.buffer > 0) {
        if (options.high < 0)
            options.high = options.buffer * 3 / 4;
        if (options.low < 0)
            options.low = options.buffer / 4;
        // Checked after the defaults, so --buffer 100 --high 20 fails because the default low of
        // 25 is not below 20.
        if (options.high > options.buffer || options.low >= options.high) {
            error = "the marks must satisfy --low < --high <= --buffer";
            return false;
        }
        // Half the line's character rate: --baud 9600 at 10 bits is 960 characters per second,
        // giving 480; --baud 0 gives 1000.
        if (options.exec_rate < 0)
            options.exec_rate =
                options.baud > 0 ? options.baud / (2.0 * options.bits_per_char) : 1000.0;
    }
    return true;
}

} // namespace dncsim
