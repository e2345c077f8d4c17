/*
 * Gives each machine its own script engine, print buffer, script file and SendFile thread, and
 * connects the engine's hooks for Send, Receive, each line in and out, Reset, the next queued file
 * and machine close to them. Scripting keeps one MachineScripts per Machine, made on first use and
 * dropped when the Machine is destroyed; the multi-file list, the file list and the spreadsheet
 * link are shared by all machines. A button hook loads and runs the button script, then loads the
 * line script, which the line hooks run once per line with the line held in global_basic_line.
 * SendFile lines go to a queue that a worker thread punches out one at a time.
 */
#include "scripting/scripting.h"

#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/requests.h"
#include "engine/send_engine.h"
#include "scripting/script_library.h"
#include "scripting/spreadsheet_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <system_error>

namespace dnc
{

namespace
{

// The title of every script dialog and note this file raises.
const QString kScriptError = QStringLiteral("Script Error");

// Between two files of a multi-file send: how often the line's output
// buffer is looked at, how long the last bytes get to leave the line's
// hardware after the buffer is empty, and how long a buffer that does not
// empty is waited for.
constexpr int kDrainCheckMs = 10;
constexpr int kDrainSettleMs = 100;
// With checks every 10 ms, a buffer that never empties is looked at about 6000 times before the
// next file is sent anyway.
constexpr auto kDrainLimit = std::chrono::seconds(60);

// False when no QCoreApplication exists, so send_lines then never pumps events.
bool on_ui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Any kind other than the three listed, ScriptReceiveButton included, gets the receive-button
// script.
const QString &script_field(const MachineSettingsRecord &r, int kind)
{
    switch (kind) {
    case ScriptInputLine:
        return r.ReceiveLineScript;
    case ScriptOutputLine:
        return r.SendLineScript;
    case ScriptSendButton:
        return r.SendButtonScript;
    default:
        return r.ReceiveButtonScript;
    }
}

} // namespace

// ================================================================ MachineScripts

MachineScripts::MachineScripts(Machine &machine, Scripting &scripting)
    : machine_(machine), scripting_(scripting), engine_(install_script_library, this)
{
}

// The sender thread captures this object, so it is joined before the members it reads are
// destroyed.
MachineScripts::~MachineScripts()
{
    stop_file_sender();
    close_file();
}

// Relative names resolve against the user data folder; see Scripting::script_path.
QString MachineScripts::script_file(const QString &configured) const
{
    return scripting_.script_path(configured);
}

// Every compiled flag is cleared first, so afterwards only the kind just loaded can count as
// compiled, and an empty name or a failed load leaves none set.
void MachineScripts::load_script(int kind)
{
    MachineSettingsRecord &r = machine_.record();
    for (auto &flag : r.compiled)
        flag = false;
    clear_print();
    reset_script_globals();
    const QString configured = script_field(r, kind);
    if (configured.isEmpty())
        return;
    QString error;
    if (engine_.load(script_file(configured), &error)) {
        r.compiled[std::size_t(kind)] = true;
        return;
    }
    // The error text follows " -" directly; only the receive-button message writes "load" in lower
    // case.
    const QString body = (kind == ScriptReceiveButton ? QStringLiteral("Cannot load ")
                                                      : QStringLiteral("Cannot Load ")) +
                         configured + QStringLiteral(" -") + error;
    machine_.show_message(kScriptError, body, MessageAlwaysDialog);
}

// True only for Done; a Failed run is reported, and any other outcome (a halt) returns false
// without a message.
bool MachineScripts::run_script()
{
    QString error;
    const ScriptEngine::Outcome outcome = engine_.run(&error);
    if (outcome == ScriptEngine::Outcome::Failed)
        report_error(error);
    return outcome == ScriptEngine::Outcome::Done;
}

void MachineScripts::report_error(const QString &error)
{
    machine_.note(kScriptError);
    // The queued lambda captures the Machine and a copy of the text, not this object.
    Machine &m = machine_;
    // The message never holds up the thread that ran the script (a line's
    // event thread must go on reading).
    m.run_on_ui([&m, error] { m.show_message(kScriptError, error, MessageAlwaysDialog); });
}

bool MachineScripts::refuse_start()
{
    // A machine going away starts nothing; a Send or Receive asked for
    // from inside its own running script waits for the operator.
    if (!engine_.closing())
        report_error(QStringLiteral("%1: the machine's script is still running")
                         .arg(machine_.record().global_machinename));
    // Always false, so a hook can return it directly as its result.
    return false;
}

void MachineScripts::line_script_failed(ScriptEngine::Outcome outcome, const QString &error,
                                        bool receiving)
{
    // A halt came from Reset, machine removal or the script's own Stop:
    // whoever halted it looks after the transfer.
    if (outcome != ScriptEngine::Outcome::Failed)
        return;
    report_error(error);
    MachineSettingsRecord &r = machine_.record();
    // Setting abort2 ends the transfer; for a receive, the frame is also cleared on the UI thread
    // under a Script origin.
    r.abort2 = true;
    if (receiving) {
        Machine &m = machine_;
        m.run_on_ui([&m] {
            const OriginScope script(TransferOrigin{TransferOrigin::Script, {}});
            frame_clear(m, false);
        });
    }
}

// ---------------------------------------------------------------- print buffer

void MachineScripts::print(const QString &line)
{
    // Lines can be added from a line's event thread while the UI reads them, so every access takes
    // the lock and print_buffer hands back a copy.
    std::lock_guard lock(print_mutex_);
    print_buffer_.append(line);
}

QStringList MachineScripts::print_buffer() const
{
    std::lock_guard lock(print_mutex_);
    return QStringList(print_buffer_.cbegin(), print_buffer_.cend());
}

void MachineScripts::clear_print()
{
    std::lock_guard lock(print_mutex_);
    print_buffer_.clear();
}

// ---------------------------------------------------------------- script file

bool MachineScripts::create_file(const QString &path, QString *error)
{
    // Any open file is closed first, so a machine has at most one script file; Truncate empties an
    // existing one.
    std::lock_guard lock(file_mutex_);
    if (file_.isOpen())
        file_.close();
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    *error = file_.errorString();
    return false;
}

bool MachineScripts::open_file(const QString &path, QString *error)
{
    std::lock_guard lock(file_mutex_);
    if (file_.isOpen())
        file_.close();
    file_.setFileName(path);
    // Opened read-only, so write_file then fails with the "no script file is open for writing"
    // error.
    if (file_.open(QIODevice::ReadOnly))
        return true;
    *error = file_.errorString();
    return false;
}

bool MachineScripts::write_file(const QString &text, QString *error)
{
    std::lock_guard lock(file_mutex_);
    if (!file_.isOpen() || !file_.isWritable()) {
        *error = QStringLiteral("no script file is open for writing (CreateFile opens one)");
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush counts as an error; the flush after each write puts the text
    // on disk even if the script never closes the file.
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}

void MachineScripts::close_file()
{
    std::lock_guard lock(file_mutex_);
    if (file_.isOpen())
        file_.close();
}

// ---------------------------------------------------------------- SendFile

void MachineScripts::send_lines(QStringList lines, bool wait)
{
    // Jobs are numbered from 1 by jobs_queued_, and jobs_done_ counts finished or dropped jobs, so
    // job n is over once jobs_done_ reaches n; 0 means nothing was queued.
    quint64 job = 0;
    QString no_thread;
    {
        std::lock_guard lock(sender_mutex_);
        if (sender_stop_)
            return;
        // The thread starts on the first SendFile and is reused; once sender_stop_ is set nothing
        // more is queued.
        if (!sender_thread_.joinable()) {
            try {
                sender_thread_ = std::thread([this] { file_sender_body(); });
            } catch (const std::system_error &e) {
                no_thread = QString::fromLocal8Bit(e.code().message().c_str());
            }
        }
        if (no_thread.isEmpty()) {
            sender_jobs_.push_back(std::move(lines));
            job = ++jobs_queued_;
        }
    }
    if (!no_thread.isEmpty()) {
        // The system gives no thread (a task limit): the file is not sent,
        // and the script goes on.
        machine_.note(
            QStringLiteral("File Not Sent: the system gave no thread for it (%1)").arg(no_thread));
        return;
    }
    sender_cv_.notify_all();
    if (!wait)
        return;
    // Returns when the job is over, the sender has stopped or the script is halted; on the UI
    // thread it pumps events for up to 5 ms, then waits up to 2 ms for the worker.
    for (;;) {
        {
            std::lock_guard lock(sender_mutex_);
            if (jobs_done_ >= job || sender_stop_)
                return;
        }
        if (engine_.halt_requested())
            return;
        if (on_ui_thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::unique_lock lock(sender_mutex_);
        sender_cv_.wait_for(lock, std::chrono::milliseconds(2),
                            [&] { return jobs_done_ >= job || sender_stop_; });
    }
}

void MachineScripts::cancel_file_sends()
{
    std::lock_guard lock(sender_mutex_);
    // Dropped jobs count as done, which releases their waiters; the job being sent is counted by
    // the worker when it breaks off. Example: jobs 1 to 3 queued, job 1 sending, jobs_done_ 0:
    // this sets 2, the worker's break makes 3.
    jobs_done_ += sender_jobs_.size();
    sender_jobs_.clear();
    // The worker compares this generation before each line, so the file it is sending stops at the
    // next line.
    ++sender_generation_;
    sender_cv_.notify_all();
}

// Safe to call twice (machine close, then the destructor): the second join is skipped because the
// thread is no longer joinable.
void MachineScripts::stop_file_sender()
{
    {
        std::lock_guard lock(sender_mutex_);
        sender_stop_ = true;
        sender_jobs_.clear();
        ++sender_generation_;
    }
    sender_cv_.notify_all();
    if (sender_thread_.joinable())
        sender_thread_.join();
}

// Takes one job at a time together with the generation current when it was taken; a job cut short
// still counts as done.
void MachineScripts::file_sender_body()
{
    MachineSettingsRecord &r = machine_.record();
    for (;;) {
        QStringList lines;
        quint64 generation = 0;
        {
            std::unique_lock lock(sender_mutex_);
            sender_cv_.wait(lock, [&] { return sender_stop_ || !sender_jobs_.empty(); });
            if (sender_stop_)
                return;
            lines = std::move(sender_jobs_.front());
            sender_jobs_.pop_front();
            generation = sender_generation_;
        }
        for (const QString &line : lines) {
            {
                std::lock_guard lock(sender_mutex_);
                if (sender_stop_ || generation != sender_generation_)
                    break;
            }
            // The output-line script is passed by: the file goes out as it is.
            r.global_skip_basic_flag = true;
            // The skip flag is set only around each punched line, so lines sent by the engine
            // between them still pass through the output-line script.
            const int cancelled = machine_.sender().punch_line_main(line);
            r.global_skip_basic_flag = false;
            // A cancelled line (Stop, Reset) ends the file: the rest must
            // not go out once the flags are back to idle.
            if (cancelled)
                break;
        }
        {
            std::lock_guard lock(sender_mutex_);
            ++jobs_done_;
        }
        sender_cv_.notify_all();
    }
}

// ================================================================ Scripting

Scripting::Scripting(Engine &engine, ScriptingOptions options)
    : engine_(engine), options_(std::move(options)), file_list_(options_.file_list)
{
}

Scripting::~Scripting() = default;

std::shared_ptr<MachineScripts> Scripting::scripts(Machine &machine)
{
    std::lock_guard lock(machines_mutex_);
    // operator[] inserts an empty slot on first lookup, which is then filled.
    std::shared_ptr<MachineScripts> &slot = machines_[&machine];
    if (!slot) {
        slot = std::make_shared<MachineScripts>(machine, *this);
        // The machine's scripts go with it (its threads have ended by then).
        QObject::connect(&machine, &QObject::destroyed, [self = weak_from_this(), key = &machine] {
            if (const auto scripting = self.lock()) {
                // The entry is moved out under the lock and destroyed after it, so the
                // MachineScripts destructor, which joins the sender thread, never runs while
                // machines_mutex_ is held.
                std::shared_ptr<MachineScripts> gone;
                {
                    std::lock_guard guard(scripting->machines_mutex_);
                    const auto it = scripting->machines_.find(key);
                    if (it != scripting->machines_.end()) {
                        gone = std::move(it->second);
                        scripting->machines_.erase(it);
                    }
                }
            }
        });
    }
    return slot;
}

QString Scripting::script_path(const QString &name) const
{
    // An empty or absolute name comes back unchanged; "a.lua" becomes that name inside the user
    // data folder.
    if (name.isEmpty() || !QDir::isRelativePath(name))
        return name;
    return join_folder(options_.user_data_folder, name);
}

// ---------------------------------------------------------------- hooks

bool Scripting::send_button_scripts(Machine &machine)
{
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    MachineSettingsRecord &r = machine.record();
    s->reset_script_globals();
    // A new Send: a Reset before it no longer stops its scripts (a send
    // that Punch restarts keeps its loaded output-line script).
    ScriptEngine::Hold fresh(s->engine(), ScriptEngine::Hold::Fresh);
    // A Fresh hold fails while the machine's script is still running, for example when a script
    // starts its own Send.
    if (!fresh.held())
        return s->refuse_start();
    if (!r.SendButtonScript.isEmpty()) {
        s->load_script(ScriptSendButton);
        // A button script that fails to load lets the Send go on; one that loads but does not
        // finish Done stops it.
        if (r.compiled[ScriptSendButton] && !s->run_script())
            return false;
    }
    if (!r.SendLineScript.isEmpty() && !r.global_skip_script_load)
        s->load_script(ScriptOutputLine);
    return true;
}

bool Scripting::receive_button_scripts(Machine &machine)
{
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    MachineSettingsRecord &r = machine.record();
    s->reset_script_globals();
    ScriptEngine::Hold fresh(s->engine(), ScriptEngine::Hold::Fresh);
    if (!fresh.held())
        return s->refuse_start();
    if (!r.ReceiveButtonScript.isEmpty()) {
        s->load_script(ScriptReceiveButton);
        if (r.compiled[ScriptReceiveButton] && !s->run_script())
            return false;
    }
    if (!r.ReceiveLineScript.isEmpty())
        s->load_script(ScriptInputLine);
    return true;
}

void Scripting::input_line_script(Machine &machine, QString &line)
{
    MachineSettingsRecord &r = machine.record();
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    ScriptEngine::Hold hold(s->engine());
    // A busy engine leaves the line unchanged.
    if (!hold.held())
        return;
    r.global_basic_line = line;
    if (!r.compiled[ScriptInputLine])
        return;
    QString error;
    // Runs on the caller's thread; the script reads and may rewrite global_basic_line, which
    // replaces the line only on Done.
    const ScriptEngine::Outcome outcome = s->engine().run(&error);
    if (outcome == ScriptEngine::Outcome::Done) {
        line = r.global_basic_line;
        return;
    }
    s->line_script_failed(outcome, error, true);
}

void Scripting::output_line_script(Machine &machine, QString &line)
{
    MachineSettingsRecord &r = machine.record();
    // Without a loaded output-line script the line passes as it is, and
    // the send never waits for the UI thread.
    if (!r.compiled[ScriptOutputLine])
        return;
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    // Stays Closed if the hold is not taken, so the line passes unchanged and line_script_failed
    // returns at once.
    ScriptEngine::Outcome outcome = ScriptEngine::Outcome::Closed;
    QString error;
    QString result;
    machine.run_on_ui_blocking([&] {
        ScriptEngine::Hold hold(s->engine());
        if (!hold.held())
            return;
        r.global_basic_line = line;
        outcome = s->engine().run(&error);
        result = r.global_basic_line;
    });
    if (outcome == ScriptEngine::Outcome::Done) {
        line = result;
        return;
    }
    s->line_script_failed(outcome, error, false);
}

void Scripting::reset_scripts(Machine &machine)
{
    // Order: close the script file, clear the globals, halt the script, drop queued and running
    // SendFile jobs, forget the multi-file list.
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    s->close_file();
    s->reset_script_globals();
    s->halt_script();
    s->cancel_file_sends();
    set_multi_files(std::nullopt);
}

void Scripting::script_queue_next(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    // fetch_sub returns the old value, so counter is the new one. Example: 3 becomes 2 and sends
    // files->at(1), then 1 sends at(0), then 0 ends the run; files go out from the end of the list
    // forward.
    const int counter = r.global_script_file_counter.fetch_sub(1) - 1;
    const std::optional<QStringList> files = multi_files();
    if (counter > 0 && files && counter <= files->size()) {
        send_queued_file(machine, files->at(counter - 1),
                         std::chrono::steady_clock::now() + kDrainLimit);
        return;
    }
    // A counter of zero or past the list, or no list at all, ends the multi-file run.
    r.global_script_file_flag = false;
    set_multi_files(std::nullopt);
}

void Scripting::send_queued_file(Machine &machine, const QString &name,
                                 std::chrono::steady_clock::time_point give_up)
{
    // The Send of the next file clears the line's output buffer: the end of
    // the file before must have left it first. The machine waits for its
    // start signal anyway, so the pause costs nothing.
    QTimer::singleShot(kDrainCheckMs, &machine, [this, &machine, name, give_up] {
        MachineSettingsRecord &r = machine.record();
        if (machine.closing() || !r.global_script_file_flag)
            return;
        // Rechecked every 10 ms until the output buffer is empty or give_up passes, then 100 ms
        // more before the Send.
        if (machine.port().output_queue() > 0 && std::chrono::steady_clock::now() < give_up) {
            send_queued_file(machine, name, give_up);
            return;
        }
        QTimer::singleShot(kDrainSettleMs, &machine, [&machine, name] {
            MachineSettingsRecord &rec = machine.record();
            if (machine.closing() || !rec.global_script_file_flag)
                return;
            load_editor_file(machine, name);
            rec.set_filename(name);
            display_filename(machine, name);
            const OriginScope script(TransferOrigin{TransferOrigin::Script, {}});
            frame_send(machine);
        });
    });
}

void Scripting::machine_closing(Machine &machine)
{
    // Looks up without creating, so a machine that never used scripts costs nothing here.
    std::shared_ptr<MachineScripts> s;
    {
        std::lock_guard lock(machines_mutex_);
        const auto it = machines_.find(&machine);
        if (it == machines_.end())
            return;
        s = it->second;
    }
    // Closing the engine first keeps refuse_start silent and lets a running script see the close
    // before the flags stop its loops and the sender is joined.
    s->engine().close();
    MachineSettingsRecord &r = machine.record();
    r.abort2 = true;
    r.exit_loops_flag = true;
    s->stop_file_sender();
}

bool Scripting::run_utility_script(Machine &machine, const QString &path, QString *error)
{
    const std::shared_ptr<MachineScripts> s = scripts(machine);
    s->reset_script_globals();
    // Returns true once the script loads; errors from the run itself are reported by run_script,
    // not returned.
    if (!s->engine().load(path, error))
        return false;
    s->run_script();
    return true;
}

// ---------------------------------------------------------------- shared

void Scripting::add_multi_file(const QString &path)
{
    std::lock_guard lock(multi_mutex_);
    // No list (nullopt) differs from an empty one: script_queue_next needs a list to go on.
    if (!multi_files_)
        multi_files_.emplace();
    multi_files_->append(path);
}

std::optional<QStringList> Scripting::multi_files() const
{
    std::lock_guard lock(multi_mutex_);
    if (!multi_files_)
        return std::nullopt;
    return QStringList(multi_files_->cbegin(), multi_files_->cend());
}

void Scripting::set_multi_files(std::optional<QStringList> files)
{
    std::lock_guard lock(multi_mutex_);
    multi_files_ = std::move(files);
}

FileList &Scripting::file_list(Machine &caller)
{
    // Made once, from the first caller's settings, and then shared. Example: FilterFiles with
    // DefaultExtension ".nc" gives the filter "*.nc"; an empty DefaultReadDirectory uses the user
    // data folder.
    if (!file_list_) {
        const MachineSettingsRecord &r = caller.record();
        const QString folder =
            r.DefaultReadDirectory.isEmpty() ? options_.user_data_folder : r.DefaultReadDirectory;
        const QString filter = r.FilterFiles && !r.DefaultExtension.isEmpty()
                                   ? QStringLiteral("*") + r.DefaultExtension
                                   : QStringLiteral("*");
        file_list_ = std::make_shared<FolderFileList>(folder, filter);
    }
    return *file_list_;
}

SpreadsheetLink &Scripting::spreadsheet()
{
    // Created on first use under the lock, with the interpreter and connection from the options.
    std::lock_guard lock(spreadsheet_mutex_);
    if (!spreadsheet_)
        spreadsheet_ =
            std::make_unique<SpreadsheetLink>(options_.python, options_.spreadsheet_connection);
    return *spreadsheet_;
}

// ================================================================ install

std::shared_ptr<Scripting> install_scripting(Engine &engine, ScriptingOptions options)
{
    auto scripting = std::make_shared<Scripting>(engine, std::move(options));
    EngineHooks &hooks = engine.hooks();
    // Every hook holds a shared_ptr, so Scripting lives as long as the engine keeps its hooks.
    hooks.send_button_scripts = [scripting](Machine &m) {
        return scripting->send_button_scripts(m);
    };
    hooks.receive_button_scripts = [scripting](Machine &m) {
        return scripting->receive_button_scripts(m);
    };
    hooks.input_line_script = [scripting](Machine &m, QString &line) {
        scripting->input_line_script(m, line);
    };
    hooks.output_line_script = [scripting](Machine &m, QString &line) {
        scripting->output_line_script(m, line);
    };
    hooks.reset_scripts = [scripting](Machine &m) { scripting->reset_scripts(m); };
    hooks.script_queue_next = [scripting](Machine &m) { scripting->script_queue_next(m); };
    // Any machine_closing hook installed earlier still runs, after the scripts are stopped.
    hooks.machine_closing = [scripting, earlier = hooks.machine_closing](Machine &m) {
        scripting->machine_closing(m);
        if (earlier)
            earlier(m);
    };
    return scripting;
}

} // namespace dnc
