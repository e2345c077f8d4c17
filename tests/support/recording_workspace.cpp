/*
 * Stands in for the front-end in engine tests. Each machine's editor lines, caret, selection,
 * notes and other shown state live in a Machine that is reached through at(). The test's setters
 * and inspectors and the engine's Workspace overrides all read and write it under one mutex. A
 * counter tracks changes to editor text, and wait_until and process_events_for let a test run Qt
 * events until the engine has caught up.
 */
#include "support/recording_workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace dnc::test
{

namespace
{

// A list of its own for the caller, not one sharing its buffer with the
// recorded one: the caller reads it without the lock while other threads
// append to the recorded list. (Qt decides whether an append may move the
// elements of a shared buffer on a relaxed load of its reference count,
// which ThreadSanitizer rightly does not take as ordering.)
template <class T> QList<T> own_copy(const QList<T> &list)
{
    return QList<T>(list.cbegin(), list.cend());
}

} // namespace

// Starts with `machines` default machines; writes to a higher index add more.
RecordingWorkspace::RecordingWorkspace(int machines) : machines_(std::size_t(machines)) {}

RecordingWorkspace::Machine &RecordingWorkspace::at(int machine)
{
    // Writing to an index past the end grows the list. With one machine, at(2) resizes to three,
    // so the engine can address any machine. Growing may move the vector, so a reference from at()
    // is used only inside one locked call.
    if (machine < 0 || std::size_t(machine) >= machines_.size())
        machines_.resize(std::size_t(std::max(machine, 0)) + 1);
    return machines_[std::size_t(machine)];
}

const RecordingWorkspace::Machine &RecordingWorkspace::at(int machine) const
{
    static const Machine none;
    if (machine < 0 || std::size_t(machine) >= machines_.size())
        return none;
    return machines_[std::size_t(machine)];
}

void RecordingWorkspace::changed()
{
    // Bumped only when editor text changes; moving the caret or the selection leaves it alone.
    ++revision_;
}

void RecordingWorkspace::set_program(int machine, const QStringList &lines)
{
    std::lock_guard lock(mutex_);
    at(machine).lines = lines;
    changed();
}

void RecordingWorkspace::set_cursor_line(int machine, int line)
{
    std::lock_guard lock(mutex_);
    at(machine).cursor_line = line;
}

void RecordingWorkspace::set_selection(int machine, int first, int last)
{
    std::lock_guard lock(mutex_);
    at(machine).selection = {first, last};
    // A (0, 0) selection leaves the caret where it was, and any other selection puts the caret on
    // its last line.
    if (last > 0)
        at(machine).cursor_line = last;
}

QPair<int, int> RecordingWorkspace::selection(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).selection;
}

QStringList RecordingWorkspace::abort_questions() const
{
    std::lock_guard lock(mutex_);
    return own_copy(abort_questions_);
}

void RecordingWorkspace::set_abort_answer(bool abort)
{
    std::lock_guard lock(mutex_);
    abort_answer_ = abort;
}

void RecordingWorkspace::set_message_answer(int answer)
{
    std::lock_guard lock(mutex_);
    message_answer_ = answer;
}

QStringList RecordingWorkspace::notes(int machine) const
{
    std::lock_guard lock(mutex_);
    return own_copy(at(machine).notes);
}

QString RecordingWorkspace::last_note(int machine) const
{
    std::lock_guard lock(mutex_);
    const QStringList &notes = at(machine).notes;
    return notes.isEmpty() ? QString() : notes.last();
}

NoteColour RecordingWorkspace::last_colour(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).colour;
}

bool RecordingWorkspace::has_note(int machine, const QString &text) const
{
    std::lock_guard lock(mutex_);
    return at(machine).notes.contains(text);
}

QStringList RecordingWorkspace::messages() const
{
    std::lock_guard lock(mutex_);
    return own_copy(messages_);
}

QStringList RecordingWorkspace::problems(int machine) const
{
    std::lock_guard lock(mutex_);
    return own_copy(at(machine).problems);
}

void RecordingWorkspace::report_problem(int machine, const QString &text)
{
    {
        std::lock_guard lock(mutex_);
        // Stores a string built from the characters rather than one sharing text's buffer.
        at(machine).problems.append(QString(text.constData(), text.size()));
    }
    // Called after the lock is released, because the base may call back into locked methods such
    // as note(), and std::mutex is not recursive.
    Workspace::report_problem(machine, text);
}

bool RecordingWorkspace::button_enabled(int machine, FrameButton button) const
{
    std::lock_guard lock(mutex_);
    // A button the engine never touched reads as enabled.
    return at(machine).buttons.value(button, true);
}

QList<int> RecordingWorkspace::progress(int machine) const
{
    std::lock_guard lock(mutex_);
    return own_copy(at(machine).progress);
}

bool RecordingWorkspace::progress_visible(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).progress_visible;
}

int RecordingWorkspace::highlighted_line(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).highlighted;
}

bool RecordingWorkspace::editable(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).editable;
}

QString RecordingWorkspace::file_name(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).file_name;
}

QList<bool> RecordingWorkspace::flow_indicator(int machine) const
{
    std::lock_guard lock(mutex_);
    return own_copy(at(machine).flow);
}

QString RecordingWorkspace::port_display(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).port_display;
}

int RecordingWorkspace::editor_reads(int machine) const
{
    std::lock_guard lock(mutex_);
    return at(machine).editor_reads;
}

void RecordingWorkspace::note(int machine, const QString &text, NoteColour colour)
{
    std::lock_guard lock(mutex_);
    at(machine).notes.append(text);
    at(machine).colour = colour;
}

void RecordingWorkspace::set_and_display_filename(int machine, const QString &path)
{
    std::lock_guard lock(mutex_);
    at(machine).file_name = path;
}

void RecordingWorkspace::memo_add(int machine, const QString &line)
{
    std::lock_guard lock(mutex_);
    at(machine).lines.append(line);
    changed();
}

void RecordingWorkspace::highlight_line(int machine, int line)
{
    std::lock_guard lock(mutex_);
    at(machine).highlighted = line;
}

int RecordingWorkspace::editor_line_count(int machine)
{
    std::lock_guard lock(mutex_);
    return int(at(machine).lines.size());
}

QString RecordingWorkspace::editor_line(int machine, int line)
{
    std::lock_guard lock(mutex_);
    const QStringList &lines = at(machine).lines;
    // Lines are 1-based, and a line outside 1..size reads as an empty string.
    return line >= 1 && line <= lines.size() ? lines[line - 1] : QString();
}

QStringList RecordingWorkspace::editor_lines(int machine)
{
    std::lock_guard lock(mutex_);
    // Only this whole-text read is counted; editor_line and editor_line_count are not.
    ++at(machine).editor_reads;
    return own_copy(at(machine).lines);
}

void RecordingWorkspace::replace_editor_line(int machine, int line, const QString &text)
{
    std::lock_guard lock(mutex_);
    QStringList &lines = at(machine).lines;
    // An out-of-range line is ignored and leaves the revision unchanged.
    if (line >= 1 && line <= lines.size()) {
        lines[line - 1] = text;
        changed();
    }
}

void RecordingWorkspace::set_editor_text(int machine, const QStringList &lines)
{
    std::lock_guard lock(mutex_);
    at(machine).lines = lines;
    changed();
}

void RecordingWorkspace::clear_editor(int machine)
{
    std::lock_guard lock(mutex_);
    at(machine).lines.clear();
    changed();
}

int RecordingWorkspace::editor_cursor_line(int machine)
{
    std::lock_guard lock(mutex_);
    return at(machine).cursor_line;
}

EditorSelection RecordingWorkspace::editor_selection(int machine)
{
    std::lock_guard lock(mutex_);
    const Machine &m = at(machine);
    if (m.selection.first > 0 && m.selection.second >= m.selection.first)
        return {m.selection.first, m.selection.second};
    return {m.cursor_line, m.cursor_line};
}

void RecordingWorkspace::select_editor_lines(int machine, int first, int last)
{
    std::lock_guard lock(mutex_);
    at(machine).selection = {first, last};
    at(machine).cursor_line = last;
}

void RecordingWorkspace::set_editor_cursor_line(int machine, int line)
{
    std::lock_guard lock(mutex_);
    // Moving the caret drops any selection, which is why selection() reads (0, 0) afterwards.
    at(machine).selection = {0, 0};
    at(machine).cursor_line = line;
}

void RecordingWorkspace::insert_editor_line(int machine, int line, const QString &text)
{
    std::lock_guard lock(mutex_);
    QStringList &lines = at(machine).lines;
    if (line >= 1 && line <= lines.size() + 1) {
        lines.insert(line - 1, text);
        changed();
    }
}

void RecordingWorkspace::delete_editor_line(int machine, int line)
{
    std::lock_guard lock(mutex_);
    QStringList &lines = at(machine).lines;
    if (line >= 1 && line <= lines.size()) {
        lines.removeAt(line - 1);
        changed();
    }
}

bool RecordingWorkspace::ask_abort(int, const QString &text)
{
    std::lock_guard lock(mutex_);
    // The machine is ignored: questions from all machines go into one list and all get the same
    // answer.
    abort_questions_.append(text);
    return abort_answer_;
}

quint64 RecordingWorkspace::editor_revision(int)
{
    // Read without the lock because revision_ is atomic. There is one counter for all machines, so
    // an edit on any machine changes what every machine reports.
    return revision_;
}

void RecordingWorkspace::progress_bar_visible(int machine, bool visible)
{
    std::lock_guard lock(mutex_);
    at(machine).progress_visible = visible;
}

void RecordingWorkspace::set_progress_bar(int machine, int percent)
{
    std::lock_guard lock(mutex_);
    // Each value is appended, so a test sees the whole sequence of progress values, not only the
    // last.
    at(machine).progress.append(percent);
}

void RecordingWorkspace::enable_button(int machine, FrameButton button, bool enabled)
{
    std::lock_guard lock(mutex_);
    at(machine).buttons[button] = enabled;
}

void RecordingWorkspace::set_editor_editable(int machine, bool editable)
{
    std::lock_guard lock(mutex_);
    at(machine).editable = editable;
}

void RecordingWorkspace::set_port_display(int machine, const QString &text)
{
    std::lock_guard lock(mutex_);
    at(machine).port_display = text;
}

void RecordingWorkspace::flow_indicator_changed(int machine, bool on)
{
    std::lock_guard lock(mutex_);
    // Records every change in order, so a test can see the indicator's on and off steps.
    at(machine).flow.append(on);
}

int RecordingWorkspace::show_message(const QString &title, const QString &body, int kind)
{
    std::lock_guard lock(mutex_);
    // kind is written as its number, giving for example "Title|Body|2".
    messages_.append(title + QLatin1Char('|') + body + QLatin1Char('|') + QString::number(kind));
    return message_answer_;
}

void RecordingWorkspace::set_selected_files(const QStringList &paths)
{
    std::lock_guard lock(mutex_);
    selected_files_ = paths;
}

void RecordingWorkspace::set_file_answer(const QString &path)
{
    std::lock_guard lock(mutex_);
    file_answer_ = path;
}

QStringList RecordingWorkspace::file_questions() const
{
    std::lock_guard lock(mutex_);
    return own_copy(file_questions_);
}

QStringList RecordingWorkspace::selected_files()
{
    std::lock_guard lock(mutex_);
    return own_copy(selected_files_);
}

QString RecordingWorkspace::ask_file_name(int, FileQuestion question, const QString &folder,
                                          const QString &extension)
{
    std::lock_guard lock(mutex_);
    // Gives, for example, "Open|/data|nc" for an open question about folder /data with extension
    // nc.
    file_questions_.append(
        (question == FileQuestion::Open ? QStringLiteral("Open|") : QStringLiteral("Save|")) +
        folder + QLatin1Char('|') + extension);
    return file_answer_;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // done is checked before any events run, so a condition that is already true returns at once.
    // Each turn runs events for at most 5 ms and then sleeps 1 ms.
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void process_events_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events keep running for the whole time, even when there is nothing to process; the 1 ms
    // sleep keeps the loop from spinning.
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace dnc::test
