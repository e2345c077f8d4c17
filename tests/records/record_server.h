// The headless server as a process with three machines on pseudo-terminals,
// for the tests of what it keeps on record: the served mill (COM1), the
// lathe that the web remote drives (COM2) and a binary punch (COM3), their
// programs in a folder of their own. The test plays the controls and reads
// the server's output.
#pragma once

#include "dnc-sim/child_process.h"
#include "local_port.h"
#include "records/journal.h"
#include "support/pty_pair.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

// Texts in a failure's message as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace dnc::test
{

inline constexpr int kTimeoutMs = 8000;

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The served mill (COM1), the lathe that the web remote drives (COM2), and
// a binary punch (COM3), with their programs in progs/.
class RecordServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
            << "run through ctest, or set DNC_BUILD_DIR to the build folder";
        ASSERT_TRUE(mill.ok() && lathe.ok() && punch.ok());
        programs = progs_dir.path() + "/";
        write_file(programs + "O1000.NC", program);
    }

    // DNC.ini in `folder` (the user-data folder), and the server started.
    // `global`: more keys of the global section, each with its line end.
    void start(const QString &folder, const QByteArray &global = {})
    {
        data = folder;
        port = free_port();
        const QByteArray line = "CommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
                                "CommStopBits=1\nCommHandshake=0\nEOB=2\nDefaultExt=NC\n"
                                "DefaultDir=" +
                                programs.toUtf8() + "\nDefaultSaveDir=" + programs.toUtf8() + "\n";
        write_file(data + "DNC.ini",
                   "[DUREravur]\nMultiInstance=1\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" +
                       QByteArray::number(port) + "\nCom1=" + mill.slave_path().toUtf8() +
                       "\nCom2=" + lathe.slave_path().toUtf8() +
                       "\nCom3=" + punch.slave_path().toUtf8() + "\n" + global +
                       "[Mill]\nCommPort=1\n" + line + "AutoServe=1\n[Lathe]\nCommPort=2\n" + line +
                       "WaitForSignal=0\n[Punch]\nCommPort=3\n" + line + "FileType=1\n");
        ASSERT_TRUE(server.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                                 {"--headless", "--data-dir", data},
                                 {"XDG_RUNTIME_DIR=" + runtime.path()}));
        ASSERT_TRUE(wait_for("Mill: Waiting for Server Command")) << output();
        ASSERT_TRUE(wait_for("Lathe: COM2 Ready")) << output();
        ASSERT_TRUE(wait_for_starting("Web remote listening on", 1)) << output();
    }

    void TearDown() override
    {
        server.signal(SIGTERM);
        server.wait_finished(kTimeoutMs);
    }

    std::string output() const
    {
        return (server.output() + "\n--- errors:\n" + server.errors()).toStdString();
    }
    int count(const QByteArray &line) const { return int(server.output().count(line + "\n")); }
    int count_starting(const QByteArray &prefix) const
    {
        return int(server.output().count("\n" + prefix)) +
               (server.output().startsWith(prefix) ? 1 : 0);
    }
    bool wait_for_starting(const QByteArray &prefix, int times)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (count_starting(prefix) < times) {
            if (deadline.hasExpired() || !server.running())
                return false;
            server.read_some(10);
        }
        return true;
    }
    bool wait_for(const QByteArray &line, int times = 1)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (count(line) < times) {
            if (deadline.hasExpired() || !server.running())
                return false;
            server.read_some(10);
        }
        return true;
    }
    bool wait_for_error(const QByteArray &text)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!server.errors().contains(text)) {
            if (deadline.hasExpired() || !server.running())
                return false;
            server.read_some(10);
        }
        return true;
    }

    // What the control receives up to and with the answer's DC4.
    QByteArray answer(test::PtyPair &control)
    {
        QByteArray got;
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!got.contains('\x14') && !deadline.hasExpired()) {
            got += control.read_for(10);
            server.read_some(0);
        }
        return got;
    }

    // The journal's rows, oldest first, once there are `n` of them.
    std::vector<TransferRecord> rows(std::size_t n)
    {
        std::vector<JournalRow> found;
        const QDeadlineTimer deadline(kTimeoutMs);
        do {
            QString error;
            JournalQuery all;
            all.limit = 1000;
            query_journal(data + "journal.db", all, &found, &error);
            if (found.size() >= n)
                break;
            server.read_some(10);
        } while (!deadline.hasExpired());
        std::vector<TransferRecord> records;
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            records.push_back(it->record);
        return records;
    }

    // The rows, one a line, for a failure's message.
    static std::string describe(const std::vector<TransferRecord> &records)
    {
        std::string text;
        for (const TransferRecord &r : records)
            text +=
                (transfer_kind_name(r.kind) + ' ' + r.file + ' ' + QString::number(r.bytes) +
                 " bytes " + QString::number(r.lines) + " lines: " + transfer_result_text(r) + '\n')
                    .toStdString();
        return text;
    }

    void expect_row(const TransferRecord &r, const char *kind, const QString &file,
                    const char *result, const QByteArray &over_the_line,
                    const TransferOrigin &origin, const std::string &what)
    {
        EXPECT_EQ(transfer_kind_name(r.kind), kind) << what;
        EXPECT_EQ(r.file, file) << what;
        EXPECT_EQ(transfer_result_text(r), result) << what;
        EXPECT_EQ(r.bytes, over_the_line.size()) << what;
        EXPECT_EQ(r.lines, over_the_line.count('\n')) << what;
        EXPECT_EQ(r.sha256, sha256(over_the_line)) << what;
        EXPECT_EQ(r.origin.kind, origin.kind) << what;
        EXPECT_EQ(r.origin.client, origin.client) << what;
        EXPECT_LE(r.start, r.end) << what;
        EXPECT_EQ(r.machine, what.substr(0, what.find(':')).c_str()) << what;
    }

    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    const TransferOrigin control_origin{TransferOrigin::Request, {}};
    QTemporaryDir data_dir;
    QTemporaryDir progs_dir;
    QTemporaryDir runtime;
    QString data;
    QString programs;
    int port = 0;
    test::PtyPair mill;
    test::PtyPair lathe;
    test::PtyPair punch;
    dncsim::ChildProcess server;
};

} // namespace dnc::test
