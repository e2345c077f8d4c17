// The library's routines around the transfer: the line a line script works
// on, the machine's flags and names, the frame's actions (Send again,
// Stop, Reset, finished sending), the serial line, the multi-file send,
// notes and waiting.
#include "comm/port_session.h"
#include "comm/tape_code.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/requests.h"
#include "engine/send_engine.h"
#include "scripting/library_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

namespace dnc::lib
{

namespace
{

constexpr std::uint8_t kDc1 = 17;
constexpr std::uint8_t kDc3 = 19;

// Punch waits this long between the Reset and the new Send, so that the
// machine sees the end of the old send first.
constexpr int kPunchRestartMs = 500;

bool script_on_ui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Waits `ms` milliseconds, ending early when the script is halted. On the
// UI thread the window goes on handling its events meanwhile.
void pause(lua_State *L, int ms)
{
    using Clock = std::chrono::steady_clock;
    ScriptEngine &engine = ScriptEngine::of(L);
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    const bool ui = script_on_ui_thread();
    while (Clock::now() < until) {
        engine.check_halt(L);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10));
        if (ui)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(slice.count()));
        std::this_thread::sleep_for(ui ? std::chrono::milliseconds(1) : slice);
    }
    engine.check_halt(L);
}

// The frame's Send, later on the UI thread (after the script that asked
// for it has returned to the event loop), unless the machine is going away
// or another action came in between.
void send_later(Machine &machine, int delay_ms)
{
    const unsigned action = machine.next_action();
    QTimer::singleShot(delay_ms, &machine, [&machine, action] {
        const OriginScope script(TransferOrigin{TransferOrigin::Script, {}});
        if (!machine.closing() && machine.action_current(action))
            frame_send(machine);
    });
}

void write_character(lua_State *L, std::uint8_t character)
{
    Machine &m = machine(L);
    m.port().write_byte(character, &ScriptEngine::of(L).halt_flag());
}

} // namespace

int GetIOLine(lua_State *L)
{
    return push_text(L, machine(L).record().global_basic_line);
}

int SetIOLine(lua_State *L)
{
    machine(L).record().global_basic_line = text_arg(L, 1);
    return 0;
}

int IsFirstLine(lua_State *L)
{
    return push_bool(L, machine(L).record().is_first_line);
}

int IsLastLine(lua_State *L)
{
    return push_bool(L, machine(L).record().is_last_line);
}

int GetMachineName(lua_State *L)
{
    QString name;
    on_ui(L, [&] { name = machine(L).record().global_machinename; });
    return push_text(L, name);
}

int Stop(lua_State *L)
{
    const QString text = text_arg(L, 1);
    bool abort = false;
    on_ui(L, [&] { abort = workspace(L).ask_abort(machine_index(L), text); });
    machine(L).record().abort2 = true;
    if (abort)
        ScriptEngine::of(L).halt_own_run();
    ScriptEngine::of(L).check_halt(L);
    return 0;
}

int ScriptReset(lua_State *L)
{
    ScriptEngine::of(L).halt_own_run();
    scripts(L).close_file();
    ScriptEngine::raise_halt(L);
}

int Punch(lua_State *L)
{
    on_ui(L, [&] {
        const OriginScope script(TransferOrigin{TransferOrigin::Script, {}});
        Machine &m = machine(L);
        MachineSettingsRecord &r = m.record();
        r.abort2 = true;
        r.RepeatSend = true;
        m.sender().stop_worker();
        m.sender().finished_sending();
        // Reset halts this very script; the Send that follows keeps the
        // output-line script that is loaded.
        frame_reset(m);
        r.global_skip_script_load = true;
        send_later(m, kPunchRestartMs);
    });
    return 0;
}

int PunchManRead(lua_State *L)
{
    text_arg(L, 1);
    return 0;
}

int PunchLeader(lua_State *L)
{
    int_arg(L, 1);
    return 0;
}

int Wait(lua_State *L)
{
    pause(L, int_arg(L, 1));
    return 0;
}

int Output(lua_State *L)
{
    const QString text = text_arg(L, 1);
    machine(L).port().write_text(text, &ScriptEngine::of(L).halt_flag());
    return 0;
}

int Cancel(lua_State *L)
{
    on_ui(L, [&] { frame_stop(machine(L)); });
    return 0;
}

int SendXon(lua_State *L)
{
    write_character(L, kDc1);
    return 0;
}

int SendXoff(lua_State *L)
{
    write_character(L, kDc3);
    return 0;
}

int TriggerAutoSave(lua_State *L)
{
    const QString name = text_arg(L, 1);
    on_ui(L, [&] {
        Machine &m = machine(L);
        MachineSettingsRecord &r = m.record();
        r.trigger_autosave_flag = true;
        r.set_filename(name);
        display_filename(m, name);
        if (r.auto_dnc_flag)
            r.auto_receive_flag = true;
    });
    return 0;
}

int Note(lua_State *L)
{
    machine(L).note(text_arg(L, 1));
    return 0;
}

int SendFile(lua_State *L)
{
    const QString name = text_arg(L, 1);
    if (name.isEmpty())
        return push_bool(L, false);
    // The name is completed with the current machine's settings.
    QString path;
    on_ui(L, [&] {
        Engine &engine = machine(L).engine();
        const MachineSettingsRecord &current = engine.machine(engine.current_machine()).record();
        path = name;
        if (!current.DefaultExtension.isEmpty() &&
            !current.DefaultExtension.contains(QLatin1Char('*')) &&
            QFileInfo(path).suffix().isEmpty())
            path += current.DefaultExtension;
        if (!path.contains(QLatin1Char('/')) && !current.DefaultSaveDirectory.isEmpty())
            path = join_folder(current.DefaultSaveDirectory, path);
    });
    path = scripts(L).scripting().script_path(path);
    QStringList lines;
    QString error;
    if (!read_program_file(path, &lines, &error)) {
        int answer = AnswerNone;
        on_ui(L, [&] {
            answer =
                machine(L).show_message(QStringLiteral("Cant Open file:"), path, MessageOkCancel);
        });
        if (answer == AnswerCancel)
            machine(L).record().abort2 = true;
        return push_bool(L, false);
    }
    // The line's event thread goes on reading the machine's XON and XOFF
    // while the file goes out; the UI thread waits for the last line.
    scripts(L).send_lines(std::move(lines), script_on_ui_thread());
    ScriptEngine::of(L).check_halt(L);
    return push_bool(L, true);
}

int DNCSetting(lua_State *L)
{
    const int item = int_arg(L, 1);
    const int value = int_arg(L, 2);
    if (value != 0 && value != 1)
        return 0;
    on_ui(L, [&] {
        MachineSettingsRecord &r = machine(L).record();
        switch (item) {
        case 1:
            r.StripBlankLines = value == 1;
            break;
        case 2:
            r.SelectStart = value == 1;
            break;
        case 3:
            r.RepeatSend = value == 1;
            break;
        default:
            break;
        }
    });
    return 0;
}

int PunchMulti(lua_State *L)
{
    Scripting &scripting = scripts(L).scripting();
    std::optional<QStringList> files = scripting.multi_files();
    if (files && files->isEmpty()) {
        scripting.set_multi_files(std::nullopt);
        return 0;
    }
    if (!files) {
        QStringList selected;
        on_ui(L, [&] { selected = scripting.file_list(machine(L)).selected_paths(); });
        if (selected.isEmpty())
            return 0;
        scripting.set_multi_files(selected);
        files = selected;
    }
    on_ui(L, [&] {
        Machine &m = machine(L);
        MachineSettingsRecord &r = m.record();
        r.global_script_file_flag = true;
        r.WaitForSignalChecked = true;
        r.global_script_file_counter = int(files->size());
        const QString last = files->last();
        load_editor_file(m, last);
        r.set_filename(last);
        display_filename(m, last);
        send_later(m, 0);
    });
    return 0;
}

int AddMultiFile(lua_State *L)
{
    scripts(L).scripting().add_multi_file(text_arg(L, 1));
    return 0;
}

int AddBatchFile(lua_State *L)
{
    const QString path = scripts(L).scripting().script_path(text_arg(L, 1));
    QStringList lines;
    QString error;
    if (!QFileInfo::exists(path) || !read_program_file(path, &lines, &error))
        return 0;
    for (const QString &line : lines)
        scripts(L).scripting().add_multi_file(line);
    return 0;
}

int FinishedSending(lua_State *L)
{
    on_ui(L, [&] { machine(L).sender().finished_sending(); });
    return 0;
}

int ResetButton(lua_State *L)
{
    on_ui(L, [&] {
        const OriginScope script(TransferOrigin{TransferOrigin::Script, {}});
        frame_reset(machine(L));
    });
    return 0;
}

int ProcessMessages(lua_State *L)
{
    if (script_on_ui_thread())
        QCoreApplication::processEvents();
    ScriptEngine::of(L).check_halt(L);
    return 0;
}

} // namespace dnc::lib
