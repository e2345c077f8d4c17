// Help > "About...": the program's name, version and user-data folder.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui
{
class AboutDialog;
}

namespace dnc
{

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    AboutDialog(const QString &user_data_folder, QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
};

} // namespace dnc
