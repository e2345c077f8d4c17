/*
 * Implements the window-less Workspace as a list of shared Machine entries, each holding its own
 * editor, a mutex for its text fields and atomics for progress and button state. Every per-machine
 * call first fetches the entry through machine(), which copies the shared_ptr under
 * machines_mutex_ and releases it, then locks only that entry's mutex, so the list lock is never
 * held while an entry is touched. Notes update the entry's status and recent list and are printed
 * through write(), which serialises whole lines with output_mutex_. Editor calls are forwarded to
 * EditorModel and, for an index outside the list, do nothing or return a neutral value.
 */
#include "app/headless_workspace.h"

#include <atomic>

namespace dnc
{

namespace
{

// A problem that is among a machine's last this many notes is not written
// again.
constexpr qsizetype kRecentNotes = 4;

} // namespace

// Entries are held by shared_ptr, so a caller that got one from machine() still holds a live entry
// even if set_machines() shrinks the list meanwhile.
struct HeadlessWorkspace::Machine {
    // Made with the entry, so a machine that keeps its index across set_machines() keeps its
    // editor text.
    std::shared_ptr<EditorModel> editor = std::make_shared<EditorModel>();
    mutable std::mutex mutex; // guards name, file_name, status and recent
    QString name;
    QString file_name;
    QString status; // the last note, as the frame's status line shows it
    QStringList recent; // the last few notes written
    // The atomics are read and written without taking `mutex`.
    std::atomic<int> progress{0};
    std::atomic<bool> progress_visible{false};
    // A set bit (1u << button) means disabled, so the zero start value has every button enabled.
    std::atomic<unsigned> disabled_buttons{0}; // bit per FrameButton
};

// "\r\n" is replaced before the lone characters so that a CRLF becomes one space, not two:
// "A\r\nB" for machine "Mill" gives "Mill: A B".
QString note_line(const QString &machine_name, const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return machine_name + QLatin1String(": ") + line;
}

HeadlessWorkspace::HeadlessWorkspace(std::FILE *out, std::FILE *err) : out_(out), err_(err) {}

HeadlessWorkspace::~HeadlessWorkspace() = default;

// resize() keeps the entries below the new size and drops those above it; only null slots get a
// new entry, so existing entries keep editor, file name and notes and just take the new name.
void HeadlessWorkspace::set_machines(const QStringList &names)
{
    std::lock_guard lock(machines_mutex_);
    machines_.resize(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto &entry = machines_[size_t(i)];
        if (!entry)
            entry = std::make_shared<Machine>();
        std::lock_guard name_lock(entry->mutex);
        entry->name = names.at(i);
    }
    // A current index past the new end falls back to 0; with an empty list it is also 0, for which
    // machine() returns null.
    if (current_machine_ >= int(machines_.size()))
        current_machine_ = 0;
}

QStringList HeadlessWorkspace::machine_names() const
{
    std::lock_guard lock(machines_mutex_);
    QStringList names;
    for (const auto &entry : machines_) {
        // Lock order here is list mutex, then entry mutex; elsewhere an entry mutex is taken
        // alone.
        std::lock_guard name_lock(entry->mutex);
        names.append(entry->name);
    }
    return names;
}

int HeadlessWorkspace::machine_count() const
{
    std::lock_guard lock(machines_mutex_);
    return int(machines_.size());
}

// Returns null for any index outside the list, which is why every caller checks the result.
std::shared_ptr<HeadlessWorkspace::Machine> HeadlessWorkspace::machine(int index) const
{
    std::lock_guard lock(machines_mutex_);
    if (index < 0 || index >= int(machines_.size()))
        return nullptr;
    return machines_[size_t(index)];
}

QString HeadlessWorkspace::machine_name(int machine_index) const
{
    const auto m = machine(machine_index);
    if (!m)
        return QStringLiteral("Machine %1").arg(machine_index + 1);
    std::lock_guard lock(m->mutex);
    return m->name;
}

int HeadlessWorkspace::current_machine() const
{
    std::lock_guard lock(machines_mutex_);
    return current_machine_;
}

void HeadlessWorkspace::set_current_machine(int machine_index)
{
    std::lock_guard lock(machines_mutex_);
    if (machine_index >= 0 && machine_index < int(machines_.size()))
        current_machine_ = machine_index;
}

std::shared_ptr<EditorModel> HeadlessWorkspace::editor(int machine_index) const
{
    const auto m = machine(machine_index);
    return m ? m->editor : nullptr;
}

QString HeadlessWorkspace::file_name(int machine_index) const
{
    const auto m = machine(machine_index);
    if (!m)
        return {};
    std::lock_guard lock(m->mutex);
    return m->file_name;
}

int HeadlessWorkspace::progress(int machine_index) const
{
    const auto m = machine(machine_index);
    return m ? m->progress.load() : 0;
}

bool HeadlessWorkspace::progress_visible(int machine_index) const
{
    const auto m = machine(machine_index);
    return m && m->progress_visible.load();
}

bool HeadlessWorkspace::button_enabled(int machine_index, FrameButton button) const
{
    const auto m = machine(machine_index);
    return m && (m->disabled_buttons.load() & (1u << unsigned(button))) == 0;
}

void HeadlessWorkspace::write(std::FILE *stream, const QString &text)
{
    // The newline is added and the text encoded before the lock; the lock covers only fwrite and
    // fflush, so lines from several threads never interleave.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::lock_guard lock(output_mutex_);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void HeadlessWorkspace::print(const QString &text)
{
    write(out_, text);
}

void HeadlessWorkspace::print_error(const QString &text)
{
    write(err_, text);
}

// The colour is ignored. An out-of-range index still prints, under the fallback name from
// machine_name().
void HeadlessWorkspace::note(int machine_index, const QString &text, NoteColour)
{
    if (const auto m = machine(machine_index)) {
        std::lock_guard lock(m->mutex);
        m->status = text;
        m->recent.append(text);
        // Keeps the last kRecentNotes notes: the fifth note pushes out the first.
        if (m->recent.size() > kRecentNotes)
            m->recent.removeFirst();
    }
    print(note_line(machine_name(machine_index), text));
}

// Touches neither status nor recent, so a repeat summary cannot suppress a later report_problem();
// times 3 gives "X (repeated 3 times)".
void HeadlessWorkspace::note_repeated(int machine_index, const QString &text, int times)
{
    print(note_line(machine_name(machine_index),
                    times == 1 ? QStringLiteral("%1 (repeated once)").arg(text)
                               : QStringLiteral("%1 (repeated %2 times)").arg(text).arg(times)));
}

// Compares whole texts against the recent notes; since note() appends the text to recent, the same
// problem reported twice in a row is written only once.
void HeadlessWorkspace::report_problem(int machine_index, const QString &text)
{
    if (const auto m = machine(machine_index)) {
        std::lock_guard lock(m->mutex);
        if (m->recent.contains(text))
            return;
    }
    note(machine_index, text, NoteColour::Normal);
}

QString HeadlessWorkspace::status_text(int machine_index) const
{
    const auto m = machine(machine_index);
    if (!m)
        return {};
    std::lock_guard lock(m->mutex);
    return m->status;
}

// Only stores the path; nothing is printed.
void HeadlessWorkspace::set_and_display_filename(int machine_index, const QString &path)
{
    if (const auto m = machine(machine_index)) {
        std::lock_guard lock(m->mutex);
        m->file_name = path;
    }
}

void HeadlessWorkspace::memo_add(int machine_index, const QString &line)
{
    if (const auto e = editor(machine_index))
        e->append(line);
}

void HeadlessWorkspace::memo_add_lines(int machine_index, const QStringList &lines)
{
    if (const auto e = editor(machine_index))
        e->append_lines(lines);
}

void HeadlessWorkspace::highlight_line(int machine_index, int line)
{
    if (const auto e = editor(machine_index))
        e->set_highlighted_line(line);
}

int HeadlessWorkspace::editor_line_count(int machine_index)
{
    const auto e = editor(machine_index);
    return e ? e->line_count() : 0;
}

QString HeadlessWorkspace::editor_line(int machine_index, int line)
{
    const auto e = editor(machine_index);
    return e ? e->line(line) : QString();
}

QStringList HeadlessWorkspace::editor_lines(int machine_index)
{
    const auto e = editor(machine_index);
    return e ? e->lines() : QStringList();
}

void HeadlessWorkspace::replace_editor_line(int machine_index, int line, const QString &text)
{
    if (const auto e = editor(machine_index))
        e->replace(line, text);
}

void HeadlessWorkspace::set_editor_text(int machine_index, const QStringList &lines)
{
    if (const auto e = editor(machine_index))
        e->set_lines(lines);
}

void HeadlessWorkspace::clear_editor(int machine_index)
{
    if (const auto e = editor(machine_index))
        e->clear();
}

int HeadlessWorkspace::editor_cursor_line(int machine_index)
{
    const auto e = editor(machine_index);
    return e ? e->cursor_line() : 1;
}

// A selection counts only when first > 0 and last >= first; otherwise it collapses to the cursor
// line, e.g. selection (0, 0) with the cursor on 7 gives {7, 7}.
EditorSelection HeadlessWorkspace::editor_selection(int machine_index)
{
    const auto e = editor(machine_index);
    if (!e)
        return {};
    const auto [first, last] = e->selection();
    if (first > 0 && last >= first)
        return {first, last};
    const int line = e->cursor_line();
    return {line, line};
}

void HeadlessWorkspace::select_editor_lines(int machine_index, int first, int last)
{
    if (const auto e = editor(machine_index))
        e->set_selection(first, last);
}

void HeadlessWorkspace::set_editor_cursor_line(int machine_index, int line)
{
    if (const auto e = editor(machine_index))
        e->move_cursor(line);
}

void HeadlessWorkspace::insert_editor_line(int machine_index, int line, const QString &text)
{
    if (const auto e = editor(machine_index))
        e->insert(line, text);
}

void HeadlessWorkspace::delete_editor_line(int machine_index, int line)
{
    if (const auto e = editor(machine_index))
        e->remove(line);
}

quint64 HeadlessWorkspace::editor_revision(int machine_index)
{
    const auto e = editor(machine_index);
    return e ? e->revision() : 0;
}

void HeadlessWorkspace::progress_bar_visible(int machine_index, bool visible)
{
    if (const auto m = machine(machine_index))
        m->progress_visible.store(visible);
}

void HeadlessWorkspace::set_progress_bar(int machine_index, int percent)
{
    if (const auto m = machine(machine_index))
        m->progress.store(percent);
}

void HeadlessWorkspace::enable_button(int machine_index, FrameButton button, bool enabled)
{
    const auto m = machine(machine_index);
    if (!m)
        return;
    // fetch_and / fetch_or change one bit atomically, so concurrent changes to other buttons of
    // the same machine are not lost.
    const unsigned bit = 1u << unsigned(button);
    if (enabled)
        m->disabled_buttons.fetch_and(~bit);
    else
        m->disabled_buttons.fetch_or(bit);
}

// Never waits for an answer: the always-shown kind goes to standard error and is answered
// AnswerOk, any other kind becomes a note on the current machine answered AnswerNone.
int HeadlessWorkspace::show_message(const QString &title, const QString &body, int kind)
{
    const QString text = title + QLatin1Char(' ') + body;
    if (kind == MessageAlwaysDialog) {
        print_error(text);
        return AnswerOk;
    }
    note(current_machine(), text, NoteColour::Normal);
    return AnswerNone;
}

} // namespace dnc
