// A real MQTT broker (mosquitto) on a free local port, and a real
// subscriber (mosquitto_sub), each a child process of the test, for the
// tests of the machines' status on the message bus.
#pragma once

#include "dnc-sim/child_process.h"
#include "local_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>

namespace dnc::test
{

class MqttBroker
{
public:
    MqttBroker() : port_(free_port()) {}
    ~MqttBroker() { stop(); }

    static QString program()
    {
        return QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }
    static bool installed()
    {
        return !program().isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty();
    }

    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    // Starts (again, on the same port) and waits until it listens.
    bool start()
    {
        QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("listener " + QByteArray::number(port_) +
                     " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n" +
                     (::geteuid() == 0 ? "user root\n" : ""));
        config.close();
        process_ = std::make_unique<dncsim::ChildProcess>();
        if (!process_->start(program(), {QStringLiteral("-c"), config.fileName()}))
            return false;
        const QDeadlineTimer deadline(5000);
        while (!process_->errors().contains(" running")) {
            if (deadline.hasExpired() || !process_->running())
                return false;
            process_->read_some(10);
        }
        return true;
    }
    void stop()
    {
        if (!process_)
            return;
        process_->signal(SIGTERM);
        process_->wait_finished(5000);
        process_.reset();
    }

private:
    QTemporaryDir dir_;
    int port_;
    std::unique_ptr<dncsim::ChildProcess> process_;
};

// mosquitto_sub on `topic` ("norvex/#"): every message as "topic payload".
class MqttSubscriber
{
public:
    MqttSubscriber(const MqttBroker &broker, const QString &topic)
    {
        process_.start(QStringLiteral("mosquitto_sub"),
                       {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(broker.port()), QStringLiteral("-t"), topic,
                        QStringLiteral("-v")});
    }
    ~MqttSubscriber()
    {
        process_.signal(SIGTERM);
        process_.wait_finished(5000);
    }

    QStringList lines() const
    {
        return QString::fromUtf8(process_.output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The first message on `topic` whose payload holds `text` (after
    // `after` messages on it); empty when none came in time.
    QString wait_for(const QString &topic, const QString &text = {}, int timeout_ms = 8000)
    {
        const QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            for (const QString &line : lines()) {
                if (line.startsWith(topic + QLatin1Char(' ')) &&
                    line.mid(topic.size() + 1).contains(text))
                    return line.mid(topic.size() + 1);
            }
            if (deadline.hasExpired() || !process_.running())
                return {};
            process_.read_some(10);
        }
    }
    int count(const QString &topic, const QString &text = {}) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.startsWith(topic + QLatin1Char(' ')) &&
                 line.mid(topic.size() + 1).contains(text);
        return n;
    }
    void read() { process_.read_some(0); }

private:
    dncsim::ChildProcess process_;
};

} // namespace dnc::test
