// A machine's notes with their times, newest first, in a window of its own
// that stays open beside the main window and follows new notes as they
// come. The text can be selected and copied, or copied whole.
//
// Threads: UI thread.
#pragma once

#include "engine/note_history.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

namespace Ui
{
class NotesDialog;
}

namespace dnc
{

// One note as a line: "14:03:22  Finished Sending", with the date in front
// when it is not from today and "(3 more times)" after a note that was made
// again in a row.
QString note_line(const NoteEntry &note, const QDate &today = QDate::currentDate());

class NotesDialog : public QDialog
{
    Q_OBJECT
public:
    // `history` names the machine's notes each time it is asked (null while
    // the machine is not there).
    NotesDialog(const QString &machine_name, std::function<const NoteHistory *()> history,
                QWidget *parent = nullptr);
    ~NotesDialog() override;

    // The notes as shown, one line each.
    QStringList shown_lines() const;
    // Shows the notes again when there are new ones.
    void refresh();

private:
    std::unique_ptr<Ui::NotesDialog> ui_;
    std::function<const NoteHistory *()> history_;
    quint64 shown_revision_ = ~quint64(0);
    QTimer poll_;
};

} // namespace dnc
