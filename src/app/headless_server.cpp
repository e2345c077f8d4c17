/*
 * The headless DNC server is started and stopped here. start() reads DNC.ini, writes a default
 * machine when it has none, fills the workspace's machine list and picks the current machine, then
 * builds and starts a ServerCore whose remote and automation hosts are built over the same
 * workspace. Messages go to the workspace's print or print_error. Selecting a machine always sets
 * the workspace, and the engine too once the core exists. After stop(), engine() is null and the
 * file-loading helpers do nothing.
 */
#include "app/headless_server.h"

#include "app/headless_automation.h"
#include "app/headless_remote.h"
#include "app/install_paths.h"
#include "automation/back_plot_bridge.h"
#include "config/global_settings.h"
#include "config/ini_file.h"
#include "config/machine_list.h"
#include "config/settings_io.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "server/server_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace dnc
{

HeadlessServer::HeadlessServer(QString user_data_folder, CommandLine command_line,
                               HeadlessWorkspace *workspace, QObject *parent)
    : QObject(parent), user_data_folder_(std::move(user_data_folder)),
      command_line_(std::move(command_line)), workspace_(workspace)
{
}

HeadlessServer::~HeadlessServer() = default;

QString HeadlessServer::ini_path() const
{
    return dnc_ini_path(user_data_folder_);
}

void HeadlessServer::start()
{
    // A missing or unreadable file is only reported; start goes on, and the step below tries to
    // write a default machine into it.
    const QString path = ini_path();
    IniFile ini(path);
    if (!ini.file_exists())
        workspace_->print_error(QStringLiteral("Can't Find INI file\n") + path);
    else if (!ini.read_error().isEmpty())
        workspace_->print_error(QStringLiteral("Cannot read %1: %2").arg(path, ini.read_error()));

    if (!has_machine_sections(ini)) {
        QString error;
        // Re-read after a successful write so the new machine section is in `ini`; on failure the
        // server goes on with what it read.
        if (ensure_default_machine(path, &error))
            ini = IniFile(path);
        else
            workspace_->print_error(QStringLiteral("Cannot write %1: %2").arg(path, error));
    }
    const GlobalSettings global = load_global_settings(ini);
    const QStringList machines = reload_machine_list(ini);
    workspace_->set_machines(machines);

    workspace_->print(QStringLiteral("Norvex Server %1, user-data folder %2")
                          .arg(version_string(), user_data_folder_));
    for (qsizetype i = 0; i < machines.size(); ++i)
        workspace_->print(QStringLiteral("Machine %1 = %2").arg(i + 1).arg(machines.at(i)));

    // An empty or "0" last machine keeps machine 0, and an unknown name also gives 0 through
    // qMax(-1, 0). A command-line name overrides it only when found.
    int current = 0;
    if (!global.last_machine.isEmpty() && global.last_machine != QLatin1String("0"))
        current = qMax(find_machine(global.last_machine), 0);
    if (!command_line_.machine_name.isEmpty()) {
        const int named = find_machine(command_line_.machine_name);
        if (named >= 0)
            current = named;
        else
            workspace_->print_error(QStringLiteral("Machine \"%1\" is not in %2")
                                        .arg(command_line_.machine_name, path));
    }
    // core_ does not exist yet, so only the workspace is set here; core_->start receives `current`
    // for the engine.
    select_machine(current);

    ServerCoreOptions options;
    options.user_data_folder = user_data_folder_;
    options.print = [this](const QString &text) { workspace_->print(text); };
    options.print_error = [this](const QString &text) { workspace_->print_error(text); };
    options.front_end_origin = TransferOrigin::Server;
    options.make_remote_host = [this](Engine &engine) -> std::unique_ptr<EngineRemoteHost> {
        return std::make_unique<HeadlessRemoteHost>(engine, *workspace_, user_data_folder_);
    };
    // core_ is read when this factory runs, so the host can be built only once core_ holds the new
    // ServerCore; its callbacks route back through select_machine and stop_and_exit.
    options.make_automation_host = [this](Engine &engine) -> std::unique_ptr<AutomationHost> {
        return std::make_unique<HeadlessAutomationHost>(
            engine, *core_->receiving(), *workspace_,
            [this](int machine) { select_machine(machine); }, [this] { stop_and_exit(); });
    };
    core_ = std::make_unique<ServerCore>(*workspace_, std::move(options));
    core_->start(ini, machines, current);

    // "/I": the program open in the back-plot program becomes the current
    // machine's, before the command line's file goes to the first machine.
    if (command_line_.load_from_backplot && core_->back_plot()) {
        if (Machine *machine = current_engine_machine())
            core_->back_plot()->load_from_veltrik(*machine);
    }
    if (!command_line_.file.isEmpty())
        load_editor_file(0, command_line_.file);
}

void HeadlessServer::stop()
{
    if (core_)
        core_->stop();
    // reset also runs when core_ is already null, so a second stop() only prints the message
    // again.
    core_.reset();
    workspace_->print(QStringLiteral("Server stopped"));
}

void HeadlessServer::stop_and_exit()
{
    stop();
    // The server is fully stopped before the event loop is told to end with status 0.
    QCoreApplication::exit(0);
}

Engine *HeadlessServer::engine() const
{
    return core_ ? core_->engine() : nullptr;
}

QString HeadlessServer::current_machine_name() const
{
    return workspace_->machine_name(workspace_->current_machine());
}

int HeadlessServer::find_machine(const QString &name) const
{
    const QStringList machines = workspace_->machine_names();
    for (qsizetype i = 0; i < machines.size(); ++i) {
        // Case-insensitive, so "mill" finds "MILL"; the first match wins, and -1 means none.
        if (machines.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void HeadlessServer::select_machine(int machine)
{
    workspace_->set_current_machine(machine);
    if (Engine *served = engine())
        served->set_current_machine(machine);
}

Machine *HeadlessServer::current_engine_machine() const
{
    Engine *served = engine();
    return served ? served->find_machine(workspace_->current_machine()) : nullptr;
}

bool HeadlessServer::load_editor_file(int machine, const QString &path)
{
    Engine *served = engine();
    Machine *target = served ? served->find_machine(machine) : nullptr;
    return target && dnc::load_editor_file(*target, path);
}

void HeadlessServer::open_handed_over_file(const QString &path)
{
    Machine *machine = current_engine_machine();
    if (!machine)
        return;
    // The current machine's editor is cleared before loading; the note is added only when the load
    // succeeds.
    frame_clear(*machine, true);
    if (dnc::load_editor_file(*machine, path))
        machine->note(QStringLiteral("File Loaded"));
}

// The file goes into whichever machine is current at the call, and only then is the named machine
// selected; an empty name keeps the current machine silently, while an unknown one is reported.
void HeadlessServer::open_file_for_machine(const QString &path, const QString &machine_name)
{
    Machine *machine = current_engine_machine();
    if (!machine)
        return;
    frame_clear(*machine, true);
    dnc::load_editor_file(*machine, path);
    const int named = find_machine(machine_name);
    if (named >= 0)
        select_machine(named);
    else if (!machine_name.isEmpty())
        workspace_->print_error(
            QStringLiteral("Machine \"%1\" is not in %2").arg(machine_name, ini_path()));
}

} // namespace dnc
