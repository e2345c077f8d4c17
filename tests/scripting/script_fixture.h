// Script tests: a real engine with receiving and scripting installed, a
// recording front-end, machines on a plain 9600 8N1 line without handshake,
// and script files written into a temporary user-data folder.
#pragma once

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/receiving.h"
#include "engine/send_engine.h"
#include "scripting/scripting.h"
#include "support/pty_pair.h"
#include "support/recording_workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <memory>

namespace dnc::test
{

class ScriptFixture : public ::testing::Test
{
protected:
    static constexpr int kMachines = 2;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<Engine>(ws);
        receiving = install_receiving(*engine, ReceivingOptions{dir.path(), {}, {}});
        ScriptingOptions options = scripting_options();
        options.user_data_folder = dir.path();
        scripting = install_scripting(*engine, std::move(options));
        engine->set_machine_count(kMachines);
        for (int i = 0; i < kMachines; ++i) {
            MachineSettingsRecord &r = record(i);
            load_machine_settings(IniFile::from_bytes(QByteArray("[M]\n")), QStringLiteral("M"),
                                  dir.path(), r);
            r.comm_baud_rate = 9600;
            r.comm_data_bits = 8;
            r.comm_parity = QLatin1Char('N');
            r.comm_stop_bits = 1;
            r.comm_handshake = HandshakeNone;
            r.WaitForSignalChecked = false;
            r.always_init_comm = false;
            r.SendChar20 = false;
            r.global_machinename = QStringLiteral("Machine %1").arg(i + 1);
        }
    }
    void TearDown() override
    {
        engine.reset();
        scripting.reset();
        receiving.reset();
    }

    // What a test changes before the scripting is installed.
    virtual ScriptingOptions scripting_options() { return {}; }

    Machine &machine(int i = 0) { return engine->machine(i); }
    MachineSettingsRecord &record(int i = 0) { return machine(i).record(); }
    MachineScripts &scripts(int i = 0) { return *scripting->scripts(machine(i)); }

    // Writes `source` as the script file `name` in the user-data folder
    // and returns its path.
    QString write_script(const QString &name, const QByteArray &source)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(source);
        return path;
    }
    QString write_file(const QString &name, const QByteArray &bytes)
    {
        return write_script(name, bytes);
    }
    QByteArray read_file(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs `source` once in machine i's engine, as a utility script runs.
    // False when it could not be loaded.
    bool run(const QByteArray &source, int i = 0)
    {
        const QString path = write_script(QStringLiteral("run.pcu"), source);
        QString error;
        const bool loaded = scripting->run_utility_script(machine(i), path, &error);
        EXPECT_TRUE(loaded) << error.toStdString();
        return loaded;
    }

    // Global n of machine i as text ("nil" for nothing; numbers as Lua
    // would write them).
    QString global(int n, int i = 0)
    {
        const ScriptValue v = scripts(i).globals().get(n);
        if (std::holds_alternative<QString>(v))
            return std::get<QString>(v);
        if (std::holds_alternative<bool>(v))
            return std::get<bool>(v) ? QStringLiteral("true") : QStringLiteral("false");
        if (std::holds_alternative<qint64>(v))
            return QString::number(std::get<qint64>(v));
        if (std::holds_alternative<double>(v))
            return QString::number(std::get<double>(v), 'g', 15);
        return QStringLiteral("nil");
    }

    // Machine i talks to `device` (a pty's slave side) as COM i+1.
    void use_device(int i, const QString &device)
    {
        ports_.insert(i + 1, device);
        engine->set_port_map(ports_);
        record(i).comm_port = i + 1;
    }

    bool wait_note(int i, const QString &text, int timeout_ms = 5000)
    {
        return wait_until([&] { return ws.has_note(i, text); }, timeout_ms);
    }
    // The messages shown, without the one report of a pseudo-terminal that
    // has no modem lines.
    QStringList messages() const
    {
        QStringList shown = ws.messages();
        shown.removeIf([](const QString &m) { return m.contains("cannot have: modem lines"); });
        return shown;
    }
    bool wait_message(const QString &start, int timeout_ms = 5000)
    {
        return wait_until(
            [&] {
                for (const QString &m : messages()) {
                    if (m.startsWith(start))
                        return true;
                }
                return false;
            },
            timeout_ms);
    }

    QTemporaryDir dir;
    RecordingWorkspace ws{kMachines};
    std::unique_ptr<Engine> engine;
    std::shared_ptr<Receiving> receiving;
    std::shared_ptr<Scripting> scripting;

private:
    QMap<int, QString> ports_;
};

} // namespace dnc::test
