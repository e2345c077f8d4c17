// The small dialog of "Add" and "Edit" in the directory shortcuts: a
// description and a folder, with "Browse..." for the folder picker.
#pragma once

#include "config/directory_shortcuts.h"

#include <QDialog>
#include <memory>

namespace Ui
{
class ShortcutEntryDialog;
}

namespace dnc
{

class ShortcutEntryDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Add, Edit };

    explicit ShortcutEntryDialog(QWidget *parent = nullptr);
    ~ShortcutEntryDialog() override;

    // "Add Shortcut" or "Edit Shortcut".
    void set_mode(Mode mode);
    Mode mode() const { return mode_; }
    void set_shortcut(const DirectoryShortcut &shortcut);
    void set_description(const QString &description);
    // The fields; after "OK" the path ends with "/".
    DirectoryShortcut shortcut() const;

    void accept() override;

private:
    void browse();

    std::unique_ptr<Ui::ShortcutEntryDialog> ui_;
    Mode mode_ = Mode::Add;
};

} // namespace dnc
