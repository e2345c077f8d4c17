// Runs dnc-sim as a child process for tests and benchmarks: starts it, reads
// the device it names, waits for it to end and parses its summary.
// Header-only (QtCore), so a benchmark can use it without a test library.
#pragma once

#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

namespace dncsim
{

class SimProcess
{
public:
    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The simulator of the build: $DNC_SIM, else
    // $DNC_BUILD_DIR/tools/dnc-sim/dnc-sim, else tools/dnc-sim/dnc-sim in
    // the running program's folder or a folder above it.
    static QString default_program()
    {
        const QString sim = qEnvironmentVariable("DNC_SIM");
        if (!sim.isEmpty())
            return sim;
        const QString build = qEnvironmentVariable("DNC_BUILD_DIR");
        if (!build.isEmpty())
            return build + QStringLiteral("/tools/dnc-sim/dnc-sim");
        QDir dir(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                              : QDir::currentPath());
        for (int up = 0; up < 4; ++up) {
            const QString candidate = dir.filePath(QStringLiteral("tools/dnc-sim/dnc-sim"));
            if (QFileInfo::exists(candidate))
                return candidate;
            if (!dir.cdUp())
                break;
        }
        return QStringLiteral("dnc-sim");
    }

    // Starts the simulator and waits for its "device=" line.
    bool start(const QStringList &arguments, const QString &program = default_program(),
               int timeout_ms = 5000)
    {
        if (!process_.start(program, arguments))
            return false;
        const QDeadlineTimer deadline(timeout_ms);
        while (!process_.output().contains('\n')) {
            if (deadline.hasExpired() || !process_.running())
                return false;
            process_.read_some(int(qMin<qint64>(deadline.remainingTime(), 50)));
        }
        QByteArray output = process_.take_output();
        const qsizetype end = output.indexOf('\n');
        const QString line = QString::fromLocal8Bit(output.left(end)).trimmed();
        rest_ = output.mid(end + 1);
        if (!line.startsWith(QStringLiteral("device=")))
            return false;
        device_ = line.mid(7);
        return true;
    }

    QString device() const { return device_; }

    // Waits for the simulator to end and reads its summary.
    bool wait_finished(int timeout_ms)
    {
        if (!process_.wait_finished(timeout_ms))
            return false;
        const QStringList lines =
            QString::fromLocal8Bit(rest_ + process_.take_output()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                summary_.insert(line.left(eq), line.mid(eq + 1).trimmed());
        }
        return true;
    }

    // Asks the simulator to end now (it still prints its summary).
    void stop() { process_.signal(SIGTERM); }
    // The cue a --wait-cue action waits for (the server is ready).
    void cue() { process_.signal(SIGUSR1); }

    QMap<QString, QString> summary() const { return summary_; }
    QString value(const QString &key) const { return summary_.value(key); }
    qint64 number(const QString &key) const { return summary_.value(key).toLongLong(); }
    int exit_code() const { return process_.exit_code(); }
    QString errors()
    {
        process_.read_some(0);
        return process_.error() + QString::fromLocal8Bit(process_.errors());
    }

private:
    ChildProcess process_;
    QByteArray rest_;
    QString device_;
    QMap<QString, QString> summary_;
};

} // namespace dncsim
