/*
 * Lets the user pick 1 to 4 columns and then print or preview the job given by set_job() through
 * print_columns(). Choosing the printer and reporting problems go through chooser_ and reporter_,
 * which default to a QPrintDialog and a warning box and can be replaced. Both print() and
 * preview() emit columns_chosen() first, and both use printer_, so settings chosen for one carry
 * over to the other.
 */
#include "ui/print/print_columns_dialog.h"

#include "ui_print_columns_dialog.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>

namespace dnc
{

PrintColumnsDialog::PrintColumnsDialog(QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PrintColumnsDialog>())
{
    ui_->setupUi(this);
    // The default chooser reads source_.title when it runs, so the title comes from the last
    // set_job().
    chooser_ = [this](QPrinter &printer) {
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("Print %1").arg(source_.title));
        return dialog.exec() == QDialog::Accepted;
    };
    reporter_ = [this](const QString &problem) {
        QMessageBox::warning(this, QStringLiteral("Print"), problem);
    };
    connect(ui_->printButton, &QPushButton::clicked, this, &PrintColumnsDialog::print);
    connect(ui_->previewButton, &QPushButton::clicked, this, &PrintColumnsDialog::preview);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

PrintColumnsDialog::~PrintColumnsDialog() = default;

int PrintColumnsDialog::columns() const
{
    // The highest ticked choice wins.
    if (ui_->columns4->isChecked())
        return 4;
    if (ui_->columns3->isChecked())
        return 3;
    if (ui_->columns2->isChecked())
        return 2;
    return 1;
}

void PrintColumnsDialog::set_columns(int columns)
{
    QRadioButton *choices[] = {ui_->columns1, ui_->columns2, ui_->columns3, ui_->columns4};
    // Out-of-range counts are clamped, e.g. 0 selects one column and 7 selects four.
    choices[std::clamp(columns, 1, 4) - 1]->setChecked(true);
}

void PrintColumnsDialog::set_job(PrintSource source, int print_margin)
{
    source_ = std::move(source);
    print_margin_ = print_margin;
    ui_->titleLine->setText(source_.title);
}

void PrintColumnsDialog::set_printer_chooser(std::function<bool(QPrinter &)> chooser)
{
    chooser_ = std::move(chooser);
}

void PrintColumnsDialog::set_problem_reporter(std::function<void(const QString &)> reporter)
{
    reporter_ = std::move(reporter);
}

void PrintColumnsDialog::print()
{
    const int chosen = columns();
    emit columns_chosen(chosen);
    // The dialog hides before the printer dialog opens, and accept() follows whether printing was
    // cancelled, failed or succeeded.
    hide();
    if (chooser_(printer_)) {
        QString problem;
        // When print_columns() fails, its problem text goes to reporter_.
        if (!print_columns(printer_, source_, chosen, print_margin_, QDateTime::currentDateTime(),
                           &problem))
            reporter_(problem);
    }
    accept();
}

void PrintColumnsDialog::preview()
{
    const int chosen = columns();
    emit columns_chosen(chosen);
    QPrintPreviewDialog preview(&printer_, this);
    preview.setWindowTitle(QStringLiteral("Print Preview %1").arg(source_.title));
    // One timestamp serves every repaint of the preview, so the printed time does not change while
    // it is open.
    const QDateTime when = QDateTime::currentDateTime();
    // The lambda refers to chosen and when by reference; they live until preview.exec() returns.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter *printer) {
        QString problem;
        if (!print_columns(*printer, source_, chosen, print_margin_, when, &problem))
            reporter_(problem);
    });
    preview.exec();
}

} // namespace dnc
