// Mazatrol transfers end to end over a pseudo-terminal, with dnc-sim
// playing the control: the frame's Send and Receive start the exchange, the
// control asks for blocks or sends them, and the files on both sides must
// match byte for byte, in both file styles and for both machine types.
#include "config/ini_file.h"
#include "config/settings_io.h"
#include "dnc-sim/sim_process.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/receiving.h"
#include "mazatrol/mazatrol_test_data.h"
#include "mazatrol/mazatrol_transfers.h"
#include "support/pty_pair.h"
#include "support/recording_workspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace dnc
{
namespace
{

using test::block_data;
using test::wait_until;

constexpr int kTransferMs = 20000;
// How long the simulated control waits before its first message: the
// server is armed by then.
// How long the control waits for each reply: the server answers after
// 200 ms, and a busy test machine may add a good part of a second.
const QString kReplyWaitMs = QStringLiteral("1500");

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The front-end's answers: the file selected in its file list, and the
// name the operator gives in the save dialog.
class FileListWorkspace : public test::RecordingWorkspace
{
public:
    QString selected;
    QString save_as;
    QStringList selected_files() override
    {
        return selected.isEmpty() ? QStringList() : QStringList{selected};
    }
    QString ask_file_name(int, FileQuestion, const QString &, const QString &) override
    {
        return save_as;
    }
};

// A server with one Mazatrol machine on COM1 = `device`, receiving and the
// Mazatrol transfers installed as the serving core installs them.
class MazatrolServer
{
public:
    MazatrolServer(int file_type, bool camware, const QString &device)
    {
        const QByteArray section = "[Mazak]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\n"
                                   "CommParity=NONE\nCommStopBits=1\nCommHandshake=1\nFileType=" +
                                   QByteArray::number(file_type) + "\n";
        engine = std::make_unique<Engine>(workspace);
        engine->set_port_map({{1, device}});
        receiving = install_receiving(*engine, ReceivingOptions{dir.path(), {}, {}});
        mazatrol = install_mazatrol(*engine, MazatrolOptions{camware, {}});
        engine->set_machine_count(1);
        load_machine_settings(IniFile::from_bytes(section), QStringLiteral("Mazak"), dir.path(),
                              machine().record());
        open_all_ports({&machine().port()});
    }
    ~MazatrolServer() { engine.reset(); }

    Machine &machine() { return engine->machine(0); }
    bool has_note(const QString &text) const { return workspace.has_note(0, text); }
    bool wait_note(const QString &text)
    {
        return wait_until([&] { return has_note(text); }, kTransferMs);
    }

    QTemporaryDir dir;
    FileListWorkspace workspace;
    std::unique_ptr<Engine> engine;
    std::shared_ptr<Receiving> receiving;
    std::shared_ptr<MazatrolTransfers> mazatrol;
};

// The times (µs) at which the control received (`direction` "rx") or sent
// ("tx") each EOT, from its log.
QList<qint64> eot_times(const QString &log_path, const QByteArray &direction = "rx")
{
    QList<qint64> times;
    const QList<QByteArray> lines = read_all(log_path).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[1] == direction && parts[2] == "04")
            times.append(parts[0].toLongLong());
    }
    return times;
}

TEST(MazatrolLine, SendsTwoBlocksOnThreeRequestsAndClosesWithThePair)
{
    QTemporaryDir dir;
    const QList<QByteArray> program = test::two_block_program();
    const QString path = dir.filePath("PART1.MZT");
    write_all(path, test::norvex_file(program));
    dncsim::SimProcess sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--maz-wait", kReplyWaitMs, "--idle", "300",
                           "--timeout", "30", "--output", dir.filePath("raw"), "--log",
                           dir.filePath("log"), "--maz-save", dir.filePath("got.mzt"),
                           "--wait-cue", "--maz-request", "--maz-close"}))
        << sim.errors().toStdString();
    MazatrolServer server(FileMazatrol, false, sim.device());
    server.workspace.selected = path;

    frame_send(server.machine());
    // The port restarts first (always_init_comm).
    ASSERT_TRUE(server.wait_note("Mazatrol-Waiting For Remote Start"));
    sim.cue();
    EXPECT_TRUE(server.machine().record().punching);
    // The editor shows the file's summary, never its bytes.
    EXPECT_EQ(server.workspace.editor_lines(0).value(0), "Norvex file");
    ASSERT_TRUE(server.wait_note("Mazatrol-Finished Sending"));
    ASSERT_TRUE(sim.wait_finished(kTransferMs));

    const QByteArray ack = "p08\x04";
    EXPECT_EQ(read_all(dir.filePath("raw")),
              "p08" + make_frame(program[0]) + "p08" + make_frame(program[1]) + ack + ack + ack);
    EXPECT_EQ(read_all(dir.filePath("got.mzt")), read_all(path));
    EXPECT_EQ(sim.number("maz_blocks_received"), 2);
    EXPECT_EQ(sim.number("maz_no_reply"), 0);
    EXPECT_EQ(sim.number("maz_bad_checksum"), 0);
    const QStringList notes = server.workspace.notes(0);
    EXPECT_LT(notes.indexOf("Mazatrol-Sending Data"), notes.indexOf("Mazatrol-Sent 1 Blocks"));
    EXPECT_EQ(notes.filter("Mazatrol-Sent").size(), 1); // the second block begins no program
    EXPECT_EQ(notes.count("Mazatrol-Finished Sending"), 1);
    EXPECT_FALSE(server.machine().record().punching);
    EXPECT_TRUE(wait_until([&] { return server.workspace.button_enabled(0, FrameButton::Send); }));

    // The two replies to the second "pA" come 1.1 s apart: the second comes
    // 200 ms + 1.1 s after that "pA" at the earliest. (Measured from the
    // control's own send, which a busy computer can only make later, not
    // from its reading of the first reply, which it may read late.)
    const QList<qint64> eots = eot_times(dir.filePath("log"));
    const QList<qint64> sent = eot_times(dir.filePath("log"), "tx");
    ASSERT_EQ(eots.size(), 5);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_GE(eots[4] - sent.last(), (200 + 1100) * 1000);
}

// What goes over the line and comes back: the original file in one style,
// sent to the control (which keeps the Norvex layout of its type) and
// received back into the same style.
struct RoundTrip {
    const char *what;
    int file_type;
    bool camware;
};

void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.what;
}

class MazatrolRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(MazatrolRoundTrip, AFileSentAndReceivedBackIsByteIdentical)
{
    const RoundTrip &c = GetParam();
    const bool t1 = c.file_type == FileMazatrolT1;
    // A program's first block, a block that closes it ("32000": a tape
    // mark follows in a Camware-style file), and a second program with a
    // short last block (a message of more than 100 characters still).
    const QList<QByteArray> program = {
        block_data({{1, "100"}, {4, "A1"}}, '3'), block_data({{1, "32000"}}, '5'),
        block_data({{1, "100"}}, '7'), block_data({{1, "12000"}}, 'F').left(100)};
    const QByteArray original = c.camware ? test::camware_file(program)
                                : t1      ? test::norvex_t1_file(program)
                                          : test::norvex_file(program);
    const QByteArray at_the_control =
        t1 ? test::norvex_t1_file(program, !c.camware) : test::norvex_file(program);
    const QString type = t1 ? "T1" : "Mazatrol";

    QTemporaryDir dir;
    const QString path = dir.filePath("PART1.MZT");
    const QString control_file = dir.filePath("control.mzt");
    write_all(path, original);

    // The control asks for the program...
    {
        dncsim::SimProcess sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--maz-type", type, "--maz-wait", kReplyWaitMs,
                               "--idle", "200", "--timeout", "30", "--maz-save", control_file,
                               "--wait-cue", "--maz-request"}))
            << sim.errors().toStdString();
        MazatrolServer server(c.file_type, c.camware, sim.device());
        server.workspace.selected = path;
        frame_send(server.machine());
        ASSERT_TRUE(server.wait_note("Mazatrol-Waiting For Remote Start")) << c.what;
        sim.cue();
        ASSERT_TRUE(server.wait_note("Mazatrol-Finished Sending")) << c.what;
        ASSERT_TRUE(sim.wait_finished(kTransferMs));
        EXPECT_EQ(sim.number("maz_bad_checksum"), 0) << c.what;
        EXPECT_EQ(read_all(control_file), at_the_control) << c.what;
    }
    // ...and sends it back into a new file.
    const QString back = dir.filePath("BACK.MZT");
    dncsim::SimProcess sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--maz-type", type, "--maz-wait", kReplyWaitMs, "--idle",
                           "200", "--timeout", "30", "--wait-cue", "--maz-send", control_file,
                           "--maz-close"}))
        << sim.errors().toStdString();
    MazatrolServer server(c.file_type, c.camware, sim.device());
    server.workspace.save_as = back;
    server.receiving->receive_start(server.machine());
    EXPECT_TRUE(server.has_note("Mazatrol-Waiting For Data"));
    sim.cue();
    ASSERT_TRUE(server.wait_note("Mazatrol-Finished Receiving")) << c.what;
    ASSERT_TRUE(sim.wait_finished(kTransferMs));
    EXPECT_EQ(sim.number("maz_no_reply"), 0) << c.what;
    EXPECT_EQ(read_all(back), original) << c.what;
    // Every block that begins a program, on T1 every block.
    EXPECT_TRUE(server.has_note(t1 ? "Mazatrol-Received 4 Blocks" : "Mazatrol-Received 2 Blocks"))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(BothStylesBothTypes, MazatrolRoundTrip,
                         ::testing::Values(RoundTrip{"Mazatrol, Norvex", FileMazatrol, false},
                                           RoundTrip{"Mazatrol, Camware", FileMazatrol, true},
                                           RoundTrip{"T1, Norvex", FileMazatrolT1, false},
                                           RoundTrip{"T1, Camware", FileMazatrolT1, true}),
                         [](const ::testing::TestParamInfo<RoundTrip> &info) {
                             return std::string(info.param.file_type == FileMazatrolT1
                                                    ? "T1"
                                                    : "Mazatrol") +
                                    (info.param.camware ? "Camware" : "Norvex");
                         });

TEST(MazatrolLine, ResetDuringAReceive)
{
    struct Case {
        const char *what;
        bool camware;
        QByteArray before; // empty: the file is new
        bool exists_after;
        QByteArray after;
    };
    const Case cases[] = {
        {"a new Norvex-style file that received nothing is deleted", false, {}, false, {}},
        {"a Camware-style file holds its header and stays", true, {}, true, camware_header()},
        {"an earlier program in the file is left as it was", false, "EARLIER", true, "EARLIER"},
    };
    for (const Case &c : cases) {
        test::PtyPair pty;
        MazatrolServer server(FileMazatrol, c.camware, pty.slave_path());
        const QString path = server.dir.filePath("PART1.MZT");
        if (!c.before.isEmpty())
            write_all(path, c.before);
        server.workspace.save_as = path;
        server.receiving->receive_start(server.machine());
        ASSERT_TRUE(QFile::exists(path)) << c.what;
        frame_reset(server.machine());
        EXPECT_EQ(QFile::exists(path), c.exists_after) << c.what;
        EXPECT_EQ(read_all(path), c.after) << c.what;
    }
}

TEST(MazatrolLine, TheControlsQueriesAndBlocksAreAnsweredInOrder)
{
    // A control that does not wait for each reply: its messages are
    // answered one after another, each after its pause.
    test::PtyPair pty;
    MazatrolServer server(FileMazatrol, false, pty.slave_path());
    const QString path = server.dir.filePath("PART1.MZT");
    server.workspace.save_as = path;
    server.receiving->receive_start(server.machine());
    const QByteArray block = "p08" + make_frame(block_data({{1, "100"}}));
    ASSERT_TRUE(pty.send("q\x04" + block + "\x04xq\x04"));
    const QByteArray replies = pty.read_exactly(12, 5000);
    EXPECT_EQ(replies, "q08\x04p08\x04p08\x04");
    EXPECT_EQ(read_all(path), block.mid(3));
    EXPECT_TRUE(server.has_note("Mazatrol-Receiving Data"));
}

} // namespace
} // namespace dnc
