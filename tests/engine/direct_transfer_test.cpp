// Direct text transfer ("Send Text", "Receive Text"): the file read line by
// line, a program far larger than an editor holds streamed from one machine
// to another over pseudo-terminals with memory that does not grow with it,
// Stop closing the files, and the questions asked first.
#include "engine/direct_send_file.h"
#include "engine/direct_transfer.h"
#include "engine/receiving.h"
#include "send_fixture.h"
#include "support/big_transfer.h"

#include <QFile>
#include <QTemporaryDir>

namespace dnc::test
{
namespace
{

// A front-end that keeps only each machine's last note, so that the
// hundred thousand counts of a big transfer do not fill the test's memory.
class LastNoteWorkspace : public RecordingWorkspace
{
public:
    using RecordingWorkspace::RecordingWorkspace;
    void note(int machine, const QString &text, NoteColour) override
    {
        std::lock_guard lock(mutex_);
        last_[machine] = text;
    }
    QString last(int machine)
    {
        std::lock_guard lock(mutex_);
        return last_[machine];
    }

private:
    std::mutex mutex_;
    QString last_[2];
};

TEST(DirectSendFile, LinesAndPiecesOfLongLines)
{
    using Read = DirectSendFile::Read;
    const QByteArray x65535(65535, 'X');
    struct Case {
        const char *what;
        QByteArray bytes;
        QList<std::pair<Read, QByteArray>> reads;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"LF line ends", "G1\nG2\n", {{Read::Line, "G1"}, {Read::Line, "G2"}}},
        {"CR LF, and a last line without its end",
         "G1\r\nG2",
         {{Read::Line, "G1"}, {Read::Line, "G2"}}},
        {"CR alone, and empty lines",
         "G1\rG2\r\n\r\n",
         {{Read::Line, "G1"}, {Read::Line, "G2"}, {Read::Line, ""}}},
        {"a CR LF split between two reads from the disk",
         x65535 + "\r\nZ",
         {{Read::Line, x65535}, {Read::Line, "Z"}}},
        {"a line longer than a piece",
         QByteArray(70000, 'Y') + "\nZ\n",
         {{Read::Piece, QByteArray(65536, 'Y')},
          {Read::Line, QByteArray(70000 - 65536, 'Y')},
          {Read::Line, "Z"}}},
        {"a file without any line end",
         QByteArray(140000, 'W'),
         {{Read::Piece, QByteArray(65536, 'W')},
          {Read::Piece, QByteArray(65536, 'W')},
          {Read::Line, QByteArray(140000 - 2 * 65536, 'W')}}},
        {"Latin-1 bytes", "(\xB0\xFF)\n", {{Read::Line, "(\xB0\xFF)"}}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("p.nc");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        DirectSendFile direct;
        ASSERT_TRUE(direct.open(path, nullptr));
        for (const auto &[read, text] : c.reads) {
            QString got;
            ASSERT_EQ(direct.next(&got), read);
            EXPECT_EQ(got, QString::fromLatin1(text));
        }
        QString got;
        EXPECT_EQ(direct.next(&got), Read::End);
        EXPECT_EQ(direct.position(), c.bytes.size());
        direct.close();
        EXPECT_EQ(direct.next(&got), Read::Closed);
    }
    DirectSendFile missing;
    QString error;
    EXPECT_FALSE(missing.open(dir.filePath("none.nc"), &error));
    EXPECT_FALSE(error.isEmpty());
}

class DirectTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<Engine>(ws);
        receiving = install_receiving(*engine, ReceivingOptions{dir.path() + "/", {}, {}});
        engine->set_machine_count(2);
        QMap<int, QString> ports;
        for (int i = 0; i < 2; ++i) {
            SendFixture::plain_line_settings(record(i));
            record(i).comm_port = i + 1;
            ports.insert(i + 1, pty[i].slave_path());
        }
        engine->set_port_map(ports);
    }
    void TearDown() override { engine.reset(); }

    Machine &machine(int i = 0) { return engine->machine(i); }
    MachineSettingsRecord &record(int i = 0) { return machine(i).record(); }

    QTemporaryDir dir;
    PtyPair pty[2];
    LastNoteWorkspace ws{2};
    std::unique_ptr<Engine> engine;
    std::shared_ptr<Receiving> receiving;
};

// Far more than an editor is meant to hold, yet quick on a pseudo-terminal;
// less under ThreadSanitizer, which makes every step many times slower and
// whose own bookkeeping grows with every memory access (so the process's
// memory tells nothing there).
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kBigProgramBytes = 8 << 20;
constexpr bool kMemoryTellsTheTruth = false;
#else
constexpr qint64 kBigProgramBytes = 32 << 20;
constexpr bool kMemoryTellsTheTruth = true;
#endif

TEST_F(DirectTransferTest, ABigProgramStreamsFromMachineToMachineWithFlatMemory)
{
    // Written a line at a time: the program is never in the test's memory.
    const QString source = dir.filePath("big.nc");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%\nO9000\n");
        for (qint64 n = 1; file.size() < kBigProgramBytes; ++n) {
            file.write(QStringLiteral("N%1 G01 X%2.%3 Y-%4.5 F1500\n")
                           .arg(n)
                           .arg(n % 977)
                           .arg(n % 1000, 3, 10, QLatin1Char('0'))
                           .arg(n % 313)
                           .toLatin1());
        }
        file.write("M30\n%\n");
    }
    record(0).SendChar20 = true; // DC4 after the program ends the receive
    record(1).EndChar20 = true;
    ASSERT_TRUE(machine(0).port().port_start());
    ASSERT_TRUE(machine(1).port().port_start());
    Cable cable(pty[0].master_fd(), pty[1].master_fd());

    const qint64 rss_before = status_kb("VmRSS:");
    const QString target = dir.filePath("received.nc");
    ASSERT_TRUE(start_direct_receive(machine(1), target));
    ASSERT_TRUE(start_direct_send(machine(0), source));
    EXPECT_TRUE(ws.editor_lines(0).isEmpty());
    ASSERT_TRUE(wait_until([&] { return ws.last(1) == "Finished Receiving Direct"; }, 120000))
        << ws.last(0).toStdString() << " / " << ws.last(1).toStdString();
    ASSERT_TRUE(wait_until([&] { return ws.last(0) == "Finished Sending Direct"; }));
    const qint64 growth_kb = status_kb("VmHWM:") - rss_before;

    EXPECT_EQ(QFileInfo(target).size(), QFileInfo(source).size());
    EXPECT_EQ(file_hash(target), file_hash(source));
    // Nothing of the program went into an editor, and the memory used on
    // the way stayed far below the program's size.
    EXPECT_TRUE(ws.editor_lines(0).isEmpty());
    EXPECT_TRUE(ws.editor_lines(1).isEmpty());
    if (kMemoryTellsTheTruth) {
        EXPECT_LT(growth_kb, kBigProgramBytes / 1024 / 4)
            << "memory grew by " << growth_kb << " KiB for a program of " << kBigProgramBytes / 1024
            << " KiB";
    }
    // Both files are closed: each machine's next transfer uses its editor.
    EXPECT_FALSE(record(0).direct_file);
    EXPECT_FALSE(record(1).direct_file);
    EXPECT_FALSE(machine(0).sender().direct_file_open());
}

TEST_F(DirectTransferTest, StopClosesTheFileAndTheNextSendIsTheEditors)
{
    const QString source = dir.filePath("long.nc");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int n = 1; n <= 20000; ++n)
            file.write("N" + QByteArray::number(n) + " G01 X1.\n");
    }
    ASSERT_TRUE(machine(0).port().port_start());
    MachineReader reader(pty[0].master_fd(), 9600);
    ASSERT_TRUE(start_direct_send(machine(0), source));
    ASSERT_TRUE(reader.wait_for(500, 5000));
    frame_clear(machine(0), false);
    EXPECT_TRUE(machine(0).sender().wait_for_worker(2000));
    EXPECT_FALSE(record(0).direct_file);
    EXPECT_FALSE(machine(0).sender().direct_file_open());

    reader.set_baud(0);
    process_events_for(300);
    const qsizetype before = reader.received_size();
    ws.set_program(0, {"G01 X2.", "M30"});
    frame_send(machine(0));
    ASSERT_TRUE(wait_until([&] { return ws.last(0) == "Finished Sending"; }));
    ASSERT_TRUE(reader.wait_for(before + 14, 2000));
    EXPECT_EQ(reader.received().mid(before), "G01 X2.\r\nM30\r\n");
}

TEST_F(DirectTransferTest, TheQuestionsBeforeATextTransfer)
{
    record(0).DefaultReadDirectory = dir.path() + "/read/";
    record(0).DefaultSaveDirectory = dir.path() + "/save/";
    record(0).DefaultExtension = ".NC";
    ASSERT_TRUE(machine(0).port().port_start());

    // Auto-serve must be turned off first; only Yes goes on.
    record(0).auto_dnc_flag = true;
    for (const int answer : {int(AnswerNo), int(AnswerCancel)}) {
        ws.set_message_answer(answer);
        send_text(machine(0));
        EXPECT_TRUE(record(0).auto_dnc_flag);
        EXPECT_TRUE(ws.file_questions().isEmpty());
    }
    EXPECT_EQ(ws.messages().last(),
              "Must Turn Off Auto Serve to Load File|Do you want to turn it off?|2");
    ws.set_message_answer(AnswerYes);
    ws.set_file_answer(QString());
    send_text(machine(0));
    EXPECT_FALSE(record(0).auto_dnc_flag);
    receive_text(machine(0));
    EXPECT_EQ(ws.file_questions(), (QStringList{"Open|" + dir.path() + "/read/|.*",
                                                "Save|" + dir.path() + "/save/|.NC"}));
    // Cancelled dialogs start nothing.
    EXPECT_FALSE(record(0).direct_file);

    // A file that cannot be read or written is named in the message.
    EXPECT_FALSE(start_direct_send(machine(0), dir.filePath("missing.nc")));
    EXPECT_TRUE(ws.messages().last().startsWith("Cannot Open File|" + dir.filePath("missing.nc")));
    EXPECT_FALSE(start_direct_receive(machine(0), dir.filePath("no/such/folder/x.nc")));
    EXPECT_TRUE(ws.messages().last().startsWith("Cannot Create File|"));
    EXPECT_FALSE(record(0).direct_file);

    // A Binary machine has no text transfer.
    record(0).file_type = FileBinary;
    EXPECT_FALSE(start_direct_send(machine(0), dir.filePath("missing.nc")));
    EXPECT_EQ(ws.last(0), "Binary-Text transfer needs a machine of file type Normal");
}

} // namespace
} // namespace dnc::test
