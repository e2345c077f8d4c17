// What an output-line script costs a send: 100,000 lines sent by line into
// a pseudo-terminal read as fast as it goes, once without a script and once
// through the example script that limits the F word (every line runs the
// script on the UI thread while the send worker waits, as in the server).
// Every byte is checked: the script's rewritten lines must arrive exactly.
//
// Usage: bench_script_send [lines]   (default 100000)
// Target: the script costs less than 20 us per line.
#include "send_bench.h"

#include "nc/nc_word.h"
#include "scripting/scripting.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace dnc;
using namespace dnc::bench;

namespace
{

struct Result {
    double seconds = 0;
    double cpu_seconds = 0;
    bool complete = false;
};

// Lines with a feed word: every third asks for more than the script lets
// through.
QStringList feed_program(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("N%1 G01 X%2 Y%3 F%4")
                     .arg(i)
                     .arg(i % 1000)
                     .arg(i % 97)
                     .arg(i % 3 == 0 ? 3500 : 1200);
    return lines;
}

// The bytes the machine must receive: CR LF after each line, DC4 last.
QByteArray expected_bytes(const QStringList &program, bool limited)
{
    QByteArray bytes;
    for (const QString &line : program) {
        QString out = line;
        if (limited && ncword::GetValue(u"F", line) > 2000)
            out = ncword::ReplaceValue(u"F", 2000, line);
        bytes += out.toLatin1() + "\r\n";
    }
    return bytes + '\x14';
}

Result run(const QStringList &program, const QString &script)
{
    const QByteArray bytes = expected_bytes(program, !script.isEmpty());
    FastReader reader;
    BenchEngine bench(1, 115200, HandshakeNone);
    ScriptingOptions options;
    options.user_data_folder = QDir::tempPath();
    const auto scripting = install_scripting(bench.engine(), options);
    bench.set_devices({{1, reader.device()}});
    bench.set_program(0, program);
    MachineSettingsRecord &r = bench.machine(0).record();
    r.send_char_or_line = 1;
    r.SendLineScript = script;

    // The server's CPU: the process's, less the thread that plays the
    // machine reading the line.
    const double cpu_start = process_cpu_seconds() - reader.cpu_seconds();
    const auto start = Clock::now();
    frame_send(bench.machine(0));
    Result result;
    result.complete =
        run_until([&] { return reader.bytes() >= bytes.size() && bench.finished(0); }, 600);
    result.seconds = seconds_since(start);
    result.cpu_seconds = process_cpu_seconds() - reader.cpu_seconds() - cpu_start;
    if (result.complete && reader.hash() != fnv1a(bytes)) {
        std::printf("the bytes that arrived differ from what the script should send\n");
        result.complete = false;
    }
    return result;
}

// What the hand-off alone costs: a thread asks the UI thread to run an
// empty piece of work and waits for it, as the send worker does for every
// line that goes through an output-line script.
Result hand_off_only(int count)
{
    BenchEngine bench(1, 115200, HandshakeNone);
    Machine &machine = bench.machine(0);
    std::atomic<bool> done{false};
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    std::thread asker([&] {
        for (int i = 0; i < count; ++i)
            machine.run_on_ui_blocking([] {});
        done = true;
    });
    Result result;
    result.complete = run_until([&] { return done.load(); }, 600);
    asker.join();
    result.seconds = seconds_since(start);
    result.cpu_seconds = process_cpu_seconds() - cpu_start;
    return result;
}

void print(const char *what, const Result &r, int lines)
{
    if (!r.complete) {
        std::printf("%-16s did not complete\n", what);
        return;
    }
    std::printf("%-16s %9.0f lines/s  %6.2f us/line  (%.2f s, CPU %.2f s)\n", what,
                lines / r.seconds, r.seconds * 1e6 / lines, r.seconds, r.cpu_seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QStringList program = feed_program(lines);
    const QString script = QStringLiteral(DNC_EXAMPLES_DIR "/feed_limit.pcu");

    std::printf("%d lines sent by line into a pty read as fast as it goes\n", lines);
    const Result plain = run(program, QString());
    print("no script", plain, lines);
    const Result scripted = run(program, script);
    print("feed_limit.pcu", scripted, lines);
    const Result hand_off = hand_off_only(lines);
    if (plain.complete && scripted.complete && hand_off.complete) {
        std::printf("the script costs %.2f us per line (wall), %.2f us per line (CPU); "
                    "target < 20 us\n",
                    (scripted.seconds - plain.seconds) * 1e6 / lines,
                    (scripted.cpu_seconds - plain.cpu_seconds) * 1e6 / lines);
        std::printf("  of which the worker's wait for the UI thread, with nothing to run: "
                    "%.2f us (wall), %.2f us (CPU)\n",
                    hand_off.seconds * 1e6 / lines, hand_off.cpu_seconds * 1e6 / lines);
    }
    return plain.complete && scripted.complete ? 0 : 1;
}
