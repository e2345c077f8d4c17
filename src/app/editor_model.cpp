/*
 * Each member holds mutex_ for its whole body, so a reader never sees a half-applied edit. Every
 * call that alters the text ends in changed(), which bumps the revision while the lock is still
 * held, so a snapshot's lines and revision always belong together. Out-of-range line numbers are
 * ignored rather than reported, and the cursor and highlighted line are atomics that are also read
 * without the lock.
 */
#include "app/editor_model.h"

namespace dnc
{

int EditorModel::line_count() const
{
    std::lock_guard lock(mutex_);
    return int(lines_.size());
}

QString EditorModel::line(int line) const
{
    std::lock_guard lock(mutex_);
    if (line < 1 || line > lines_.size())
        return {};
    return lines_.at(line - 1);
}

QStringList EditorModel::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

EditorModel::Snapshot EditorModel::snapshot() const
{
    std::lock_guard lock(mutex_);
    return Snapshot{lines_, revision_.load(std::memory_order_relaxed)};
}

void EditorModel::insert(int line, const QString &text)
{
    std::lock_guard lock(mutex_);
    // line_count() + 1 is allowed and appends: with 3 lines, insert(4, t) puts t last, while
    // insert(5, t) does nothing.
    if (line < 1 || line > lines_.size() + 1)
        return;
    lines_.insert(line - 1, text);
    changed();
}

void EditorModel::remove(int line)
{
    std::lock_guard lock(mutex_);
    if (line < 1 || line > lines_.size())
        return;
    lines_.removeAt(line - 1);
    changed();
}

std::pair<int, int> EditorModel::selection() const
{
    std::lock_guard lock(mutex_);
    return selection_;
}

void EditorModel::set_selection(int first, int last)
{
    std::lock_guard lock(mutex_);
    selection_ = {first, last};
    // The cursor moves to the selection's last line under the same lock, so the two never disagree
    // for a caller that holds it.
    cursor_line_.store(last, std::memory_order_relaxed);
}

void EditorModel::move_cursor(int line)
{
    std::lock_guard lock(mutex_);
    selection_ = {0, 0};
    cursor_line_.store(line, std::memory_order_relaxed);
}

void EditorModel::append(const QString &line)
{
    std::lock_guard lock(mutex_);
    lines_.append(line);
    changed();
}

void EditorModel::append_lines(const QStringList &lines)
{
    // An empty list returns before locking, so the revision stays put when nothing is added.
    if (lines.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    lines_.append(lines);
    changed();
}

void EditorModel::replace(int line, const QString &text)
{
    std::lock_guard lock(mutex_);
    if (line < 1 || line > lines_.size())
        return;
    lines_[line - 1] = text;
    changed();
}

void EditorModel::set_lines(const QStringList &lines)
{
    std::lock_guard lock(mutex_);
    lines_ = lines;
    changed();
}

void EditorModel::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
    changed();
}

void EditorModel::changed()
{
    // Release pairs with the acquire in revision(), so a thread that sees the new number also sees
    // the lines written before it.
    revision_.fetch_add(1, std::memory_order_release);
}

} // namespace dnc
