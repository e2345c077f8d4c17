// Binary transfers over pseudo-terminals, the test playing the machine: every
// byte value arrives unchanged both ways whatever the machine's handshake and
// tape code, the counts reported, the idle end of a receive, Stop in the
// middle, and which file a binary transfer takes.
#include "engine/binary_transfer.h"
#include "send_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <random>
#include <termios.h>

namespace dnc::test
{
namespace
{

// 64 KiB holding every byte value, the flow-control characters among them.
QByteArray every_byte_value(qsizetype size = 65536)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(1234);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i < 256 ? i : random() & 0xff);
    std::shuffle(bytes.begin(), bytes.end(), random);
    return bytes;
}

// What the machine's line does with the flow-control characters right now
// (a pseudo-terminal's master reports its slave's settings).
struct LineFlow {
    bool xon_xoff = false;
    bool rts_cts = false;
    bool operator==(const LineFlow &) const = default;
};

LineFlow line_flow(const PtyPair &pty)
{
    termios t{};
    tcgetattr(pty.master_fd(), &t);
    return {(t.c_iflag & IXON) != 0, (t.c_cflag & CRTSCTS) != 0};
}

// A machine whose line must carry every byte anyway: one of file type
// Binary (whose port start keeps RTS/CTS on its line), one of file type
// Normal with HW Xon/Xoff (XON/XOFF in the driver) and the ISO tape code.
struct MachineCase {
    const char *what;
    int file_type;
    int handshake;
    int punch_format;
    int idle_seconds; // AutoReceiveSeconds
    LineFlow normal_flow;
    QString prefix; // of the machine's notes
};

const MachineCase kMachineCases[] = {
    {"Binary", FileBinary, HandshakeRtsCts, PunchAscii, 0, {false, true}, "Binary-"},
    {"Normal, HW Xon/Xoff, ISO", FileNormal, HandshakeHwXonXoff, PunchIso, 3, {true, false}, ""},
};

class BinaryTransferTest : public SendFixture
{
protected:
    void SetUp() override
    {
        SendFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
    }

    // Machine i set up as kMachineCases[i] on its own pty, with its normal line.
    void set_up_machine(int i, PtyPair &pty)
    {
        const MachineCase &c = kMachineCases[i];
        MachineSettingsRecord &r = record(i);
        r.file_type = c.file_type;
        r.comm_handshake = c.handshake;
        r.punch_format = c.punch_format;
        r.AutoReceiveSeconds = c.idle_seconds;
        use_device(i, pty.slave_path());
        ASSERT_TRUE(machine(i).port().port_start());
        ASSERT_EQ(line_flow(pty), c.normal_flow) << c.what;
    }

    QString write_file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray read_file(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The machine's notes that give a count of bytes.
    QStringList byte_counts(int i) const { return ws.notes(i).filter(QStringLiteral(" Bytes")); }

    QTemporaryDir dir;
};

TEST_F(BinaryTransferTest, EveryByteValueArrivesUnchangedBothWaysOnSeveralMachinesAtOnce)
{
    const QByteArray data = every_byte_value();
    const QString source = write_file("source.bin", data);
    PtyPair pty[2];
    std::unique_ptr<MachineReader> reader[2];
    for (int i = 0; i < 2; ++i) {
        set_up_machine(i, pty[i]);
        // The machine's XOFF: a line that obeyed flow control would stop.
        ASSERT_TRUE(pty[i].send("\x13"));
        process_events_for(50);
        reader[i] = std::make_unique<MachineReader>(pty[i].master_fd());
    }

    // Both machines send at once.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(machine(i).binary().send(source)) << kMachineCases[i].what;
        EXPECT_EQ(line_flow(pty[i]), LineFlow{}) << kMachineCases[i].what;
        EXPECT_FALSE(ws.button_enabled(i, FrameButton::Send));
    }
    for (int i = 0; i < 2; ++i) {
        const MachineCase &c = kMachineCases[i];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(wait_note(i, c.prefix + "Finished Sending 65536 Bytes", 10000));
        EXPECT_TRUE(reader[i]->wait_for(data.size(), 5000));
        EXPECT_TRUE(reader[i]->received() == data) << reader[i]->received_size() << " bytes";
        // A report each time more than 500 bytes went out, then the end.
        QStringList expected;
        for (int count = 501; count < data.size(); count += 501)
            expected << c.prefix + QStringLiteral("Sent %1 Bytes").arg(count);
        expected << c.prefix + "Finished Sending 65536 Bytes";
        EXPECT_EQ(byte_counts(i), expected);
        EXPECT_TRUE(ws.has_note(i, c.prefix + "Sending File"));
        EXPECT_EQ(ws.last_note(i), c.prefix + "Finished Sending 65536 Bytes");
        EXPECT_EQ(line_flow(pty[i]), c.normal_flow);
        EXPECT_TRUE(ws.button_enabled(i, FrameButton::Send));
        EXPECT_FALSE(record(i).is_doing_binary);
        reader[i]->stop();
    }

    // Both machines send the file back at once.
    QString target[2];
    for (int i = 0; i < 2; ++i) {
        target[i] = dir.filePath(QStringLiteral("received-%1.bin").arg(i));
        ASSERT_TRUE(machine(i).binary().receive(target[i]));
        EXPECT_EQ(line_flow(pty[i]), LineFlow{});
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pty[i].send(data));
    QElapsedTimer since_last_byte;
    since_last_byte.start();
    for (int i = 0; i < 2; ++i) {
        const MachineCase &c = kMachineCases[i];
        SCOPED_TRACE(c.what);
        const QString finished = c.prefix + "Finished Receiving 65536 Bytes";
        EXPECT_TRUE(wait_note(i, finished, 15000));
        // The line's silence for the idle time ends it: AutoReceiveSeconds,
        // and never less than 2 s.
        EXPECT_GE(since_last_byte.elapsed(), std::max(c.idle_seconds, 2) * 1000);
        EXPECT_TRUE(read_file(target[i]) == data) << read_file(target[i]).size() << " bytes";
        const QStringList notes = ws.notes(i);
        const qsizetype start = notes.indexOf(c.prefix + "Receiving Binary File");
        ASSERT_GE(start, 0);
        EXPECT_EQ(notes.mid(start, 3),
                  (QStringList{c.prefix + "Receiving Binary File", c.prefix + "Waiting For Data",
                               c.prefix + "Receiving Data"}));
        // Reports with counts that grow by more than 500 each time.
        qint64 last = 0;
        const QStringList counts = byte_counts(i).filter(QStringLiteral("Received "));
        EXPECT_FALSE(counts.isEmpty());
        for (const QString &note : counts) {
            const qint64 count = note.section(' ', 1, 1).toLongLong();
            EXPECT_GT(count - last, 500) << note.toStdString();
            last = count;
        }
        EXPECT_EQ(ws.last_note(i), finished);
        EXPECT_EQ(line_flow(pty[i]), c.normal_flow);
        EXPECT_TRUE(ws.button_enabled(i, FrameButton::Receive));
    }
}

TEST_F(BinaryTransferTest, IdleTimeIsAutoReceiveSecondsAndAtLeastTwoSeconds)
{
    for (const auto &[seconds, ms] : {std::pair{0, 2000}, {1, 2000}, {2, 2000}, {5, 5000}})
        EXPECT_EQ(BinaryTransfer::idle_interval_ms(seconds), ms) << seconds;
}

TEST_F(BinaryTransferTest, StopInTheMiddleOfASendEndsItAndTheNextSendIsWhole)
{
    const QByteArray data = every_byte_value();
    const QString source = write_file("source.bin", data);
    PtyPair pty;
    set_up_machine(0, pty);
    // The machine reads slowly: 64 KiB would take more than a minute.
    MachineReader reader(pty.master_fd(), 9600);
    ASSERT_TRUE(machine().binary().send(source));
    ASSERT_TRUE(reader.wait_for(1000, 5000));

    frame_clear(machine(), false);
    EXPECT_TRUE(wait_note(0, "Binary-Send Cancelled"));
    EXPECT_TRUE(wait_until([&] { return !record().is_doing_binary; }));
    EXPECT_FALSE(ws.has_note(0, "Binary-Finished Sending 65536 Bytes"));
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
    EXPECT_EQ(line_flow(pty), kMachineCases[0].normal_flow);
    reader.set_baud(0);
    // What the stopped send left in the line has arrived once nothing more
    // comes for a while.
    for (qsizetype seen = -1; seen != reader.received_size();) {
        seen = reader.received_size();
        process_events_for(300);
    }
    EXPECT_LT(reader.received_size(), data.size());

    // Nothing is left of the stopped send: the next one sends the whole
    // file from its start.
    const qsizetype before = reader.received_size();
    ASSERT_TRUE(machine().binary().send(source));
    EXPECT_TRUE(wait_note(0, "Binary-Finished Sending 65536 Bytes", 10000));
    ASSERT_TRUE(reader.wait_for(before + data.size(), 5000));
    EXPECT_TRUE(reader.received().mid(before) == data);
}

TEST_F(BinaryTransferTest, StopInTheMiddleOfAReceiveKeepsWhatArrived)
{
    PtyPair pty;
    set_up_machine(0, pty);
    const QString target = dir.filePath("part.bin");
    const QByteArray part = every_byte_value(1000);
    ASSERT_TRUE(machine().binary().receive(target));
    ASSERT_TRUE(pty.send(part));
    // What arrives is on the disk at once.
    ASSERT_TRUE(wait_until([&] { return read_file(target).size() == part.size(); }));

    QElapsedTimer stopped;
    stopped.start();
    frame_clear(machine(), false);
    // Ended by the Stop, not by the idle time.
    EXPECT_TRUE(wait_note(0, "Binary-Finished Receiving 1000 Bytes", 1000));
    EXPECT_LT(stopped.elapsed(), 2000);
    EXPECT_TRUE(read_file(target) == part);
    EXPECT_FALSE(record().is_doing_binary);
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Receive));
    EXPECT_EQ(line_flow(pty), kMachineCases[0].normal_flow);
}

TEST_F(BinaryTransferTest, ALostLineEndsAReceiveAndKeepsWhatArrived)
{
    PtyPair pty;
    set_up_machine(0, pty);
    const QString target = dir.filePath("part.bin");
    const QByteArray part = every_byte_value(700);
    ASSERT_TRUE(machine().binary().receive(target));
    ASSERT_TRUE(pty.send(part));
    ASSERT_TRUE(wait_until([&] { return read_file(target).size() == part.size(); }));
    pty.close_master();
    EXPECT_TRUE(wait_note(0, "Binary-COM1 lost: 700 Bytes received and kept in " + target));
    EXPECT_TRUE(read_file(target) == part);
    EXPECT_FALSE(record().is_doing_binary);
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Receive));
}

TEST_F(BinaryTransferTest, WhichFileABinaryTransferTakes)
{
    PtyPair pty;
    set_up_machine(0, pty);
    const QByteArray data = every_byte_value(1200);
    const QString source = write_file("part.bin", data);
    record().DefaultSaveDirectory = dir.path() + "/";

    // The frame's Send of a Binary machine sends the one file selected in
    // the file list; anything else is refused.
    for (const QStringList &selection :
         {QStringList{}, QStringList{dir.path()}, QStringList{source, source}}) {
        ws.set_selected_files(selection);
        frame_send(machine());
        EXPECT_EQ(ws.messages().last(), "No File Selected||0") << selection.join(',').toStdString();
        EXPECT_FALSE(record().is_doing_binary);
    }
    MachineReader reader(pty.master_fd());
    ws.set_selected_files({source});
    frame_send(machine());
    EXPECT_TRUE(wait_note(0, "Binary-Finished Sending 1200 Bytes"));
    EXPECT_EQ(byte_counts(0).mid(byte_counts(0).size() - 3),
              (QStringList{"Binary-Sent 501 Bytes", "Binary-Sent 1002 Bytes",
                           "Binary-Finished Sending 1200 Bytes"}));
    ASSERT_TRUE(reader.wait_for(data.size(), 5000));
    EXPECT_TRUE(reader.received() == data);

    // A web remote command sends the machine's global_filename; a missing
    // file ends it with a message and the remote's command is over.
    engine->remote_command_active = true;
    record().set_filename(dir.filePath("missing.bin"));
    frame_send(machine());
    EXPECT_EQ(ws.messages().last(), "File Not Found|" + dir.filePath("missing.bin") + "|0");
    EXPECT_FALSE(engine->remote_command_active);

    // The frame's Receive asks for the file to write, in the save folder;
    // cancelling the dialog starts nothing.
    ws.set_file_answer(QString());
    machine().receive_action();
    EXPECT_EQ(ws.file_questions().last(), "Save|" + dir.path() + "/|.*");
    EXPECT_FALSE(record().is_doing_binary);

    // A web remote command receives into the machine's global_filename
    // without asking.
    const int questions = int(ws.file_questions().size());
    engine->remote_command_active = true;
    record().set_filename(dir.filePath("from-remote.bin"));
    machine().receive_action();
    EXPECT_TRUE(record().is_doing_binary);
    EXPECT_EQ(ws.file_questions().size(), questions);
    ASSERT_TRUE(pty.send(data));
    EXPECT_TRUE(wait_note(0, "Binary-Finished Receiving 1200 Bytes", 10000));
    EXPECT_TRUE(read_file(dir.filePath("from-remote.bin")) == data);
}

} // namespace
} // namespace dnc::test
