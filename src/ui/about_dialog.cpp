/*
 * Fills the About dialog's form with a bold name line at 1.4 times the form's font size, the
 * program icon at 64×64 pixels, the application version and the user-data folder it is given.
 */
#include "ui/about_dialog.h"

#include "ui/status_pictures.h"
#include "ui_about_dialog.h"

#include <QCoreApplication>

namespace dnc
{

AboutDialog::AboutDialog(const QString &user_data_folder, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>())
{
    ui_->setupUi(this);
    QFont name_font = ui_->nameLine->font();
    name_font.setBold(true);
    name_font.setPointSizeF(name_font.pointSizeF() * 1.4);
    ui_->nameLine->setFont(name_font);
    ui_->picture->setPixmap(program_icon().pixmap(64, 64));
    ui_->versionLine->setText(QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion()));
    ui_->folderLine->setText(QStringLiteral("User-data folder: %1").arg(user_data_folder));
}

// Defined here, where Ui::AboutDialog is a complete type, so the unique_ptr can delete it.
AboutDialog::~AboutDialog() = default;

} // namespace dnc
