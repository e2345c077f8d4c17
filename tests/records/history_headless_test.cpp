// Program history in the real headless server (ProgramHistory=git): every
// program the control saves is a commit by the machine, a program sent is on
// record with the commit it came from, and a commit that fails leaves the
// program saved and says why.
#include "record_server.h"

#include "records/program_history.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <httplib.h>

namespace dnc::test
{
namespace
{

class HistoryServer : public RecordServer
{
protected:
    void start_server() { start(data_dir.path() + "/", "ProgramHistory=git\n"); }

    void save(const QByteArray &name, const QByteArray &bytes, const QByteArray &note)
    {
        const int notes = count_starting(note);
        const int waiting = count("Mill: Waiting to Receive File");
        mill.send("%\n(S*" + name + ")\n%\n\x14");
        ASSERT_TRUE(wait_for("Mill: Waiting to Receive File", waiting + 1)) << output();
        mill.send(bytes + "\x14");
        ASSERT_TRUE(wait_for_starting(note, notes + 1)) << output();
    }

    QString git(const QStringList &args)
    {
        dncsim::ChildProcess process;
        EXPECT_TRUE(
            process.start("git", QStringList{"-C", programs} + args, {"HOME=" + data_dir.path()}));
        EXPECT_TRUE(process.wait_finished(kTimeoutMs));
        return QString::fromUtf8(process.output()).trimmed();
    }
};

TEST_F(HistoryServer, EverySaveIsACommitAndASendNamesItsCommit)
{
    start_server();
    save("P2", "%\nO2\nG1 X10\n%\n", "Mill: File Saved");
    save("P2", "%\nO2\nG1 X12\nM30\n%\n", "Mill: File Saved");

    const std::vector<TransferRecord> saves = rows(2);
    ASSERT_EQ(saves.size(), 2u) << output();
    EXPECT_EQ(git({"log", "--format=%H|%an|%s", "--", "P2.NC"}).split('\n'),
              (QStringList{saves[1].commit + "|Mill|save from Mill at " +
                               saves[1].end.toString("yyyy-MM-dd HH:mm:ss") + " (5 lines)",
                           saves[0].commit + "|Mill|save from Mill at " +
                               saves[0].end.toString("yyyy-MM-dd HH:mm:ss") + " (4 lines)"}));
    // The dashboard's last changes: the newest first.
    httplib::Client client("127.0.0.1", port);
    const auto changes = client.Get("/api/changes");
    ASSERT_TRUE(changes && changes->status == 200);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(changes->body))
                                .object()["changes"]
                                .toArray();
    ASSERT_EQ(list.size(), 2) << changes->body;
    EXPECT_EQ(list[0]["file"].toString(), QFileInfo(programs + "P2.NC").canonicalFilePath());
    EXPECT_EQ(list[0]["commit"].toString(), saves[1].commit);
    EXPECT_EQ(list[0]["author"].toString(), "Mill");

    ProgramHistory history;
    QString error;
    QByteArray first;
    ASSERT_TRUE(history.content(programs + "P2.NC", saves[0].commit, &first, &error));
    EXPECT_EQ(first, "%\nO2\nG1 X10\n%\n");

    // The control asks for the program it saved: sent from the last commit.
    mill.send("%\n(G*P2)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start")) << output();
    mill.send("\x11");
    EXPECT_EQ(answer(mill), "%\nO2\nG1 X12\nM30\n%\n\x14");
    const std::vector<TransferRecord> all = rows(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].kind, TransferKind::Get);
    EXPECT_EQ(all[2].commit, saves[1].commit);
}

TEST_F(HistoryServer, ACommitThatFailsIsNotedAndTheProgramIsStillSaved)
{
    // The save folder holds a broken repository link.
    write_file(programs + ".git", "gitdir: /nowhere/at/all\n");
    start_server();
    save("P3", "%\nO3\n%\n", "Mill: File Saved");
    ASSERT_TRUE(
        wait_for_error("Program history: " + programs.toUtf8() + "P3.NC saved but not committed: "))
        << output();
    QFile saved(programs + "P3.NC");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "%\nO3\n%\n");
    const std::vector<TransferRecord> r = rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].result, TransferResult::Done);
    EXPECT_EQ(r[0].commit, "");
}

} // namespace
} // namespace dnc::test
