/*
 * Links a machine's settings and editor to renumber_lines. renumber_options copies the renumbering
 * fields from the record. renumber_editor renumbers a copy of the editor's lines, writes them back
 * only when something changed, and then updates the record.
 */
#include "engine/editor_renumber.h"

#include "engine/machine.h"

namespace dnc
{

RenumberOptions renumber_options(const MachineSettingsRecord &r)
{
    RenumberOptions options;
    options.RenumberStart = r.RenumberStart;
    options.RenumberIncrement = r.RenumberIncrement;
    options.ExistingOnly = r.ExistingOnly;
    options.AddSpaces = r.AddSpaces;
    options.IncludeComments = r.IncludeComments;
    options.StartCommentChar = r.StartCommentChar;
    options.EndCommentChar = r.EndCommentChar;
    return options;
}

void renumber_editor(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    // Cleared so that a stale cancel does not stop this run; renumber_lines watches it through the
    // pointer.
    r.abort2 = false;
    QStringList lines = ws.editor_lines(index);
    const RenumberOutcome outcome = renumber_lines(lines, renumber_options(r), &r.abort2);
    if (outcome.end_comment_char_defaulted)
        r.EndCommentChar = QStringLiteral(")");
    if (outcome.renumbered)
        ws.set_editor_text(index, lines);
    ws.highlight_line(index, 1);
    if (outcome.renumbered)
        r.memo_modified = true;
}

} // namespace dnc
