// What both front-ends serve once their workspace exists: the transfer
// engine with receiving, auto-serve and drip feed installed, every
// machine's settings loaded from DNC.ini, every port opened, and the web
// remote when "Remote" is on. The desktop window and the headless server
// each own one ServerCore and differ only in their workspace and in what
// the web remote asks of the front-end (its RemoteHost).
//
// Every service of the server that plugs into the engine (scripts, the
// Mazatrol exchange, automation) is installed here, once, so that both
// front-ends offer it. Binary and direct text transfer need no installing:
// they belong to every machine of the engine like its sender.
//
// Threads: UI thread.
#pragma once

#include "engine/transfer_record.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace dnc
{

class AutomationHost;
struct GlobalSettings;
class AutomationService;
class BackPlotBridge;
class Engine;
class EngineRemoteHost;
class FileList;
class IniFile;
class Machine;
class MazatrolTransfers;
class MqttPublisher;
class Receiving;
class Records;
class RemoteServer;
class Scripting;
class Workspace;
struct MachineSettingsRecord;

// How the machines are served. Multi-machine: one record, port and sender
// per machine, all ports opened at start. Single-machine: one record (index
// 0) that serves whichever machine the operator selects; its port is opened
// by the front-end when it applies the selected machine.
enum class MachineMode { Multi, Single };

struct ServerCoreOptions {
    // The user-data folder (DNC.ini, log.nc, notfound.nc).
    QString user_data_folder;
    // The folder the front-end's file list shows (any thread); empty or
    // unset: the user-data folder.
    std::function<QString()> file_list_folder;
    // A line for the operator that is not a machine's note (the remote's
    // addresses, "Web remote listening on ..."). Unset: dropped.
    std::function<void(const QString &)> print;
    // A problem that must be seen (a translation file that cannot be read,
    // a remote that cannot listen). Unset: dropped.
    std::function<void(const QString &)> print_error;
    // The web remote's view of the front-end; the remote stays off without
    // it.
    std::function<std::unique_ptr<EngineRemoteHost>(Engine &)> make_remote_host;
    // What automation asks of the front-end. Unset: no automation and no
    // back-plot bridge.
    std::function<std::unique_ptr<AutomationHost>(Engine &)> make_automation_host;
    // The file list that scripts walk (the window's). Unset: scripts get a
    // list of their machine's read folder.
    std::shared_ptr<FileList> script_file_list;
    // Who the transfer journal names for what nobody else started: the
    // operator at the window, or (headless) the server itself.
    TransferOrigin::Kind front_end_origin = TransferOrigin::Window;
};

class ServerCore
{
public:
    ServerCore(Workspace &workspace, ServerCoreOptions options);
    ServerCore(const ServerCore &) = delete;
    ServerCore &operator=(const ServerCore &) = delete;
    // Stops in order (see stop()).
    ~ServerCore();

    // Creates the engine for `machines` (in machine order), installs the
    // services (receiving, auto-serve, drip feed, Mazatrol transfers), loads
    // every machine's settings from `ini`, opens every port (auto-serve
    // machines wait for their control's requests), starts the web remote
    // when "Remote" is on, and offers automation on the session bus. In
    // single-machine mode the engine has one machine, loaded from the
    // settings of machines[current], and no port is opened.
    void start(const IniFile &ini, const QStringList &machines, int current,
               MachineMode mode = MachineMode::Multi);

    // Automation and the web remote first, so that no request reaches a
    // closing engine; then every transfer ends and every port closes.
    void stop();

    // Null before start() and after stop().
    Engine *engine() const { return engine_.get(); }
    Receiving *receiving() const { return receiving_.get(); }
    // Mazatrol machines: showing a program file, the file style setting.
    MazatrolTransfers *mazatrol() const { return mazatrol_.get(); }
    Scripting *scripting() const { return scripting_.get(); }
    RemoteServer *remote() const { return remote_.get(); }
    AutomationService *automation() const { return automation_.get(); }
    // The transfer journal and the program history.
    Records *records() const { return records_.get(); }
    // The machines' state on the plant's message bus; null without
    // MqttBroker.
    MqttPublisher *mqtt() const { return mqtt_.get(); }
    // The back-plot program's bridge (the window's "Veltrik" menu, "/I").
    BackPlotBridge *back_plot() const;
    const QString &user_data_folder() const { return options_.user_data_folder; }

    // Multi-machine mode: machine `name` joins at the end of the machine
    // list with its settings from `ini` and its port opened (left closed
    // with "Duplicate Port" when another machine has the same port), while
    // every other machine goes on. The port map is read again from `ini`.
    // Null before start() or in single-machine mode.
    Machine *add_machine(const IniFile &ini, const QString &name);

    // Reads machine `name`'s section of `ini` into `record` with the
    // server's rules (strip characters translated, the translation file of
    // tape code "Other" loaded, problems reported through print_error).
    void load_settings(const IniFile &ini, const QString &name, MachineSettingsRecord &record);

    // The web remote on (with the address and port of DNC.ini's "Remote"
    // settings) or off; used at start and when the operator changes the
    // setting. True when it is listening (or was asked to stop).
    bool set_remote(const IniFile &ini, bool on);

private:
    void print(const QString &text) const;
    // The MQTT publisher when MqttBroker is set.
    void start_mqtt(const GlobalSettings &global);
    void print_error(const QString &text) const;

    Workspace &workspace_;
    ServerCoreOptions options_;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<Receiving> receiving_;
    std::shared_ptr<MazatrolTransfers> mazatrol_;
    std::shared_ptr<Scripting> scripting_;
    std::shared_ptr<Records> records_;
    std::shared_ptr<MqttPublisher> mqtt_;
    std::unique_ptr<EngineRemoteHost> remote_host_;
    std::unique_ptr<RemoteServer> remote_;
    std::unique_ptr<AutomationService> automation_;
};

} // namespace dnc
