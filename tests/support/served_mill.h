// The headless server as a process for tests that play a machine's
// control over pseudo-terminals: the server itself, a data folder that
// serves one machine ("Mill"), and the control's side of a request.
#pragma once

#include "dnc-sim/child_process.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

namespace dnc::test
{

inline constexpr int kTimeoutMs = 10000;

class HeadlessServer
{
public:
    explicit HeadlessServer(const QString &data_folder)
    {
        process_.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                       {"--headless", "--data-dir", data_folder},
                       {"XDG_RUNTIME_DIR=" + runtime_.path()});
    }

    // Waits for a line of standard output (a note is "<machine>: <text>").
    bool wait_for_line(const QString &line) { return wait_for_count(line, 1); }
    int count(const QString &line) const { return int(output().count(line + "\n")); }
    bool wait_for_count(const QString &line, int n)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (count(line) < n) {
            if (deadline.hasExpired() || !process_.running())
                return false;
            process_.read_some(10);
        }
        return true;
    }
    int stop()
    {
        process_.signal(SIGTERM);
        process_.wait_finished(kTimeoutMs);
        return process_.exit_code();
    }
    QString output() const { return QString::fromUtf8(process_.output()); }
    // The same, with what the server has written by now read first (for a
    // failure's message).
    std::string output_now()
    {
        process_.read_some(100);
        return output().toStdString();
    }
    // The lines of standard output that start with `prefix`.
    QStringList lines_starting(const QString &prefix) const
    {
        QStringList lines;
        for (const QString &line : output().split('\n'))
            if (line.startsWith(prefix))
                lines << line;
        return lines;
    }
    pid_t pid() const { return process_.pid(); }
    // Reads what the server wrote so far, so that its output never blocks.
    void read_output() { process_.read_some(0); }

private:
    QTemporaryDir runtime_;
    dncsim::ChildProcess process_;
};

inline QByteArray read_until_dc4(PtyPair &pty)
{
    QByteArray got;
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!got.contains('\x14') && !deadline.hasExpired())
        got += pty.read_for(10);
    return got;
}

// The settings of a plain 8N1 line without handshake, LF as end of block.
inline const QByteArray kPlainLine = "CommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
                                     "CommStopBits=1\nCommHandshake=0\nEOB=2\n";

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A served machine's section: port `port`, reading and saving in `folder`.
inline QByteArray served_section(const QByteArray &name, int port, const QString &folder)
{
    return "[" + name + "]\nCommPort=" + QByteArray::number(port) + "\n" + kPlainLine +
           "AutoServe=1\nDefaultExt=NC\nDefaultDir=" + folder.toUtf8() +
           "\nDefaultSaveDir=" + folder.toUtf8() + "\n";
}

// A data folder that serves one machine, "Mill", on a pseudo-terminal,
// and the headless server started on it.
class ServedMill
{
public:
    // Writes `program` as `file_name` and the settings (and `keys` of the
    // mill's section) into the folder, starts the server and waits until
    // the mill waits for its control's first request.
    ::testing::AssertionResult start(const QString &file_name, const QByteArray &program,
                                     const QByteArray &keys = {})
    {
        if (qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
            return ::testing::AssertionFailure()
                   << "run through ctest, or set DNC_BUILD_DIR to the build folder";
        if (!write_file(folder_ + file_name, program))
            return ::testing::AssertionFailure() << "cannot write " << file_name.toStdString();
        if (!write_file(folder_ + "DNC.ini",
                        "[DUREravur]\nMultiInstance=1\nCom1=" + mill_.slave_path().toUtf8() + "\n" +
                            served_section("Mill", 1, folder_) + keys))
            return ::testing::AssertionFailure() << "cannot write DNC.ini";
        server_.emplace(folder_);
        if (!server_->wait_for_line("Mill: Waiting for Server Command"))
            return ::testing::AssertionFailure() << server_->output().toStdString();
        return ::testing::AssertionSuccess();
    }
    PtyPair &mill() { return mill_; }
    HeadlessServer &server() { return *server_; }
    const QString &folder() const { return folder_; }

private:
    QTemporaryDir data_;
    PtyPair mill_;
    const QString folder_ = data_.path() + "/";
    std::optional<HeadlessServer> server_;
};

// The control asks for `name` and gives its start signal; what it reads
// until DC4.
inline QByteArray ask_for(PtyPair &control, const QByteArray &name)
{
    control.send("%\n(G*" + name + ")\n%\n\x14\x11");
    return read_until_dc4(control);
}

} // namespace dnc::test
