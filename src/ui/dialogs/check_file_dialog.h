// The verdict of "Check File" when the editor and the file differ: "Files
// Are Different", with "Run Compare" (starts the compare program, then
// closes with OK) and "Cancel".
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui
{
class CheckFileDialog;
}

namespace dnc
{

class CheckFileDialog : public QDialog
{
    Q_OBJECT
public:
    // `file`: the file the editor was checked against; `run_compare`: what
    // "Run Compare" does before the dialog closes.
    CheckFileDialog(const QString &file, std::function<void()> run_compare,
                    QWidget *parent = nullptr);
    ~CheckFileDialog() override;

private:
    std::unique_ptr<Ui::CheckFileDialog> ui_;
};

} // namespace dnc
