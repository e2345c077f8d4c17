// The "Print Columns" dialog: how many columns (1 to 4) the next print job
// has, and "Print", "Preview" or "Cancel". It keeps the job it was given
// (a file's or an editor's program) and the printer chosen last, while the
// program runs.
//
// "Print" asks for the printer (a CUPS printer, or a PDF file through the
// print dialog's "Print to File") and prints; "Preview" shows the pages on
// screen, from where they can be printed too.
#pragma once

#include "ui/print/print_job.h"

#include <QDialog>
#include <QPrinter>
#include <functional>
#include <memory>

namespace Ui
{
class PrintColumnsDialog;
}

namespace dnc
{

class PrintColumnsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PrintColumnsDialog(QWidget *parent = nullptr);
    ~PrintColumnsDialog() override;

    // The column choice (also read and written by the settings).
    int columns() const;
    void set_columns(int columns);

    // The next job, and the left margin ("PrintMargin") it is printed with.
    void set_job(PrintSource source, int print_margin);
    const PrintSource &job() const { return source_; }

    // How "Print" chooses the printer: by default the system's print dialog;
    // false when the operator cancels it.
    void set_printer_chooser(std::function<bool(QPrinter &)> chooser);
    // Where a printing problem is reported (by default a message box).
    void set_problem_reporter(std::function<void(const QString &)> reporter);

signals:
    // The operator printed or previewed with this many columns.
    void columns_chosen(int columns);

private:
    void print();
    void preview();

    std::unique_ptr<Ui::PrintColumnsDialog> ui_;
    PrintSource source_;
    int print_margin_ = 0;
    QPrinter printer_{QPrinter::HighResolution};
    std::function<bool(QPrinter &)> chooser_;
    std::function<void(const QString &)> reporter_;
};

} // namespace dnc
