/*
 * Carries the engine's display and question calls over to the UI thread for the machine frames and
 * the list panel. Calls that only change the display are posted and return at once; calls that
 * must return a value or read the editor run on the UI thread while the caller waits. Each machine
 * has a shared Slot: received lines queue in it and reach the editor in batches on a single-shot
 * timer tick, which also applies line highlights at most once per highlight interval. Line count,
 * cursor line and revision stay readable from any thread without waiting.
 */
#include "ui/window_workspace.h"

#include "comm/event_pool.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "ui/nc_lexer.h"

#include <QThread>

namespace dnc
{

// What the window keeps for one machine's editor beyond the widget: the
// lines received but not yet shown, the line count and revision the engine
// reads without waiting, and the highlight waiting for its turn.
struct WindowWorkspace::Slot {
    QPointer<MachineFrame> frame; // UI thread

    // Raised on every editor change and every queued batch; it starts at 1, so 0 is left for an
    // unknown machine.
    std::atomic<quint64> revision{1};
    // One-based, kept current from the editor's cursor signal.
    std::atomic<int> cursor_line{1};

    std::mutex mutex;      // guards the two members below
    QStringList pending;   // received lines on their way into the editor
    int editor_lines = 0;  // lines in the editor, as the UI thread last saw them

    // The latest line asked for; a newer request before the tick replaces it.
    std::atomic<int> highlight_target{0};
    // Set by highlight_line and cleared when the highlight is applied.
    std::atomic<bool> highlight_wanted{false};
    QElapsedTimer last_highlight; // UI thread
    // Cut by set_frames before the slot is dropped, because the lambdas hold a raw Slot pointer.
    QList<QMetaObject::Connection> connections; // to the frame's editor
};

WindowWorkspace::WindowWorkspace(QObject *parent) : QObject(parent)
{
    // Single-shot: a tick runs only on request, so an idle workspace runs no timer.
    display_timer_.setSingleShot(true);
    display_timer_.setInterval(kDisplayTickMs);
    connect(&display_timer_, &QTimer::timeout, this, &WindowWorkspace::display_tick);
}

WindowWorkspace::~WindowWorkspace() = default;

bool WindowWorkspace::on_ui_thread() const
{
    return QThread::currentThread() == thread();
}

void WindowWorkspace::post(std::function<void()> work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    // Queued to the workspace's thread; the caller goes on without waiting.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void WindowWorkspace::run_blocking(const std::function<void()> &work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    // A send's fiber parks while it waits (comm/event_pool.h).
    fiber::call_blocking(this, work);
}

std::shared_ptr<WindowWorkspace::Slot> WindowWorkspace::make_slot(MachineFrame *frame)
{
    auto s = std::make_shared<Slot>();
    s->frame = frame;
    s->last_highlight.start();
    // The lambdas take the raw pointer, not the shared_ptr, so the connections do not keep the
    // slot alive.
    Slot *raw = s.get();
    NcEditor *editor = frame->editor();
    // Seeded from the editor so the counts are right before its first change signal.
    s->editor_lines = editor->line_count();
    s->cursor_line = editor->cursor_line();
    s->connections.append(
        connect(editor, &NcEditor::content_changed, this, [this, raw] { editor_changed(*raw); }));
    s->connections.append(connect(editor, &NcEditor::cursorPositionChanged, this,
                                  [raw](int line, int) { raw->cursor_line = line + 1; }));
    return s;
}

void WindowWorkspace::add_frame(MachineFrame *frame)
{
    auto s = make_slot(frame);
    std::lock_guard lock(slots_mutex_);
    slots_.push_back(std::move(s));
}

void WindowWorkspace::set_frames(const QList<MachineFrame *> &frames)
{
    // Built outside the lock, since making a slot reads the editors.
    std::vector<std::shared_ptr<Slot>> fresh;
    for (MachineFrame *frame : frames)
        fresh.push_back(make_slot(frame));
    std::lock_guard lock(slots_mutex_);
    // Old connections are cut before the old slots go, so no editor signal reaches a freed slot.
    for (const auto &old : slots_) {
        for (const QMetaObject::Connection &c : old->connections)
            disconnect(c);
    }
    slots_ = std::move(fresh);
}

void WindowWorkspace::set_panel(MachineListPanel *panel)
{
    panel_ = panel;
}

void WindowWorkspace::set_engine(Engine *engine)
{
    engine_ = engine;
}

void WindowWorkspace::set_file_handlers(std::function<QStringList()> selection,
                                        FileQuestionHandler question)
{
    selection_handler_ = std::move(selection);
    file_question_handler_ = std::move(question);
}

void WindowWorkspace::set_message_handler(
    std::function<int(const QString &, const QString &, int)> handler)
{
    message_handler_ = std::move(handler);
}

void WindowWorkspace::set_save_check_handler(std::function<int(int)> handler)
{
    save_check_handler_ = std::move(handler);
}

void WindowWorkspace::set_problem_handler(std::function<void(int, const QString &)> handler)
{
    problem_handler_ = std::move(handler);
}

std::shared_ptr<WindowWorkspace::Slot> WindowWorkspace::slot(int machine) const
{
    std::lock_guard lock(slots_mutex_);
    if (machine < 0 || machine >= int(slots_.size()))
        return nullptr;
    // The copied shared pointer keeps the slot alive for the caller even if set_frames replaces
    // the list meanwhile.
    return slots_[size_t(machine)];
}

MachineFrame *WindowWorkspace::frame(int machine) const
{
    const auto s = slot(machine);
    return s ? s->frame.data() : nullptr;
}

// ---------------------------------------------------------------- display tick

void WindowWorkspace::want_display_tick()
{
    // Only the first request since the last tick posts a timer start; later ones cost one atomic
    // exchange until display_tick clears the flag.
    if (display_wanted_.exchange(true))
        return;
    post([this] {
        if (!display_timer_.isActive())
            display_timer_.start();
    });
}

void WindowWorkspace::display_tick()
{
    // Cleared first, so a request arriving during the tick schedules the next one.
    display_wanted_ = false;
    std::vector<std::shared_ptr<Slot>> all;
    {
        std::lock_guard lock(slots_mutex_);
        // Copied so the work below, which calls into editors, runs without holding the list's
        // lock.
        all = slots_;
    }
    bool again = false;
    for (const auto &s : all) {
        flush(*s);
        if (s->highlight_wanted) {
            // A highlight asked for sooner than kHighlightIntervalMs after the last one waits, and
            // another tick is asked for.
            if (s->last_highlight.elapsed() >= kHighlightIntervalMs)
                apply_highlight(*s);
            else
                again = true;
        }
    }
    if (again)
        want_display_tick();
}

void WindowWorkspace::flush(Slot &s)
{
    QStringList lines;
    {
        std::lock_guard lock(s.mutex);
        if (s.pending.isEmpty())
            return;
        // The lines are taken out under the lock and appended outside it, so a thread adding to
        // pending is never held up by the editor.
        lines.swap(s.pending);
        // Counted as in the editor already, so the count never dips while
        // they go in.
        s.editor_lines += int(lines.size());
    }
    if (s.frame)
        s.frame->editor()->append_lines(lines);
}

void WindowWorkspace::flush_editor(int machine)
{
    if (const auto s = slot(machine))
        flush(*s);
}

void WindowWorkspace::flush_all()
{
    // Stops any pending tick and runs one now; that tick may start the timer again when a
    // highlight is still held back, hence the second stop, and the loop below applies those
    // highlights without waiting.
    display_timer_.stop();
    display_tick();
    display_timer_.stop();
    std::vector<std::shared_ptr<Slot>> all;
    {
        std::lock_guard lock(slots_mutex_);
        all = slots_;
    }
    for (const auto &s : all) {
        if (s->highlight_wanted)
            apply_highlight(*s);
    }
}

void WindowWorkspace::apply_highlight(Slot &s)
{
    s.highlight_wanted = false;
    s.last_highlight.restart();
    if (!s.frame)
        return;
    // Queued lines go in first so the target line exists in the editor.
    flush(s);
    const int line = s.highlight_target;
    NcEditor *editor = s.frame->editor();
    Engine *engine = engine_;
    Machine *machine = engine ? engine->find_machine(s.frame->machine()) : nullptr;
    // Sending by line the cursor goes along; otherwise the marker.
    if (machine && machine->record().punching && machine->record().send_char_or_line == 1)
        editor->move_cursor_to_line(line);
    else
        editor->mark_line(line);
}

void WindowWorkspace::editor_changed(Slot &s)
{
    // Release order pairs with the acquire in editor_revision, so a reader that sees the new
    // revision also sees the writes made before it.
    s.revision.fetch_add(1, std::memory_order_release);
    if (!s.frame)
        return;
    // The real count replaces the one flush estimated.
    const int lines = s.frame->editor()->line_count();
    std::lock_guard lock(s.mutex);
    s.editor_lines = lines;
}

// ---------------------------------------------------------------- status

void WindowWorkspace::note(int machine, const QString &text, NoteColour colour)
{
    post([this, machine, text, colour] {
        if (MachineFrame *f = frame(machine))
            f->set_status(text, colour);
        if (panel_)
            panel_->set_note(machine, text, colour);
        // Emitted on the UI thread after the frame and panel have taken the note.
        emit note_shown(machine, text);
    });
}

void WindowWorkspace::set_and_display_filename(int machine, const QString &path)
{
    post([this, machine, path] {
        if (MachineFrame *f = frame(machine))
            f->set_file_name(path);
        if (panel_)
            panel_->set_file_name(machine, path);
    });
}

void WindowWorkspace::progress_bar_visible(int machine, bool visible)
{
    post([this, machine, visible] {
        if (MachineFrame *f = frame(machine))
            f->set_progress_visible(visible);
        if (panel_)
            panel_->set_progress_visible(machine, visible);
    });
}

void WindowWorkspace::set_progress_bar(int machine, int percent)
{
    post([this, machine, percent] {
        if (MachineFrame *f = frame(machine)) {
            f->set_progress(percent);
            // Without the list panel the frame's own bar shows how far a
            // send has come.
            Engine *engine = engine_;
            // For example 0 and 100 hide the bar, and 1 to 99 show it.
            if (engine && !engine->multi_machine())
                f->set_progress_visible(percent > 0 && percent < 100);
        }
        if (panel_)
            panel_->set_progress(machine, percent);
    });
}

void WindowWorkspace::enable_button(int machine, FrameButton button, bool enabled)
{
    post([this, machine, button, enabled] {
        if (MachineFrame *f = frame(machine)) {
            f->set_button_enabled(button, enabled);
            // A send starts or ends with the buttons: the colouring may change.
            f->editor()->nc_lexer()->restyle_if_changed();
        }
    });
}

void WindowWorkspace::set_editor_editable(int machine, bool editable)
{
    // The window-wide read-only option overrides any request to make the editor editable.
    const bool effective = editable && !editor_read_only_option_;
    if (Engine *engine = engine_) {
        // The record's flag is set at once on the calling thread; the widget follows when the
        // posted work runs.
        if (Machine *m = engine->find_machine(machine))
            m->record().global_ignore_editor_click = !effective;
    }
    post([this, machine, effective] {
        if (MachineFrame *f = frame(machine)) {
            f->editor()->setReadOnly(!effective);
            f->editor()->nc_lexer()->restyle_if_changed();
        }
    });
}

void WindowWorkspace::set_port_display(int machine, const QString &text)
{
    post([this, machine, text] {
        if (MachineFrame *f = frame(machine))
            f->set_port_display(text);
        if (panel_)
            panel_->refresh_port_states();
        // Any text other than this one counts as a connected line and raises line_connected.
        if (text != QLatin1String("Not Connected"))
            emit line_connected(machine);
    });
}

void WindowWorkspace::flow_indicator_changed(int machine, bool on)
{
    post([this, machine, on] {
        if (MachineFrame *f = frame(machine))
            f->set_flow(on);
    });
}

// ---------------------------------------------------------------- editor

void WindowWorkspace::memo_add(int machine, const QString &line)
{
    memo_add_lines(machine, QStringList{line});
}

void WindowWorkspace::memo_add_lines(int machine, const QStringList &lines)
{
    const auto s = slot(machine);
    // Unknown machines and empty batches are ignored, so they ask for no tick.
    if (!s || lines.isEmpty())
        return;
    {
        std::lock_guard lock(s->mutex);
        s->pending.append(lines);
    }
    // The revision moves when lines are queued, before they reach the editor, so a reader sees the
    // change at once.
    s->revision.fetch_add(1, std::memory_order_release);
    want_display_tick();
}

void WindowWorkspace::highlight_line(int machine, int line)
{
    const auto s = slot(machine);
    if (!s)
        return;
    // Replaces any target not yet shown: only the latest line is highlighted.
    s->highlight_target = line;
    // Only the request that sets the flag asks for a tick.
    if (!s->highlight_wanted.exchange(true))
        want_display_tick();
}

int WindowWorkspace::editor_line_count(int machine)
{
    const auto s = slot(machine);
    if (!s)
        return 0;
    std::lock_guard lock(s->mutex);
    // Counts queued lines too, so the answer is current without waiting for the UI thread.
    return s->editor_lines + int(s->pending.size());
}

QString WindowWorkspace::editor_line(int machine, int line)
{
    const auto s = slot(machine);
    if (!s)
        return {};
    QString text;
    // Flushed first so the line read takes in lines received but not yet shown.
    run_blocking([&] {
        flush(*s);
        if (s->frame)
            text = s->frame->editor()->line(line);
    });
    return text;
}

QStringList WindowWorkspace::editor_lines(int machine)
{
    const auto s = slot(machine);
    if (!s)
        return {};
    QStringList lines;
    run_blocking([&] {
        flush(*s);
        if (s->frame)
            lines = s->frame->editor()->lines();
    });
    return lines;
}

void WindowWorkspace::replace_editor_line(int machine, int line, const QString &text)
{
    const auto s = slot(machine);
    if (!s)
        return;
    // Queued lines go in before the replacement, so line numbers match those counted with pending
    // lines included.
    run_blocking([&] {
        flush(*s);
        if (s->frame)
            s->frame->editor()->replace_line(line, text);
    });
}

void WindowWorkspace::set_editor_text(int machine, const QStringList &lines)
{
    const auto s = slot(machine);
    if (!s)
        return;
    run_blocking([&] {
        {
            std::lock_guard lock(s->mutex);
            // Queued lines are dropped so they are not appended after the new text.
            s->pending.clear();
        }
        if (s->frame)
            s->frame->editor()->set_lines(lines);
    });
}

void WindowWorkspace::clear_editor(int machine)
{
    const auto s = slot(machine);
    if (!s)
        return;
    run_blocking([&] {
        {
            std::lock_guard lock(s->mutex);
            s->pending.clear();
        }
        if (s->frame)
            s->frame->editor()->clear_lines();
    });
}

int WindowWorkspace::editor_cursor_line(int machine)
{
    const auto s = slot(machine);
    return s ? s->cursor_line.load() : 1;
}

quint64 WindowWorkspace::editor_revision(int machine)
{
    const auto s = slot(machine);
    return s ? s->revision.load(std::memory_order_acquire) : 0;
}

// ---------------------------------------------------------------- questions

int WindowWorkspace::check_if_file_saved(int machine)
{
    // AnswerNone is returned when no handler is set.
    int answer = AnswerNone;
    run_blocking([&] {
        if (save_check_handler_)
            answer = save_check_handler_(machine);
    });
    return answer;
}

int WindowWorkspace::show_message(const QString &title, const QString &body, int kind)
{
    int answer = AnswerNone;
    run_blocking([&] {
        if (message_handler_)
            answer = message_handler_(title, body, kind);
    });
    return answer;
}

QStringList WindowWorkspace::selected_files()
{
    QStringList selected;
    run_blocking([&] {
        if (selection_handler_)
            selected = selection_handler_();
    });
    return selected;
}

QString WindowWorkspace::ask_file_name(int machine, FileQuestion question, const QString &folder,
                                       const QString &extension)
{
    QString name;
    run_blocking([&] {
        if (file_question_handler_)
            name = file_question_handler_(machine, question, folder, extension);
    });
    return name;
}

void WindowWorkspace::report_problem(int machine, const QString &text)
{
    // This runs on the UI thread, so the fallback show_message calls its handler directly rather
    // than waiting.
    post([this, machine, text] {
        if (problem_handler_)
            problem_handler_(machine, text);
        else
            show_message(QString(), text, MessageOk);
    });
}

} // namespace dnc
