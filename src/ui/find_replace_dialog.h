// The editor's Find (Ctrl+F) and Replace (Ctrl+R) dialogs. Each searches
// downwards from the cursor of the editor it is bound to when opened; a
// search that finds nothing more says so ("Finished searching the document.
// The search item was not found." for Find, "Text not found" for Replace).
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

namespace Ui
{
class FindReplaceDialog;
}

namespace dnc
{

class NcEditor;

class FindReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Find, Replace };

    static const QString kFindNotFound;
    static const QString kReplaceNotFound;

    FindReplaceDialog(Mode mode, QWidget *parent = nullptr);
    ~FindReplaceDialog() override;

    Mode mode() const { return mode_; }
    // Binds the dialog to `editor` and shows it; the text selected in the
    // editor (within one line) becomes the text to find.
    void open_for(NcEditor *editor);
    // Who tells the operator that nothing was found (the main window's
    // message dialog).
    void set_not_found_handler(std::function<void(const QString &)> handler);

    void set_find_text(const QString &text);
    void set_replace_text(const QString &text);
    // The buttons' actions. False when nothing (more) was found.
    bool find_next();
    bool replace_one();
    // Replaces every match in the editor; returns how many.
    int replace_all();

private:
    bool search(bool from_start);
    void not_found();

    Mode mode_;
    std::unique_ptr<Ui::FindReplaceDialog> ui_;
    QPointer<NcEditor> editor_;
    std::function<void(const QString &)> not_found_handler_;
};

} // namespace dnc
