// The library's editor routines: reading, replacing, inserting and deleting
// lines of the machine's editor, the caret and the selection, and loading
// files into it. Lines are numbered from 1; the caret line is the line that
// holds the cursor.
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "scripting/library_support.h"

#include <algorithm>
#include <functional>

namespace dnc::lib
{

namespace
{

// A line number a routine needs to exist, or the error that says it does
// not.
void check_line(lua_State *L, const char *routine, int index, int count, bool up_to_count)
{
    // With up_to_count false, only index >= 1 is checked and count serves only in the message.
    if (index >= 1 && (!up_to_count || index <= count))
        return;
    raise(L, QStringLiteral("%1: there is no line %2 (the editor has %3 lines)")
                 .arg(QString::fromLatin1(routine))
                 .arg(index)
                 .arg(count));
}

// Runs `edit` on the UI thread with the machine's editor: the workspace,
// the machine's index and how many lines the editor holds now.
void on_editor(lua_State *L, const std::function<void(Workspace &, int, int)> &edit)
{
    on_ui(L, [&] {
        Workspace &ws = workspace(L);
        const int m = machine_index(L);
        // The count is read in the same UI call as the edit, so the bounds check and the change
        // see the same editor.
        edit(ws, m, ws.editor_line_count(m));
    });
}

} // namespace

int GetLine(lua_State *L)
{
    const int index = int_arg(L, 1);
    // Only the lower bound is checked here, because the line count is not known before the UI
    // call.
    check_line(L, "GetLine", index, 0, false);
    QString text;
    on_ui(L, [&] { text = workspace(L).editor_line(machine_index(L), index); });
    return push_text(L, text);
}

int CurrentLine(lua_State *L)
{
    QString text;
    on_ui(L, [&] {
        Workspace &ws = workspace(L);
        const int m = machine_index(L);
        // An empty editor gives empty text and does not ask for a line.
        if (ws.editor_line_count(m) > 0)
            text = ws.editor_line(m, ws.editor_cursor_line(m));
    });
    return push_text(L, text);
}

int SetCurrentLine(lua_State *L)
{
    const QString text = text_arg(L, 1);
    on_ui(L, [&] {
        Workspace &ws = workspace(L);
        const int m = machine_index(L);
        ws.replace_editor_line(m, ws.editor_cursor_line(m), text);
    });
    return 0;
}

int SelectStart(lua_State *L)
{
    int line = 0;
    on_ui(L, [&] { line = workspace(L).editor_selection(machine_index(L)).first; });
    return push_integer(L, line);
}

int SelectEnd(lua_State *L)
{
    int line = 0;
    on_ui(L, [&] { line = workspace(L).editor_selection(machine_index(L)).last; });
    return push_integer(L, line);
}

int SetLine(lua_State *L)
{
    const int index = int_arg(L, 1);
    const QString text = text_arg(L, 2);
    int count = 0;
    on_editor(L, [&](Workspace &ws, int m, int lines) {
        // The count is copied out so the error can be raised after on_editor returns, using the
        // count the edit saw.
        count = lines;
        if (index >= 1 && index <= count)
            ws.replace_editor_line(m, index, text);
    });
    check_line(L, "SetLine", index, count, true);
    return 0;
}

int CurrentLineNum(lua_State *L)
{
    int line = 0;
    on_ui(L, [&] { line = workspace(L).editor_cursor_line(machine_index(L)); });
    return push_integer(L, line);
}

int GotoLine(lua_State *L)
{
    const int index = int_arg(L, 1);
    on_editor(L, [&](Workspace &ws, int m, int count) {
        if (count > 0)
            ws.set_editor_cursor_line(m, std::clamp(index, 1, count));
    });
    return 0;
}

int LineCount(lua_State *L)
{
    int count = 0;
    on_ui(L, [&] { count = workspace(L).editor_line_count(machine_index(L)); });
    return push_integer(L, count);
}

int InsertLine(lua_State *L)
{
    const QString text = text_arg(L, 1);
    on_editor(L, [&](Workspace &ws, int m, int count) {
        const int before = count == 0 ? 1 : std::clamp(ws.editor_cursor_line(m), 1, count);
        ws.insert_editor_line(m, before, text);
    });
    return 0;
}

int SelectLines(lua_State *L)
{
    const int first = int_arg(L, 1);
    const int last = int_arg(L, 2);
    on_editor(L, [&](Workspace &ws, int m, int count) {
        if (count == 0)
            return;
        const int from = std::clamp(std::min(first, last), 1, count);
        const int to = std::clamp(std::max(first, last), 1, count);
        ws.select_editor_lines(m, from, to);
    });
    return 0;
}

int SelectAll(lua_State *L)
{
    on_editor(L, [&](Workspace &ws, int m, int count) {
        if (count > 0)
            ws.select_editor_lines(m, 1, count);
    });
    return 0;
}

int AddLine(lua_State *L)
{
    const QString text = text_arg(L, 1);
    on_ui(L, [&] { workspace(L).memo_add(machine_index(L), text); });
    return 0;
}

int DeleteLine(lua_State *L)
{
    const int index = int_arg(L, 1);
    int count = 0;
    on_editor(L, [&](Workspace &ws, int m, int lines) {
        count = lines;
        if (index >= 1 && index <= count)
            ws.delete_editor_line(m, index);
    });
    check_line(L, "DeleteLine", index, count, true);
    return 0;
}

int ClearEditor(lua_State *L)
{
    on_ui(L, [&] {
        workspace(L).clear_editor(machine_index(L));
        // The record is marked unmodified together with the clearing, in the same UI call.
        machine(L).record().memo_modified = false;
    });
    return 0;
}

int AddFile(lua_State *L)
{
    // The file is read before the UI call, so a read error is raised before the editor is touched.
    const QString path = scripts(L).scripting().script_path(text_arg(L, 1));
    QStringList lines;
    QString error;
    if (!read_program_file(path, &lines, &error))
        raise(L, QStringLiteral("AddFile: cannot read %1: %2").arg(path, error));
    on_ui(L, [&] { workspace(L).memo_add_lines(machine_index(L), lines); });
    return 0;
}

int LoadFile(lua_State *L)
{
    const QString name = scripts(L).scripting().script_path(text_arg(L, 1));
    on_ui(L, [&] {
        Machine &m = machine(L);
        load_editor_file(m, name);
        // The record's filename and the displayed name change only after the file is loaded.
        m.record().set_filename(name);
        display_filename(m, name);
    });
    return 0;
}

int MyLog(lua_State *L)
{
    const QString text = text_arg(L, 1);
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // Control characters become their codes, so a tab shows as "[#9]" and CR LF as
        // "[#13][#10]".
        if (c.unicode() < 32)
            shown += QStringLiteral("[#%1]").arg(int(c.unicode()));
        else
            shown += c;
    }
    on_ui(L, [&] {
        Engine &engine = machine(L).engine();
        // This writes to the engine's current machine, not to the machine that machine_index(L)
        // gives for this script.
        engine.workspace().memo_add(engine.current_machine(), shown);
    });
    return 0;
}

} // namespace dnc::lib
