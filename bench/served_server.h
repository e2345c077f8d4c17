// The real headless server as a process, serving one machine, "Mill", in
// auto-serve on a pseudo-terminal at 115200 baud without handshake; the
// benchmark plays the control on the other end.
#pragma once

#include "dnc-sim/child_process.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace dnc::bench
{

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ServedServer
{
public:
    ServedServer() = default;
    ServedServer(const ServedServer &) = delete;
    ServedServer &operator=(const ServedServer &) = delete;
    ~ServedServer()
    {
        if (server_.running()) {
            server_.signal(SIGTERM);
            server_.wait_finished(10000);
        }
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }

    // Writes DNC.ini into `data_folder` (the Mill reads and saves in
    // `programs_folder`; `general_keys` are lines for the general section),
    // starts the server on it and waits until the Mill waits for its
    // control's first request. On failure says why on standard error.
    bool start(const QString &data_folder, const QString &programs_folder,
               const QByteArray &general_keys = {})
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            return false;
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (!write_file(data_folder + QStringLiteral("DNC.ini"),
                        "[DUREravur]\nMultiInstance=1\n" + general_keys +
                            "Com1=" + QByteArray(name) +
                            "\n[Mill]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\n"
                            "CommParity=NONE\nCommStopBits=1\nCommHandshake=0\nEOB=2\n"
                            "AutoServe=1\nDefaultExt=NC\nDefaultDir=" +
                            programs_folder.toUtf8() +
                            "\nDefaultSaveDir=" + programs_folder.toUtf8() + "\n")) {
            std::fprintf(stderr, "cannot write %sDNC.ini\n", qPrintable(data_folder));
            return false;
        }
        if (!server_.start(
                QStringLiteral(DNC_SERVER_BINARY),
                {QStringLiteral("--headless"), QStringLiteral("--data-dir"), data_folder},
                {QStringLiteral("XDG_RUNTIME_DIR=") + runtime_.path()})) {
            std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(server_.error()));
            return false;
        }
        const QDeadlineTimer started(10000);
        while (!server_.output().contains("Mill: Waiting for Server Command\n")) {
            if (started.hasExpired() || !server_.running()) {
                std::fprintf(stderr, "the server did not start:\n%s%s",
                             server_.output().constData(), server_.errors().constData());
                return false;
            }
            server_.read_some(10);
        }
        return true;
    }

    // The control's end of the line (non-blocking).
    int master() const { return master_; }
    dncsim::ChildProcess &process() { return server_; }
    // Stops the server with SIGTERM; true when it ended in order.
    bool stop()
    {
        server_.signal(SIGTERM);
        return server_.wait_finished(10000) && server_.exit_code() == 0;
    }

private:
    QTemporaryDir runtime_;
    int master_ = -1;
    int slave_ = -1;
    dncsim::ChildProcess server_;
};

} // namespace dnc::bench
