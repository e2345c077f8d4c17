/*
 * Runs the server start sequence: parse the program's own options and answer errors, help and
 * version, raise the open-file limit, settle the data folder, then, unless DNC.ini allows several
 * instances, claim the single instance or hand the file to the running one. What remains of the
 * command line then drives either the desktop window or a HeadlessServer over a HeadlessWorkspace,
 * with the instance channel wired to whichever runs and SIGINT/SIGTERM mapped to an orderly stop
 * with exit status 0.
 */
#include "app/server_start.h"

#include "app/command_line.h"
#include "app/headless_server.h"
#include "app/headless_workspace.h"
#include "app/install_paths.h"
#include "app/single_instance.h"
#include "app/stop_signals.h"
#include "config/global_settings.h"
#include "config/ini_file.h"
#include "ui/main_window.h"
#include "ui/window_automation.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace dnc
{

namespace
{

// Appends no newline, so each message carries its own "\n".
void print_to(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Every open line holds its device and a wake-up descriptor, and a shop
// with hundreds of machines passes the usual soft limit of 1024 open files:
// take what the system allows this process, up to plenty for thousands.
void raise_open_file_limit()
{
    constexpr rlim_t kEnough = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kEnough) {
        // Raises only the soft limit, capped by the hard one: a hard limit of 4096 gives 4096. A
        // failing setrlimit is ignored and the old limit stays.
        limit.rlim_cur = std::min(limit.rlim_max, kEnough);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool has_display()
{
    // Any one of the three variables being non-empty counts as a display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The desktop window, fed by the instance channel; SIGINT and SIGTERM close
// it without questions, as a service stop.
int run_window(QApplication &app, const QString &data_folder, const CommandLine &command_line,
               InstanceServer *channel)
{
    WindowStartOptions options;
    options.user_data_folder = data_folder;
    options.machine_name = command_line.machine_name;
    options.file = command_line.file;
    options.start_minimised = command_line.start_minimised;
    options.start_maximised = command_line.start_maximised;
    // The window lives on this frame for the whole of app.exec(), so the lambdas capturing &window
    // stay valid while the loop runs.
    MainWindow window(options);
    if (channel)
        attach_window_to_channel(*channel, window);
    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &window, [&window] {
        window.shut_down();
        QCoreApplication::exit(0);
    });
    window.start();
    install_back_plot_menu(window);
    // "/I": the program open in the back-plot program for the current
    // machine, as the menu item would load it.
    if (command_line.load_from_backplot) {
        if (QAction *load = window.action(QStringLiteral("actionLoadFromBackPlot")))
            load->trigger();
    }
    window.show();
    return app.exec();
}

} // namespace

void attach_window_to_channel(InstanceServer &channel, MainWindow &window)
{
    // The channel keeps a reference to the window through this lambda, so the window must outlive
    // the channel's use of it.
    channel.set_machine_name_source([&window] { return window.current_machine_name(); });
    QObject::connect(&channel, &InstanceServer::file_to_open, &window,
                     &MainWindow::open_handed_over_file);
    QObject::connect(&channel, &InstanceServer::file_for_machine, &window,
                     &MainWindow::open_file_for_machine);
    QObject::connect(&channel, &InstanceServer::come_to_front, &window, &MainWindow::come_to_front);
}

// Works on raw argv, so it can run before any application object exists. *reason is set only for
// the no-display case; headless, help, version and option errors return false silently.
bool wants_window(int argc, char **argv, QString *reason)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const OwnOptions own = split_own_options(arguments);
    if (own.headless || own.help || own.version || !own.error.isEmpty())
        return false;
    if (!has_display()) {
        if (reason)
            *reason = QStringLiteral("no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM "
                                     "are not set); running headless");
        return false;
    }
    return true;
}

int run_server(QCoreApplication &app)
{
    QCoreApplication::setApplicationName(QStringLiteral("Norvex Server"));
    QCoreApplication::setApplicationVersion(version_string());

    // mid(1) drops the program name.
    const OwnOptions own = split_own_options(app.arguments().mid(1));
    if (!own.error.isEmpty()) {
        print_to(stderr, QStringLiteral("dncserver: %1\n\n%2").arg(own.error, usage_text()));
        return kExitUsage;
    }
    if (own.help) {
        print_to(stdout, usage_text());
        return 0;
    }
    if (own.version) {
        print_to(stdout, QStringLiteral("Norvex Server %1\n").arg(version_string()));
        return 0;
    }

    raise_open_file_limit();
    QString created;
    const QString data_folder = determine_user_data_folder(own.data_dir, &created);
    if (!created.isEmpty())
        print_to(stderr, QStringLiteral("dncserver: created the data folder %1 for DNC.ini and the "
                                        "saved-files log\n")
                             .arg(created));
    // An explicit --data-dir must already exist, since determine_user_data_folder() does not
    // create it.
    if (!own.data_dir.isEmpty() && !QFileInfo(data_folder).isDir()) {
        print_to(stderr,
                 QStringLiteral("dncserver: the data folder %1 does not exist\n").arg(data_folder));
        return kExitUsage;
    }

    // Only one server per user session unless DNC.ini allows more. A second
    // start hands its file to the running server and ends.
    std::optional<SingleInstance> instance;
    // DNC.ini from the chosen data folder is read here only for multi_instance; when it is set,
    // `instance` stays empty and no channel is wired below.
    if (!load_global_settings(IniFile(dnc_ini_path(data_folder))).multi_instance) {
        instance.emplace(runtime_folder());
        // The first remaining argument, or an empty string, is what a second start hands over.
        const InstanceOutcome outcome = instance->claim_or_hand_over(own.remaining.value(0));
        if (!outcome.message.isEmpty())
            print_to(stderr, QStringLiteral("dncserver: %1\n").arg(outcome.message));
        if (outcome.role == InstanceRole::HandedOver)
            return 0;
        if (outcome.role == InstanceRole::HandOverFailed)
            return kExitFailure;
    }

    const CommandLine command_line = parse_command_line(
        own.remaining, [](const QString &path) { return QFileInfo::exists(path); });
    // The kind of application object decides: a QApplication gets the window, anything else runs
    // headless.
    if (auto *gui = qobject_cast<QApplication *>(&app))
        return run_window(*gui, data_folder, command_line, instance ? instance->server() : nullptr);

    // Declared before the server so that it is destroyed after it.
    HeadlessWorkspace workspace;
    HeadlessServer server(data_folder, command_line, &workspace);
    if (InstanceServer *channel = instance ? instance->server() : nullptr) {
        channel->set_machine_name_source([&server] { return server.current_machine_name(); });
        QObject::connect(channel, &InstanceServer::file_to_open, &server,
                         &HeadlessServer::open_handed_over_file);
        QObject::connect(channel, &InstanceServer::file_for_machine, &server,
                         &HeadlessServer::open_file_for_machine);
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &server, [&server] {
        server.stop();
        QCoreApplication::exit(0);
    });

    // start() runs to its end before the event loop begins.
    server.start();
    return app.exec();
}

} // namespace dnc
