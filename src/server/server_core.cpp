/*
 * Builds the server's running parts around one Engine and takes them down again. start() creates
 * the engine and installs records, receiving, drip feed, Mazatrol transfers and scripting on it,
 * then loads each machine's settings, starts MQTT, opens the ports in multi-machine mode, sets up
 * the web remote and, when a host factory is given and a thread can be made, automation. Records
 * and the MQT publisher are shared pointers, so the callbacks given to the engine, the records and
 * the remote can hold them weakly. stop() resets everything in a fixed order: automation and the
 * remote first, the engine next, records and MQTT last.
 */
#include "server/server_core.h"

#include "automation/automation_host.h"
#include "automation/automation_service.h"
#include "automation/back_plot_bridge.h"
#include "comm/port_session.h"
#include "comm/tape_code.h"
#include "config/app_settings.h"
#include "config/global_settings.h"
#include "config/ini_file.h"
#include "config/lock_down.h"
#include "config/settings_io.h"
#include "engine/drip_feed.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/receiving.h"
#include "mazatrol/mazatrol_transfers.h"
#include "records/records.h"
#include "remote/adapter_info.h"
#include "remote/engine_remote_host.h"
#include "remote/mqtt_publisher.h"
#include "remote/remote_server.h"
#include "scripting/scripting.h"

#include <system_error>
#include <thread>

namespace dnc
{

namespace
{

// Qt's D-Bus connection waits for ever for a thread of its own that the
// system may not give (a task limit, every thread taken by the machines'
// lines): the server would never come up. One thread is tried first.
bool thread_available(QString *problem)
{
    // The probe starts and joins an empty thread. When the system refuses one, std::thread throws
    // std::system_error, and the message of its error code becomes the reason.
    try {
        std::thread([] {}).join();
    } catch (const std::system_error &e) {
        *problem = QString::fromLocal8Bit(e.code().message().c_str());
        return false;
    }
    // True only when the probe thread started and finished.
    return true;
}

} // namespace

// Only stores the workspace reference and the options; nothing runs until start().
ServerCore::ServerCore(Workspace &workspace, ServerCoreOptions options)
    : workspace_(workspace), options_(std::move(options))
{
}

ServerCore::~ServerCore()
{
    // Also works when start() never ran, because each step of stop() either checks for null or
    // only resets a pointer.
    stop();
}

void ServerCore::print(const QString &text) const
{
    // An unset callback drops the text.
    if (options_.print)
        options_.print(text);
}

void ServerCore::print_error(const QString &text) const
{
    if (options_.print_error)
        options_.print_error(text);
}

void ServerCore::start(const IniFile &ini, const QStringList &machines, int current,
                       MachineMode mode)
{
    const bool multi = mode == MachineMode::Multi;
    // Every install_* call below takes this engine, so it is created first.
    engine_ = std::make_unique<Engine>(workspace_);
    engine_->set_port_map(port_map(ini));
    engine_->set_multi_machine(multi);
    engine_->set_default_origin(options_.front_end_origin);
    // The global settings are read once and used again below for the records' retention and for
    // MQTT.
    const GlobalSettings global = load_global_settings(ini);
    RecordsOptions records;
    records.user_data_folder = options_.user_data_folder;
    records.journal_days = global.journal_days;
    records.program_history = global.program_history;
    records.problem = options_.print_error;
    records.recovered = options_.print;
    // Kept as a shared pointer because start_mqtt and set_remote later hand out weak references to
    // it.
    records_ = install_records(*engine_, std::move(records));
    const LockDownSettings lock_down = load_lock_down_settings(ini);
    receiving_ = install_receiving(*engine_,
                                   ReceivingOptions{options_.user_data_folder,
                                                    options_.file_list_folder,
                                                    lock_down.allowed_folders});
    // The operator is told the allowed folders, joined with "; ", only when lock-down restricts
    // them.
    if (lock_down.allowed_folders.restricted())
        print(QStringLiteral("Files are read and saved only in: %1")
                  .arg(lock_down.allowed_folders.folders().join(QStringLiteral("; "))));
    install_drip_feed(*engine_);
    // The lambda holds a shared copy of receiving_, so the receiving service lives at least as
    // long as the Mazatrol service keeps that lambda.
    mazatrol_ = install_mazatrol(
        *engine_, MazatrolOptions{load_app_settings(ini).mazatrol_camware,
                                  [receiving = receiving_] { return receiving->server_files(); }});
    ScriptingOptions scripting;
    scripting.user_data_folder = options_.user_data_folder;
    scripting.file_list = options_.script_file_list;
    // Read from the global section; the value already in ScriptingOptions is the default.
    scripting.spreadsheet_connection =
        ini.read_string(QLatin1String(kGlobalSection), QStringLiteral("SpreadsheetConnection"),
                        scripting.spreadsheet_connection);
    scripting_ = install_scripting(*engine_, std::move(scripting));
    // Multi-machine: one machine per name, and the current index is passed through.
    // Single-machine: one machine at index 0, or none for an empty list. For example, {"A","B"}
    // with current 1 in single mode gives a count of 1, and machine 0 is loaded from "B".
    if (multi) {
        engine_->set_machine_count(int(machines.size()));
        engine_->set_current_machine(current);
    } else {
        engine_->set_machine_count(machines.isEmpty() ? 0 : 1);
        engine_->set_current_machine(0);
    }

    QList<PortSession *> sessions;
    for (int i = 0; i < engine_->machine_count(); ++i) {
        Machine &machine = engine_->machine(i);
        // value() gives an empty name for an out-of-range current, where at() would need a valid
        // index.
        const QString name = multi ? machines.at(i) : machines.value(current);
        load_settings(ini, name, machine.record());
        // The name scripts read (GetMachineName), as the machine list and
        // the machine drop-down show it.
        machine.record().global_machinename = name;
        // Sessions are collected for every machine but opened only in multi mode below; in single
        // mode the front-end opens the port.
        sessions.append(&machine.port());
    }
    // The full name list is passed even in single mode.
    records_->load_recent(machines);
    // Runs before set_remote, which reads mqtt_ for its "/api/servers" source.
    start_mqtt(global);
    if (multi)
        open_all_ports(sessions);
    set_remote(ini, load_app_settings(ini).remote);

    QString no_thread;
    // The thread probe runs only when an automation factory is set. A failed probe prints the
    // reason and leaves automation_ null, so back_plot() returns null.
    if (options_.make_automation_host && !thread_available(&no_thread)) {
        print(QStringLiteral("Automation is off: the system gave no thread for it (%1)")
                  .arg(no_thread));
    } else if (options_.make_automation_host) {
        automation_ = std::make_unique<AutomationService>(
            *engine_, options_.make_automation_host(*engine_),
            AutomationOptions{options_.print, options_.print_error});
        automation_->start();
    }
}

void ServerCore::start_mqtt(const GlobalSettings &global)
{
    // Without a broker no publisher is made and mqtt_ stays null.
    if (global.mqtt_broker.isEmpty())
        return;
    MqttOptions options;
    options.broker = global.mqtt_broker;
    options.topic = global.mqtt_topic;
    options.user = global.mqtt_user;
    options.password = global.mqtt_password;
    options.take_fleet = global.mqtt_dashboard;
    options.print = options_.print;
    options.print_error = options_.print_error;
    auto mqtt = std::make_shared<MqttPublisher>(*engine_, std::move(options));
    // A publisher that fails to start is dropped, and mqtt_ and both hooks stay unset.
    if (!mqtt->start())
        return;
    mqtt_ = mqtt;
    // The hooks hold the publisher weakly: it goes before the engine does.
    std::weak_ptr<MqttPublisher> weak = mqtt_;
    // Assigning the engine's "noted" hook replaces whatever was set there before.
    engine_->hooks().noted = [weak](Machine &machine, const QString &text) {
        if (const auto publisher = weak.lock())
            publisher->publish_note(machine.index(), text);
    };
    // Each transfer record is forwarded only while the publisher still exists.
    records_->listen([weak](const TransferRecord &record) {
        if (const auto publisher = weak.lock())
            publisher->publish_record(record);
    });
}

BackPlotBridge *ServerCore::back_plot() const
{
    return automation_ ? &automation_->back_plot() : nullptr;
}

Machine *ServerCore::add_machine(const IniFile &ini, const QString &name)
{
    // Only in multi mode and after start(); otherwise nothing changes and null is returned.
    if (!engine_ || !engine_->multi_machine())
        return nullptr;
    engine_->set_port_map(port_map(ini));
    // The new machine's index is the old count: with 3 machines it becomes index 3, and the count
    // becomes 4.
    const int index = engine_->machine_count();
    engine_->set_machine_count(index + 1);
    Machine &machine = engine_->machine(index);
    load_settings(ini, name, machine.record());
    // Every session is passed so that open_joining_port can compare the new port with the ports
    // already open.
    QList<PortSession *> sessions;
    for (int i = 0; i < engine_->machine_count(); ++i)
        sessions.append(&engine_->machine(i).port());
    open_joining_port(sessions, index);
    return &machine;
}

void ServerCore::load_settings(const IniFile &ini, const QString &name,
                               MachineSettingsRecord &record)
{
    SettingsHooks hooks;
    // Strip characters are translated against a default-constructed record, not the machine's own.
    hooks.translate_strip_chars = [](const QString &strip_chars) {
        return translate_control_string(MachineSettingsRecord(), strip_chars, true);
    };
    // Each problem from the translation file is reported through print_error, and loading goes on.
    hooks.load_translation_file = [this](MachineSettingsRecord &target) {
        for (const QString &problem : load_translation_file(target, target.CharTransFile).problems)
            print_error(problem);
    };
    load_machine_settings(ini, name, options_.user_data_folder, record, hooks);
}

bool ServerCore::set_remote(const IniFile &ini, bool on)
{
    // A running remote is stopped and dropped together with its host first, so every call builds a
    // new one.
    if (remote_) {
        remote_->stop();
        remote_.reset();
        remote_host_.reset();
    }
    // "Use Remote Mobile App" is the "Remote" setting: a receive started
    // from the remote saves under its file name without asking, and
    // messages become notes, so that nothing waits for a click.
    if (engine_)
        engine_->set_use_remote_app(on);
    // Turning the remote off always reports true.
    if (!on)
        return true;
    // Without an engine or a host factory the remote cannot start, so the result is false.
    if (!engine_ || !options_.make_remote_host)
        return false;
    const AppSettings settings = load_app_settings(ini);
    // remote_ is built on remote_host_; stop() and the reset above drop remote_ before its host.
    remote_host_ = options_.make_remote_host(*engine_);
    remote_ = std::make_unique<RemoteServer>(*remote_host_);
    const LockDownSettings lock_down = load_lock_down_settings(ini);
    remote_->set_token(lock_down.remote_token);
    if (!lock_down.remote_bind.isEmpty())
        remote_->set_bind_address(lock_down.remote_bind);
    RemoteEnvironment environment;
    environment.allowed = lock_down.allowed_folders;
    if (receiving_)
        environment.server_files = receiving_->server_files();
    remote_->set_environment(environment);
    if (records_)
        remote_->set_journal(records_->journal_path(), records_->recent());
    // "/api/servers" is offered only with a running publisher and the dashboard setting. Once the
    // publisher is gone, the source answers with an empty server list.
    if (mqtt_ && load_global_settings(ini).mqtt_dashboard) {
        std::weak_ptr<MqttPublisher> weak = mqtt_;
        remote_->set_json_source("/api/servers", [weak] {
            const auto publisher = weak.lock();
            return publisher ? publisher->fleet_json() : QByteArray("{\"servers\":[]}");
        });
    }
    if (records_ && records_->history()) {
        // The last changes of the machines' save folders.
        QStringList folders;
        // The save folders are captured at this call, so a machine added later with add_machine is
        // missing from "/api/changes" until set_remote runs again.
        for (int i = 0; engine_ && i < engine_->machine_count(); ++i)
            folders << engine_->machine(i).record().DefaultSaveDirectory;
        const std::weak_ptr<Records> weak = records_;
        const AllowedFolders allowed = lock_down.allowed_folders;
        remote_->set_json_source("/api/changes", [weak, folders, allowed] {
            const auto records = weak.lock();
            return records ? records->last_changes_json(folders, allowed)
                           : QByteArray("{\"changes\":[]}");
        });
    }
    // Without a configured address the remote still listens on every
    // interface; the operator is told the addresses to use.
    QString address = settings.ip_address;
    if (address.isEmpty()) {
        const QStringList addresses = local_ipv4_addresses();
        address = addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first();
        print(QStringLiteral("Web remote addresses: %1")
                  .arg(addresses.isEmpty() ? address : addresses.join(", ")));
    }
    if (!remote_->start(address, settings.ip_port))
        return false;
    // The folder is set only after the remote is listening.
    remote_->set_folder(remote_host_->folder_for_remote());
    print(QStringLiteral("Web remote listening on %1 port %2%3")
              .arg(lock_down.remote_bind.isEmpty() ? QStringLiteral("every interface")
                                                   : lock_down.remote_bind)
              .arg(remote_->port())
              .arg(lock_down.remote_token.isEmpty() ? QString()
                                                    : QStringLiteral(", access token required")));
    const bool every_interface =
        lock_down.remote_bind.isEmpty() || lock_down.remote_bind == QStringLiteral("0.0.0.0");
    print(QStringLiteral("Dashboard: http://%1:%2/dashboard")
              .arg(every_interface ? address : lock_down.remote_bind)
              .arg(remote_->port()));
    return true;
}

void ServerCore::stop()
{
    // Automation goes first, so no request reaches a closing engine.
    automation_.reset();
    if (remote_)
        remote_->stop();
    remote_.reset();
    remote_host_.reset();
    // A program still coming in when the server stops is kept.
    if (engine_ && receiving_) {
        for (int i = 0; i < engine_->machine_count(); ++i)
            receiving_->keep_unfinished_program(engine_->machine(i));
    }
    engine_.reset();
    receiving_.reset();
    mazatrol_.reset();
    scripting_.reset();
    // After the engine: the transfers its stop cut off are on record too,
    // and on the message bus, which says "offline" last.
    records_.reset();
    // MQTT goes last, after the records have logged the transfers that the engine's stop cut off.
    mqtt_.reset();
}

} // namespace dnc
