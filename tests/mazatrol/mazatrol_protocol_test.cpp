// The block exchange message by message: the messages of a control, the
// framing on EOT, and what the server answers, writes, stores and notes,
// with a scripted link standing in for the line, the pauses and the files.
// (The same exchange over a real line: mazatrol_pty_test.cpp.)
#include "config/machine_settings_record.h"
#include "mazatrol/control_table.h"
#include "mazatrol/mazatrol_protocol.h"
#include "mazatrol/mazatrol_test_data.h"
#include "mazatrol/message_framer.h"

#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

using test::block_data;

// One-byte arrays for the end and start characters: the Exchange helpers append kEot to every
// scripted message, and the expected T1 program-end records are built with kStx.
const QByteArray kEot(1, kMazEot);
const QByteArray kStx(1, kMazStx);

// Bytes as the test reads them: control characters by name, named blocks
// as [name].
QString visible(QByteArray bytes, const QMap<QByteArray, QString> &names)
{
    // Each name replaces only the first place its bytes occur, and this runs before control
    // characters are named. A block's own STX, ETX and EOT therefore vanish inside "[name]": "p08"
    // + a, with a named "A", reads "p08[A]".
    for (auto it = names.begin(); it != names.end(); ++it) {
        const qsizetype at = bytes.indexOf(it.key());
        if (at >= 0)
            bytes.replace(at, it.key().size(), "[" + it.value().toLatin1() + "]");
    }
    QString text;
    // Only NUL, STX, ETX and EOT get names; any other byte, CR included, is shown as its Latin-1
    // character.
    for (const char c : bytes) {
        switch (c) {
        case kMazNul:
            text += "<NUL>";
            break;
        case kMazStx:
            text += "<STX>";
            break;
        case kMazEtx:
            text += "<ETX>";
            break;
        case kMazEot:
            text += "<EOT>";
            break;
        default:
            text += QLatin1Char(c);
        }
    }
    return text;
}

// Each action the protocol takes on the link becomes one string in events, in order. A test can
// then compare the whole run of pauses, writes, notes and finishes against one expected list.
class ScriptedLink : public MazatrolLink
{
public:
    QStringList events;
    QMap<QByteArray, QString> names; // block bytes -> name in the events
    QList<QByteArray> send_blocks;   // the send file, block by block
    QByteArray send_tail;            // left after the last block (no EOT)
    QByteArray received;             // the receive file
    // When false, append_received fails with a problem text, which the protocol is expected to
    // pass on in a "Block Not Saved" note.
    bool receive_open = true;
    bool camware_style = false;
    // When set, every pause returns false, and the tests expect no write after such a pause.
    bool stop_at_pause = false;

    bool pause(int ms) override
    {
        events << QStringLiteral("pause %1").arg(ms);
        return !stop_at_pause;
    }
    void write(const QByteArray &bytes) override { events << "write " + visible(bytes, names); }
    void note(const QString &text) override { events << "note " + text; }
    // Hands out send_blocks in order and returns true. Once they run out it returns the tail once
    // with false, then an empty block with false on every later call, because the tail is cleared.
    bool read_block(QByteArray *block) override
    {
        if (next_ < send_blocks.size()) {
            *block = send_blocks.at(next_++);
            return true;
        }
        *block = send_tail;
        send_tail.clear();
        return false;
    }
    // Stored bytes pile up in received exactly as handed over; a closed file stores nothing and
    // gives the caller a reason.
    bool append_received(const QByteArray &bytes, QString *problem) override
    {
        if (!receive_open) {
            *problem = "no receive file is open";
            return false;
        }
        received += bytes;
        return true;
    }
    bool camware() const override { return camware_style; }
    void finish_receiving() override { events << "finish receiving"; }
    void finish_sending() override { events << "finish sending"; }

private:
    // Index of the next block read_block hands out; it only grows.
    qsizetype next_ = 0;
};

// Members are built in declaration order, so record and link exist before protocol takes them.
// file_type is set in the constructor body, after protocol is built, so these tests hold only if
// the protocol reads the file type when a message arrives.
struct Exchange {
    MachineSettingsRecord record;
    ScriptedLink link;
    MazatrolProtocol protocol{record, link};

    explicit Exchange(int file_type) { record.file_type = file_type; }
    // The framer leaves the EOT on each message, so both helpers add it back to mimic what a
    // control's message looks like once framed.
    void receive(const QByteArray &message) { protocol.mazak_receive_message(message + kEot); }
    void send(const QByteArray &message) { protocol.mazak_send_message(message + kEot); }
};

// A 128-character program's first block ("100" after its STX), a second
// block, and a block whose second data character is "1".
const QByteArray kFirst = block_data({{1, "100"}}, 'A');
// The fill letters differ so the three blocks' bytes never match each other, and a name in events
// points to one block only. kSecond's "200" keeps it from counting as a program's first block.
const QByteArray kSecond = block_data({{1, "200"}}, 'B');
const QByteArray kNextProgram = block_data({{1, "010"}}, 'C');

TEST(MazatrolFramer, MessagesEndAtEot)
{
    // chunks go into one framer in order; messages are what it must return, and pending is what it
    // holds with no EOT yet.
    struct Case {
        const char *what;
        QList<QByteArray> chunks;
        QList<QByteArray> messages;
        QByteArray pending;
    };
    const Case cases[] = {
        {"one message", {"p4\x04"}, {"p4\x04"}, {}},
        {"split over chunks", {"p", "4", "\x04"}, {"p4\x04"}, {}},
        {"two in one chunk", {"q\x04p4\x04"}, {"q\x04", "p4\x04"}, {}},
        {"a lone EOT ends nothing, and what follows it counts", {"\x04p4\x04"}, {"p4\x04"}, {}},
        {"NUL, ESC and CR are dropped", {QByteArray("p\0\x1b\r4\x04", 6)}, {"p4\x04"}, {}},
        {"trailing blanks and controls go", {"pA \x03\n\x04"}, {"pA\x04"}, {}},
        {"blanks alone leave the EOT", {"  \x04"}, {"\x04"}, {}},
        {"ETX, LF and % are kept inside",
         {"\x02%\n\x03"
          "12\x04"},
         {"\x02%\n\x03"
          "12\x04"},
         {}},
        {"the rest waits for its EOT", {"p4\x04q"}, {"p4\x04"}, "q"},
    };
    // A fresh framer for each case, so bytes left pending by one case never reach the next.
    for (const Case &c : cases) {
        MazatrolMessageFramer framer;
        QList<QByteArray> messages;
        for (const QByteArray &chunk : c.chunks)
            messages += framer.add(chunk);
        EXPECT_EQ(messages, c.messages) << c.what;
        EXPECT_EQ(framer.pending(), c.pending) << c.what;
    }
}

TEST(MazatrolReceiving, ShortMessages)
{
    struct Case {
        const char *what;
        QByteArray message;
        QStringList events;
    };
    // Every reply is written after a 200 ms pause, and a message that is only an EOT gets neither.
    // 99 characters plus the EOT make 100, which is still a short message, while the 101 in the
    // next test is stored as a block.
    const Case cases[] = {
        {"query", "q", {"pause 200", "write q08<EOT>"}},
        {"query 8q", "8q", {"pause 200", "write q08<EOT>"}},
        {"a lone EOT: nothing", "", {}},
        {"program end on a Mazatrol machine", "p2", {"pause 200", "write p0A<EOT>"}},
        {"anything else", "xyz", {"pause 200", "write p08<EOT>"}},
        {"100 characters are no data block", QByteArray(99, 'x'), {"pause 200", "write p08<EOT>"}},
    };
    for (const Case &c : cases) {
        Exchange ex(FileMazatrol);
        ex.receive(c.message);
        EXPECT_EQ(ex.link.events, c.events) << c.what;
        EXPECT_TRUE(ex.link.received.isEmpty()) << c.what;
    }
}

TEST(MazatrolReceiving, DataBlocksByMachineAndStyle)
{
    // The cases give the framed block 133 characters from its STX; "p08" in front makes 136.
    const QByteArray frame = make_frame(kFirst);
    struct Case {
        const char *what;
        int file_type;
        bool camware;
        QByteArray message;
        QByteArray stored;
        QStringList notes;
    };
    // Where the block is stored from depends on the machine and style. Mazatrol keeps it from the
    // last STX, T1 keeps the whole message, and Camware keeps the 128-character record, with a
    // tape mark after a "32000" record. Only a block starting "100" after its STX brings a
    // "Received" note.
    const Case cases[] = {
        {"Mazatrol, Norvex: the last 133 characters from the STX",
         FileMazatrol,
         false,
         "p08" + frame,
         frame,
         {"note Received 1 Blocks"}},
        {"T1, Norvex: the whole 136 again",
         FileMazatrolT1,
         false,
         "p08" + frame,
         "p08" + frame,
         {"note Received 1 Blocks"}},
        {"from the last STX on",
         FileMazatrol,
         false,
         "x\x02y" + frame,
         frame,
         {"note Received 1 Blocks"}},
        {"101 characters without STX: as they came",
         FileMazatrol,
         false,
         QByteArray(100, 'x'),
         QByteArray(100, 'x') + kEot,
         {}},
        {"a block that is no program's first is not counted",
         FileMazatrol,
         false,
         make_frame(kSecond),
         make_frame(kSecond),
         {}},
        {"Camware: the record",
         FileMazatrol,
         true,
         "p08" + frame,
         kFirst,
         {"note Received 1 Blocks"}},
        {"Camware: a tape mark after 32000",
         FileMazatrol,
         true,
         make_frame(block_data({{1, "32000"}})),
         block_data({{1, "32000"}}) + tape_mark_record(),
         {}},
        {"Camware on T1: the record of the block itself",
         FileMazatrolT1,
         true,
         "p08" + frame,
         kFirst,
         {"note Received 1 Blocks"}},
    };
    for (const Case &c : cases) {
        Exchange ex(c.file_type);
        ex.link.camware_style = c.camware;
        // Framed messages already end in EOT and go in as they are. Others get one, so the 100 x's
        // become 101 characters, stored with that EOT.
        ex.protocol.mazak_receive_message(c.message.endsWith(kEot) ? c.message : c.message + kEot);
        EXPECT_EQ(ex.link.received, c.stored) << c.what;
        // Any note comes before the reply, and every case ends with the same pause and "p08"
        // reply.
        const QStringList events = c.notes + QStringList{"pause 200", "write p08<EOT>"};
        EXPECT_EQ(ex.link.events, events) << c.what;
    }
}

TEST(MazatrolReceiving, BlocksCountAndTheTransferCloses)
{
    Exchange ex(FileMazatrol);
    // chopped(1) drops the frame's own EOT, which receive adds back.
    ex.receive(make_frame(kFirst).chopped(1));
    ex.receive(make_frame(kSecond).chopped(1));
    ex.receive(make_frame(kFirst).chopped(1));
    // The first "pA" notes "Receiving Data" and gets one reply. The second gets two replies 1100
    // ms apart, and only then is receiving finished.
    ex.receive("pA");
    ex.receive("pA");
    EXPECT_EQ(
        ex.link.events,
        QStringList({"note Received 1 Blocks", "pause 200", "write p08<EOT>", "pause 200",
                     "write p08<EOT>", "note Received 2 Blocks", "pause 200", "write p08<EOT>",
                     "pause 200", "write p08<EOT>", "note Receiving Data", "pause 200",
                     "write p08<EOT>", "pause 1100", "write p08<EOT>", "finish receiving"}));
    // Only program-first blocks count: kFirst twice, kSecond not at all, although all three are
    // stored.
    EXPECT_EQ(ex.record.mazak_receive_block_count, 2);
    EXPECT_EQ(ex.link.received, make_frame(kFirst) + make_frame(kSecond) + make_frame(kFirst));

    // A transfer finishes once; its control still gets its replies.
    ex.link.events.clear();
    // After the finish, a further "pA" still gets both replies, but the link is not asked to
    // finish again.
    ex.receive("pA");
    EXPECT_EQ(ex.link.events,
              QStringList({"pause 200", "write p08<EOT>", "pause 1100", "write p08<EOT>"}));
}

// On T1 a "p2" after a block stores a program-end record: "p8A10", STX, NUL and then the last
// frame from its third character on. Before any block it stores nothing, and in Camware style it
// adds nothing to the record.
TEST(MazatrolReceiving, T1ProgramEndRecord)
{
    const QByteArray frame = make_frame(kFirst);
    Exchange ex(FileMazatrolT1);
    // Before any block there is nothing to end.
    ex.receive("p2");
    EXPECT_TRUE(ex.link.received.isEmpty());
    ex.receive("p08" + frame.chopped(1));
    ex.receive("p2");
    EXPECT_EQ(ex.link.received,
              "p08" + frame + "p8A10" + kStx + QByteArray(1, kMazNul) + frame.mid(2));
    EXPECT_EQ(ex.link.events.mid(ex.link.events.size() - 2),
              QStringList({"pause 200", "write p0A<EOT>"}));

    Exchange camware(FileMazatrolT1);
    camware.link.camware_style = true;
    camware.receive("p08" + frame.chopped(1));
    camware.receive("p2");
    EXPECT_EQ(camware.link.received, kFirst);
}

// A store that fails brings only the note with the link's reason: no pause, no reply, and the
// block count stays 0.
TEST(MazatrolReceiving, ABlockThatCannotBeStoredIsNotAcknowledged)
{
    Exchange ex(FileMazatrolT1);
    ex.link.receive_open = false;
    ex.receive(make_frame(kFirst).chopped(1));
    EXPECT_EQ(ex.link.events, QStringList({"note Block Not Saved: no receive file is open"}));
    EXPECT_EQ(ex.record.mazak_receive_block_count, 0);
}

// Sending side: "q" anywhere at the end gets "q08", and anything unrecognised gets "p08". "p6"
// means nothing special on a Mazatrol machine. The first "pA" notes "Sending Data" after its
// reply.
TEST(MazatrolSending, ShortMessages)
{
    struct Case {
        const char *what;
        int file_type;
        QByteArray message;
        QStringList events;
    };
    const Case cases[] = {
        {"query", FileMazatrol, "q", {"pause 200", "write q08<EOT>"}},
        {"xq is cut to q", FileMazatrol, "xq", {"pause 200", "write q08<EOT>"}},
        {"z gets p08", FileMazatrol, "z", {"pause 200", "write p08<EOT>"}},
        {"p8", FileMazatrol, "xp8", {"pause 200", "write p08<EOT>"}},
        {"p6 is a search only on T1", FileMazatrol, "p6", {"pause 200", "write p08<EOT>"}},
        {"first pA", FileMazatrol, "pA", {"pause 200", "write p08<EOT>", "note Sending Data"}},
    };
    for (const Case &c : cases) {
        Exchange ex(c.file_type);
        ex.send(c.message);
        EXPECT_EQ(ex.link.events, c.events) << c.what;
        // The record keeps each message exactly as it came, with its EOT.
        EXPECT_EQ(ex.record.mazak_RXChar_receive_string, QString::fromLatin1(c.message + kEot))
            << c.what;
    }
}

// Each "p4" asks for the next block. On Mazatrol the stored frames get a "p08" lead-in, while T1's
// stored blocks already carry it and are written unchanged. On T1 both blocks are counted, on
// Mazatrol only the one starting "100". The third "p4", finding no block, finishes the send with
// no pause or write.
TEST(MazatrolSending, BlocksOnRequestThenTheEnd)
{
    struct Case {
        const char *what;
        int file_type;
        QList<QByteArray> blocks;
        QStringList events;
    };
    const QByteArray a = make_frame(kFirst);
    const QByteArray b = make_frame(kSecond);
    const Case cases[] = {
        {"Mazatrol: the lead-in p08 before each block",
         FileMazatrol,
         {a, b},
         {"pause 200", "write p08[A]", "note Sent 1 Blocks", "pause 200", "write p08[B]",
          "finish sending"}},
        {"T1: the blocks as stored, each counted",
         FileMazatrolT1,
         {"p08" + a, "p08" + b},
         {"pause 200", "write p08[A]", "note Sent 1 Blocks", "pause 200", "write p08[B]",
          "note Sent 2 Blocks", "finish sending"}},
    };
    for (const Case &c : cases) {
        Exchange ex(c.file_type);
        // Names make the events read "[A]" and "[B]" in place of the 133 frame bytes.
        ex.link.names = {{a, "A"}, {b, "B"}};
        ex.link.send_blocks = c.blocks;
        // Other characters in front of "p4" EOT change nothing.
        ex.send("p4");
        ex.send("x p4");
        ex.send("p4");
        EXPECT_EQ(ex.link.events, c.events) << c.what;
    }

    // The closing "pA" pair after the end still gets both replies; the
    // send finishes once.
    Exchange ex(FileMazatrol);
    ex.link.send_blocks = {a};
    ex.send("p4");
    ex.send("p4");
    ex.link.events.clear();
    ex.send("pA");
    ex.send("pA");
    EXPECT_EQ(ex.link.events,
              QStringList({"pause 200", "write p08<EOT>", "note Sending Data", "pause 200",
                           "write p08<EOT>", "pause 1100", "write p08<EOT>"}));
}

// A block starting "10" after its STX counts as a program's first block only when the control type
// is kRowM2; with row 0 no note appears.
TEST(MazatrolSending, CountingOnAnM2Control)
{
    // An M2 control's programs begin STX "10" (no "100" here).
    const QByteArray m2_program = make_frame(block_data({{1, "10"}}, 'B'));
    for (const int row : {kRowM2, 0}) {
        Exchange ex(FileMazatrol);
        ex.record.mazak_control_type = row;
        ex.link.send_blocks = {m2_program, make_frame(kSecond)};
        ex.send("p4");
        ex.send("p4");
        EXPECT_EQ(ex.link.events.filter("note"),
                  row == kRowM2 ? QStringList({"note Sent 1 Blocks"}) : QStringList())
            << "row " << row;
    }
}

TEST(MazatrolSending, SkipAndSearch)
{
    const QByteArray a = make_frame(kFirst);
    const QByteArray b = make_frame(kSecond);
    const QByteArray c = make_frame(kNextProgram);
    // A program-end record built the way the receiving side stores one on T1, here from b.
    const QByteArray end = "p8A10" + kStx + QByteArray(1, kMazNul) + b.mid(2);
    struct Case {
        const char *what;
        int file_type;
        QList<QByteArray> blocks;
        QByteArray tail;
        QList<QByteArray> messages;
        QStringList events;
    };
    // On Mazatrol, "pD" gets "p08" and skips b, so the next "p4" writes c, the block whose second
    // data character is "1", without a count note. On T1, "pD" gets two pauses and "p0A", and the
    // tail is written even without its frame. "p6" sends the program-end record and counts it.
    // When no end record follows, one "p4" writes nothing and the next ends the send.
    const Case cases[] = {
        {"pD on Mazatrol: on to the next program's first block",
         FileMazatrol,
         {a, b, c, a},
         {},
         {"p4", "pD", "p4", "p4"},
         {"pause 200", "write p08[A]", "note Sent 1 Blocks", "pause 200", "write p08<EOT>",
          "pause 200", "write p08[C]", "pause 200", "write p08[A]", "note Sent 2 Blocks"}},
        {"pD with no further program: the send ends at the next p4",
         FileMazatrol,
         {a, b},
         {},
         {"p4", "pD", "p4"},
         {"pause 200", "write p08[A]", "note Sent 1 Blocks", "pause 200", "write p08<EOT>",
          "finish sending"}},
        {"pD on T1: one block ahead, p0A after a second pause",
         FileMazatrolT1,
         {"p08" + a, "p08" + b, "p08" + c},
         {},
         {"pD", "p4"},
         {"pause 200", "pause 200", "write p0A<EOT>", "pause 200", "write p08[A]",
          "note Sent 1 Blocks"}},
        {"pD on T1 at the end: the tail goes, even unfinished",
         FileMazatrolT1,
         {},
         "p08xy",
         {"pD", "p4"},
         {"pause 200", "pause 200", "write p0A<EOT>", "pause 200", "write p08xy",
          "note Sent 1 Blocks"}},
        {"p6 on T1: the next program-end record",
         FileMazatrolT1,
         {"p08" + a, "p08" + b, end, "p08" + c},
         {},
         {"p6", "p4", "p4"},
         {"pause 200", "write p08<EOT>", "pause 200", "write [END]", "note Sent 1 Blocks",
          "pause 200", "write p08[C]", "note Sent 2 Blocks"}},
        {"p6 without one: nothing at the next p4, then the end",
         FileMazatrolT1,
         {"p08" + a, "p08" + b},
         {},
         {"p6", "p4", "p4"},
         {"pause 200", "write p08<EOT>", "pause 200", "finish sending"}},
    };
    for (const Case &k : cases) {
        Exchange ex(k.file_type);
        ex.link.names = {{a, "A"}, {b, "B"}, {c, "C"}, {end, "END"}};
        ex.link.send_blocks = k.blocks;
        ex.link.send_tail = k.tail;
        for (const QByteArray &message : k.messages)
            ex.send(message);
        EXPECT_EQ(ex.link.events, k.events) << k.what;
    }
}

// With pauses that fail, each message gets only its pause and nothing is written. With abort2 set,
// the first "p4" finishes the send at once, without a pause.
TEST(MazatrolSending, NothingAfterAStopOrWithAbort)
{
    Exchange stopped(FileMazatrol);
    stopped.link.send_blocks = {make_frame(kFirst)};
    stopped.link.stop_at_pause = true;
    stopped.send("p4");
    stopped.send("pA");
    EXPECT_EQ(stopped.link.events, QStringList({"pause 200", "pause 200"}));

    // With abort2 no block is read: the send is over.
    Exchange aborted(FileMazatrol);
    aborted.link.send_blocks = {make_frame(kFirst)};
    aborted.record.abort2 = true;
    aborted.send("p4");
    EXPECT_EQ(aborted.link.events, QStringList({"finish sending"}));
}

} // namespace
} // namespace dnc
