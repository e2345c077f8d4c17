// The library's routines that reach beyond the machine's own editor: the
// spreadsheet the operator has open, and the file list (the main window's,
// or in the headless server a list of the machine's read folder).
#include "engine/machine.h"
#include "scripting/library_support.h"
#include "scripting/spreadsheet_link.h"

namespace dnc::lib
{

namespace
{

// Gives the spreadsheet link two things: a callback that adds text to this machine's notes, and
// the engine's halt flag, so a long call can report progress and notice a halt. The lambda keeps a
// reference to the machine.
SpreadsheetLink::Caller caller(lua_State *L)
{
    Machine &m = machine(L);
    return {[&m](const QString &text) { m.note(text); }, &ScriptEngine::of(L).halt_flag()};
}

// A spreadsheet call that failed: a halted script stops, a refusal of the
// spreadsheet is an error in the script.
void check(lua_State *L, const char *routine, SpreadsheetLink::Result result, const QString &error)
{
    // The halt is checked first, so a script halted during the call stops even when the call did
    // not fail. Only Result::Failed raises an error; every other result returns normally.
    ScriptEngine::of(L).check_halt(L);
    if (result == SpreadsheetLink::Result::Failed)
        raise(L, QStringLiteral("%1: %2").arg(QString::fromLatin1(routine), error));
}

} // namespace

int release_excel(lua_State *L)
{
    scripts(L).scripting().spreadsheet().release();
    return 0;
}

int ExcelAdd(lua_State *L)
{
    const int row = int_arg(L, 1);
    const int col = int_arg(L, 2);
    const QString text = text_arg(L, 3);
    // A row or column below 1 is ignored without an error: ExcelAdd and ExcelColor do nothing, and
    // ExcelGet returns empty text.
    if (row < 1 || col < 1)
        return 0;
    QString error;
    const auto result =
        scripts(L).scripting().spreadsheet().set_cell(row, col, text, caller(L), &error);
    check(L, "ExcelAdd", result, error);
    return 0;
}

int ExcelGet(lua_State *L)
{
    const int row = int_arg(L, 1);
    const int col = int_arg(L, 2);
    if (row < 1 || col < 1)
        return push_text(L, QString());
    QString text;
    QString error;
    const auto result =
        scripts(L).scripting().spreadsheet().get_cell(row, col, caller(L), &text, &error);
    check(L, "ExcelGet", result, error);
    // The text is pushed even when the link left it unset, in which case the script gets empty
    // text.
    return push_text(L, text);
}

int ExcelColor(lua_State *L)
{
    const int row = int_arg(L, 1);
    const int col = int_arg(L, 2);
    const int colour = int_arg(L, 3);
    if (row < 1 || col < 1)
        return 0;
    QString error;
    const auto result =
        scripts(L).scripting().spreadsheet().set_colour(row, col, colour, caller(L), &error);
    check(L, "ExcelColor", result, error);
    return 0;
}

int FirstListFile(lua_State *L)
{
    on_ui(L, [&] {
        FileList &list = scripts(L).scripting().file_list(machine(L));
        // Selects the first entry that is not a folder. If the list is empty or holds only
        // folders, the selection stays as it was.
        for (int i = 0; i < list.count(); ++i) {
            if (!list.is_folder(i)) {
                list.select(i);
                return;
            }
        }
    });
    return 0;
}

int NextListFile(lua_State *L)
{
    on_ui(L, [&] {
        FileList &list = scripts(L).scripting().file_list(machine(L));
        // The search starts just after the current selection; with no selection (-1) it starts at
        // 0. Example: selected 3, entries 4 and 5 are folders, entry 6 is a file, so 6 is
        // selected. If no file follows, the selection does not change.
        for (int i = std::max(list.selected() + 1, 0); i < list.count(); ++i) {
            if (!list.is_folder(i)) {
                list.select(i);
                return;
            }
        }
    });
    return 0;
}

int ListFileCount(lua_State *L)
{
    int count = 0;
    on_ui(L, [&] { count = scripts(L).scripting().file_list(machine(L)).count(); });
    return push_integer(L, count);
}

int SetListFolder(lua_State *L)
{
    const QString folder = text_arg(L, 1);
    bool shown = false;
    // The script gets set_folder's own yes-or-no result.
    on_ui(L, [&] { shown = scripts(L).scripting().file_list(machine(L)).set_folder(folder); });
    return push_bool(L, shown);
}

int FileNameFromList(lua_State *L)
{
    QString path;
    on_ui(L, [&] {
        FileList &list = scripts(L).scripting().file_list(machine(L));
        if (list.selected() >= 0)
            path = list.path(list.selected());
    });
    return push_text(L, path);
}

int IsLastListFile(lua_State *L)
{
    bool last = true;
    on_ui(L, [&] {
        FileList &list = scripts(L).scripting().file_list(machine(L));
        // True for an empty list or when the selected index is the last one (count 5, selected 4).
        // With entries present and nothing selected (-1), the result is false. Folders count as
        // entries here.
        last = list.count() == 0 || list.selected() >= list.count() - 1;
    });
    return push_bool(L, last);
}

int ListFileFilter(lua_State *L)
{
    const QString filter = text_arg(L, 1);
    on_ui(L, [&] { scripts(L).scripting().file_list(machine(L)).set_filter(filter); });
    return 0;
}

int GetSelectedFileCount(lua_State *L)
{
    int count = 0;
    on_ui(L, [&] {
        count = int(scripts(L).scripting().file_list(machine(L)).selected_paths().size());
    });
    return push_integer(L, count);
}

int GetSelectedFilename(lua_State *L)
{
    const int index = int_arg(L, 1);
    QString path;
    on_ui(L, [&] {
        const QStringList selected = scripts(L).scripting().file_list(machine(L)).selected_paths();
        // The index is zero-based; an index outside the selection returns empty text.
        if (index >= 0 && index < selected.size())
            path = selected.at(index);
    });
    return push_text(L, path);
}

} // namespace dnc::lib
