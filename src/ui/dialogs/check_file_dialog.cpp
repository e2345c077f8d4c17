/*
 * Shows the "Check File" verdict with the file's path. The caller's run_compare is moved into the
 * "Run Compare" handler, which calls it before closing with accept.
 */
#include "ui/dialogs/check_file_dialog.h"

#include "ui_check_file_dialog.h"

namespace dnc
{

CheckFileDialog::CheckFileDialog(const QString &file, std::function<void()> run_compare,
                                 QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CheckFileDialog>())
{
    ui_->setupUi(this);
    QFont large = ui_->verdict->font();
    large.setBold(true);
    // The verdict is bold at 1.8 times the form's size, e.g. 9 pt becomes 16.2 pt.
    large.setPointSizeF(large.pointSizeF() * 1.8);
    ui_->verdict->setFont(large);
    ui_->fileLine->setText(file);
    connect(ui_->runCompareButton, &QPushButton::clicked, this,
            [this, run_compare = std::move(run_compare)] {
                run_compare();
                accept();
            });
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CheckFileDialog::~CheckFileDialog() = default;

} // namespace dnc
