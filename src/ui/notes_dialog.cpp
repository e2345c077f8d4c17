/*
 * Shows a machine's notes in a text view refreshed every 300 ms: refresh() asks the history
 * callback for the current NoteHistory, compares its revision with shown_revision_ and rebuilds
 * the text only when they differ. Each note becomes one line through note_line(), newest first,
 * and the scroll position is kept unless the view was at the top.
 */
#include "ui/notes_dialog.h"

#include "ui_notes_dialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScrollBar>

namespace dnc
{

namespace
{

// New notes are looked for this often while the window is open.
constexpr int kPollMs = 300;

} // namespace

QString note_line(const NoteEntry &note, const QDate &today)
{
    // The time is converted to local time before its date is compared with today, so the date
    // prefix follows the local calendar.
    const QDateTime local = note.time.toLocalTime();
    const QString time = local.date() == today
                             ? local.toString(QStringLiteral("HH:mm:ss"))
                             : local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString line = time + QStringLiteral("  ") + note.text;
    // repeats counts the extra occurrences: 0 adds nothing, 1 adds "(once more)", 3 adds "(3 more
    // times)".
    if (note.repeats == 1)
        line += QStringLiteral("  (once more)");
    else if (note.repeats > 1)
        line += QStringLiteral("  (%1 more times)").arg(note.repeats);
    return line;
}

NotesDialog::NotesDialog(const QString &machine_name,
                         std::function<const NoteHistory *()> history, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::NotesDialog>()), history_(std::move(history))
{
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("Notes - %1").arg(machine_name));
    // The dialog is deleted when closed, which also stops and destroys the poll timer it owns.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ui_->notesView->setFont(fixed);
    connect(ui_->copyButton, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(ui_->notesView->toPlainText());
    });
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &NotesDialog::refresh);
    poll_.start();
    // An immediate refresh fills the view before the first tick; shown_revision_ starts at the
    // largest quint64, so the first refresh builds the text unless the history reports that very
    // value.
    refresh();
}

NotesDialog::~NotesDialog() = default;

void NotesDialog::refresh()
{
    const NoteHistory *history = history_ ? history_() : nullptr;
    // A missing history counts as revision 0 with no notes.
    const quint64 revision = history ? history->revision() : 0;
    if (revision == shown_revision_)
        return;
    shown_revision_ = revision;
    QStringList lines;
    const std::vector<NoteEntry> notes =
        history ? history->newest_first() : std::vector<NoteEntry>{};
    const QDate today = QDate::currentDate();
    for (const NoteEntry &note : notes)
        lines << note_line(note, today);
    // Someone reading further down keeps the place; at the top the newest
    // note comes into view.
    QScrollBar *bar = ui_->notesView->verticalScrollBar();
    // Both values are read before the text is replaced, since replacing it can move the scroll
    // bar.
    const bool at_top = bar->value() == bar->minimum();
    const int position = bar->value();
    ui_->notesView->setPlainText(lines.join(QLatin1Char('\n')));
    bar->setValue(at_top ? bar->minimum() : position);
    ui_->headLine->setText(
        notes.empty() ? QStringLiteral("No notes yet")
                      : QStringLiteral("%1 notes, newest first (the last %2 are kept)")
                            .arg(notes.size())
                            .arg(NoteHistory::kCapacity));
}

QStringList NotesDialog::shown_lines() const
{
    const QString text = ui_->notesView->toPlainText();
    // Splitting empty text would give one empty line, so no notes give an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace dnc
