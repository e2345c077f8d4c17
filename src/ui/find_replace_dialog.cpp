/*
 * One dialog class serves as Find or Replace, depending on the mode given at construction; Find
 * mode hides the replace widgets. It acts on an NcEditor held through a QPointer, so an editor
 * that has been destroyed reads as null and every action then returns false or 0. search is the
 * single route into the editor's findFirst, and find_next, replace_one and replace_all build on
 * it. Each miss goes through not_found to the handler that the owner installs.
 */
#include "ui/find_replace_dialog.h"

#include "ui/nc_editor.h"
#include "ui_find_replace_dialog.h"

namespace dnc
{

const QString FindReplaceDialog::kFindNotFound =
    QStringLiteral("Finished searching the document. The search item was not found.");
const QString FindReplaceDialog::kReplaceNotFound = QStringLiteral("Text not found");

FindReplaceDialog::FindReplaceDialog(Mode mode, QWidget *parent)
    : QDialog(parent), mode_(mode), ui_(std::make_unique<Ui::FindReplaceDialog>())
{
    ui_->setupUi(this);
    const bool replace = mode == Mode::Replace;
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    ui_->replaceLabel->setVisible(replace);
    ui_->replaceEdit->setVisible(replace);
    ui_->replaceButton->setVisible(replace);
    ui_->replaceAllButton->setVisible(replace);
    connect(ui_->findNextButton, &QPushButton::clicked, this, &FindReplaceDialog::find_next);
    connect(ui_->replaceButton, &QPushButton::clicked, this, &FindReplaceDialog::replace_one);
    connect(ui_->replaceAllButton, &QPushButton::clicked, this, &FindReplaceDialog::replace_all);
    // Sizes the dialog to the widgets still visible, so the Find dialog has no room left over from
    // the hidden replace row.
    adjustSize();
}

FindReplaceDialog::~FindReplaceDialog() = default;

void FindReplaceDialog::set_not_found_handler(std::function<void(const QString &)> handler)
{
    not_found_handler_ = std::move(handler);
}

void FindReplaceDialog::open_for(NcEditor *editor)
{
    editor_ = editor;
    if (editor && editor->hasSelectedText()) {
        const QString selected = editor->selectedText();
        // A multi-line selection cannot sit in the one-line find box, so the previous find text is
        // kept instead.
        if (!selected.contains(QLatin1Char('\n')))
            ui_->findEdit->setText(selected);
    }
    // Non-modal; raise and activateWindow bring a dialog that is already open to the front.
    show();
    raise();
    activateWindow();
    ui_->findEdit->setFocus();
    // The find text is selected so that typing replaces it.
    ui_->findEdit->selectAll();
}

void FindReplaceDialog::set_find_text(const QString &text)
{
    ui_->findEdit->setText(text);
}

void FindReplaceDialog::set_replace_text(const QString &text)
{
    ui_->replaceEdit->setText(text);
}

bool FindReplaceDialog::search(bool from_start)
{
    const QString text = ui_->findEdit->text();
    // An empty find text also returns false here, so find_next reports it as not found.
    if (!editor_ || text.isEmpty())
        return false;
    const bool match_case = ui_->matchCaseBox->isChecked();
    const bool whole_word = ui_->wholeWordBox->isChecked();
    // Downwards from the cursor (or the start), without wrapping round.
    const int line = from_start ? 0 : -1;
    const int index = from_start ? 0 : -1;
    return editor_->findFirst(text, false, match_case, whole_word, false, true, line, index);
}

void FindReplaceDialog::not_found()
{
    const QString text = mode_ == Mode::Find ? kFindNotFound : kReplaceNotFound;
    // Without a handler, a miss is silent.
    if (not_found_handler_)
        not_found_handler_(text);
}

bool FindReplaceDialog::find_next()
{
    if (search(false))
        return true;
    not_found();
    return false;
}

bool FindReplaceDialog::replace_one()
{
    // With no editor or a read-only editor nothing happens, and no message is shown.
    if (!editor_ || editor_->isReadOnly())
        return false;
    const QString text = ui_->findEdit->text();
    const Qt::CaseSensitivity cs =
        ui_->matchCaseBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The match found last is replaced; then the next one is looked for.
    if (editor_->hasSelectedText() && editor_->selectedText().compare(text, cs) == 0)
        editor_->replaceSelectedText(ui_->replaceEdit->text());
    // After the last match is replaced, this still reports not found.
    return find_next();
}

int FindReplaceDialog::replace_all()
{
    // An empty find text returns 0 without the not-found message, unlike find_next.
    if (!editor_ || editor_->isReadOnly() || ui_->findEdit->text().isEmpty())
        return 0;
    int count = 0;
    // The whole run is one undo step, so a single undo restores every replacement.
    editor_->beginUndoAction();
    // Starts at the top of the document, so matches above the cursor are replaced too.
    bool found = search(true);
    while (found) {
        editor_->replace(ui_->replaceEdit->text());
        ++count;
        found = editor_->findNext();
    }
    editor_->endUndoAction();
    // The message appears only when nothing at all was replaced.
    if (count == 0)
        not_found();
    return count;
}

} // namespace dnc
