// The window's Journal page: the transfer journal's rows, newest first,
// filtered by machine, file, kind, result and dates; "Open File" loads a
// row's file into the current machine's editor, "History" shows its
// versions in the program history, "Save as CSV" writes every row that the
// filters find for a spreadsheet.
#pragma once

#include "records/journal.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

namespace Ui
{
class JournalDialog;
}

namespace dnc
{

class JournalDialog : public QDialog
{
    Q_OBJECT
public:
    // The rows a search shows at most (the CSV takes every row).
    static constexpr int kShownRows = 1000;

    JournalDialog(QString journal_path, const QStringList &machines, QWidget *parent = nullptr);
    ~JournalDialog() override;

    // What "Open File" does with the selected row's file.
    void set_open_file(std::function<void(const QString &)> open);
    // What "History" does with it; unset, the button is hidden (program
    // history is off).
    void set_show_history(std::function<void(const QString &)> show);

    // Runs the filters' query and shows the rows.
    void search();
    // The filters as a query (CSV: every row).
    JournalQuery query(bool every_row) const;
    const std::vector<JournalRow> &rows() const { return rows_; }
    // Writes every row the filters find to `path`. False with the reason.
    bool save_csv(const QString &path, QString *error);

private:
    QString selected_file() const;
    void ask_and_save_csv();

    std::unique_ptr<Ui::JournalDialog> ui_;
    QString journal_path_;
    std::vector<JournalRow> rows_;
    std::function<void(const QString &)> open_file_;
    std::function<void(const QString &)> show_history_;
};

} // namespace dnc
