// Program history in git: saves committed with the machine as author, the
// versions of a file and their contents, the commit a sent file came from,
// and a repository that the operator also works in with git (or that lies
// on a share with another owner) left as the operator had it.
#include "records/program_history.h"

#include "dnc-sim/child_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace dnc
{
namespace
{

class ProgramHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override { folder = dir.path() + "/"; }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // git on the command line, as the operator would run it; its output.
    QString git(const QStringList &args)
    {
        dncsim::ChildProcess process;
        EXPECT_TRUE(process.start("git", QStringList{"-C", folder} + args,
                                  {"GIT_AUTHOR_NAME=Operator", "GIT_AUTHOR_EMAIL=op@shop",
                                   "GIT_COMMITTER_NAME=Operator", "GIT_COMMITTER_EMAIL=op@shop",
                                   "HOME=" + dir.path()}));
        EXPECT_TRUE(process.wait_finished(10000));
        EXPECT_EQ(process.exit_code(), 0)
            << args.join(' ').toStdString() << ": " << process.errors().toStdString();
        return QString::fromUtf8(process.output()).trimmed();
    }

    QString commit(const QString &name, const QString &author = "Mill 1")
    {
        QString error;
        const QString id = history.commit_file(folder + name, author,
                                               "save from " + author + " at now (3 lines)", &error);
        EXPECT_FALSE(id.isEmpty()) << error.toStdString();
        return id;
    }

    QTemporaryDir dir;
    QString folder;
    ProgramHistory history;
};

TEST_F(ProgramHistoryTest, TwoSavesOfOneFileAreTwoVersions)
{
    write("O1000.NC", "%\nO1000\nG1 X10\n%\n");
    const QString first = commit("O1000.NC");
    write("O1000.NC", "%\nO1000\nG1 X12\n%\n");
    const QString second = commit("O1000.NC", "Lathe <2>");

    QString error;
    const std::vector<ProgramVersion> versions = history.versions(folder + "O1000.NC", 10, &error);
    ASSERT_EQ(versions.size(), 2u) << error.toStdString();
    EXPECT_EQ(versions[0].commit, second);
    EXPECT_EQ(versions[0].author, "Lathe (2)") << "git takes no angle brackets in a name";
    EXPECT_EQ(versions[1].commit, first);
    EXPECT_EQ(versions[1].author, "Mill 1");
    EXPECT_EQ(versions[1].message, "save from Mill 1 at now (3 lines)");
    QByteArray content;
    ASSERT_TRUE(history.content(folder + "O1000.NC", first, &content, &error));
    EXPECT_EQ(content, "%\nO1000\nG1 X10\n%\n");

    // git itself sees the same history.
    EXPECT_EQ(git({"log", "--format=%an|%s", "--", "O1000.NC"}),
              "Lathe (2)|save from Lathe <2> at now (3 lines)\n"
              "Mill 1|save from Mill 1 at now (3 lines)");
    EXPECT_EQ(git({"status", "--porcelain"}), "") << "the saved file is not left as changed";

    // Saving the same content again makes no empty commit.
    EXPECT_EQ(commit("O1000.NC"), second);
}

TEST_F(ProgramHistoryTest, TheCommitASentFileCameFrom)
{
    write("O1000.NC", "%\nO1000\n%\n");
    write("O2000.NC", "%\nO2000\n%\n");
    const QString first = commit("O1000.NC");
    commit("O2000.NC");
    QString error;
    EXPECT_EQ(history.commit_of(folder + "O1000.NC", &error), first)
        << "the commit that last changed it, not the newest";
    write("O1000.NC", "%\nO1000\nM30\n%\n");
    EXPECT_EQ(history.commit_of(folder + "O1000.NC", &error), first + "+") << "changed since";
    write("NEW.NC", "%\n%\n");
    EXPECT_EQ(history.commit_of(folder + "NEW.NC", &error), "");
    QTemporaryDir elsewhere;
    EXPECT_EQ(history.commit_of(elsewhere.path() + "/X.NC", &error), "");
}

TEST_F(ProgramHistoryTest, TheOperatorsOwnWorkInTheRepositoryStaysAsItWas)
{
    git({"init", "-q"});
    write("MINE.NC", "%\nmine\n%\n");
    write("STAGED.NC", "%\nstaged\n%\n");
    git({"add", "MINE.NC"});
    git({"commit", "-q", "-m", "by hand"});
    write("MINE.NC", "%\nmine, edited\n%\n");
    git({"add", "STAGED.NC"});

    write("O1000.NC", "%\nO1000\n%\n");
    commit("O1000.NC");

    EXPECT_EQ(git({"status", "--porcelain"}), "M MINE.NC\nA  STAGED.NC")
        << "the edit and the staged file are still the operator's";
    EXPECT_EQ(git({"show", "--name-only", "--format=%an", "HEAD"}), "Mill 1\n\nO1000.NC");
    EXPECT_EQ(git({"show", "HEAD:MINE.NC"}), "%\nmine\n%");

    // A commit the operator makes is the parent of the next save.
    git({"commit", "-q", "-m", "staged by hand"});
    write("O1000.NC", "%\nO1000\nM30\n%\n");
    commit("O1000.NC");
    EXPECT_EQ(git({"log", "--format=%s", "-3"}).split('\n').value(1), "staged by hand");
    EXPECT_EQ(git({"status", "--porcelain"}), "M MINE.NC");
}

TEST_F(ProgramHistoryTest, ARepositoryOwnedByAnotherUserWorks)
{
    // A share mounted with another owner than the server's user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    write("O1000.NC", "%\nO1000\n%\n");
    commit("O1000.NC");
    dncsim::ChildProcess chown;
    ASSERT_TRUE(chown.start("chown", {"-R", "65534:65534", dir.path()}));
    ASSERT_TRUE(chown.wait_finished(5000));
    write("O1000.NC", "%\nO1000\nM30\n%\n");
    commit("O1000.NC");
    QString error;
    EXPECT_EQ(history.versions(folder + "O1000.NC", 10, &error).size(), 2u) << error.toStdString();
}

TEST_F(ProgramHistoryTest, ACommitThatCannotBeMadeSaysWhy)
{
    write("O1000.NC", "%\n%\n");
    // Not a repository, and none can be made here.
    write(".git", "gitdir: /nowhere/at/all\n");
    QString error;
    EXPECT_EQ(history.commit_file(folder + "O1000.NC", "Mill 1", "save", &error), "");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(history.commit_file(folder + "MISSING.NC", "Mill 1", "save", &error), "");
    EXPECT_TRUE(error.contains("MISSING.NC")) << error.toStdString();
}

} // namespace
} // namespace dnc
