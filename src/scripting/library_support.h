// What the library's routines share: reading their arguments, handing back
// results, finding their machine, and carrying work to the UI thread.
//
// A routine raises its errors (luaL_error) only on the script's own thread,
// never inside work carried to the UI thread: that work records what went
// wrong and the routine raises it afterwards.
#pragma once

#include "scripting/lua_text.h"
#include "scripting/script_engine.h"
#include "scripting/scripting.h"

#include <QString>
#include <functional>
#include <lua.hpp>

namespace dnc
{

class Machine;
class Workspace;

namespace lib
{

// The machine whose engine runs the script.
MachineScripts &scripts(lua_State *L);
Machine &machine(lua_State *L);
Workspace &workspace(lua_State *L);
int machine_index(lua_State *L);

// Argument n converted as its parameter text names it: a text (numbers
// become their text), a 32-bit integer (a number with a fraction is
// rounded to the nearest, halves to even), a double.
QString text_arg(lua_State *L, int n);
int int_arg(lua_State *L, int n);
double double_arg(lua_State *L, int n);

inline int push_text(lua_State *L, const QString &text)
{
    lua::push_text(L, text);
    return 1;
}
inline int push_bool(lua_State *L, bool value)
{
    lua_pushboolean(L, value);
    return 1;
}
inline int push_integer(lua_State *L, qint64 value)
{
    lua_pushinteger(L, value);
    return 1;
}
inline int push_number(lua_State *L, double value)
{
    lua_pushnumber(L, value);
    return 1;
}

// Runs `work` on the UI thread and waits for it (at once when the script
// runs there). Raises the halt error afterwards when the script was halted
// meanwhile (the UI thread may have run the machine's Reset).
void on_ui(lua_State *L, const std::function<void()> &work);

// Raises a script error with `text` (the script's file and line in
// front). Does not return.
[[noreturn]] void raise(lua_State *L, const QString &text);

// The routines, by group (the registration table in script_library.cpp
// lists them).
#define DNC_ROUTINE(name) int name(lua_State *L)

// editor and lines
DNC_ROUTINE(GetLine);
DNC_ROUTINE(CurrentLine);
DNC_ROUTINE(SetCurrentLine);
DNC_ROUTINE(SelectStart);
DNC_ROUTINE(SelectEnd);
DNC_ROUTINE(SetLine);
DNC_ROUTINE(CurrentLineNum);
DNC_ROUTINE(GotoLine);
DNC_ROUTINE(LineCount);
DNC_ROUTINE(InsertLine);
DNC_ROUTINE(SelectLines);
DNC_ROUTINE(SelectAll);
DNC_ROUTINE(AddLine);
DNC_ROUTINE(DeleteLine);
DNC_ROUTINE(ClearEditor);
DNC_ROUTINE(AddFile);
DNC_ROUTINE(LoadFile);
DNC_ROUTINE(MyLog);
// NC words: editor forms and text forms
DNC_ROUTINE(GetValue);
DNC_ROUTINE(GetValue_S);
DNC_ROUTINE(StripComment);
DNC_ROUTINE(StripComment_S);
DNC_ROUTINE(StripSpaces);
DNC_ROUTINE(StripSpaces_S);
DNC_ROUTINE(Rotate_S);
DNC_ROUTINE(Rotate);
DNC_ROUTINE(GetComment_S);
DNC_ROUTINE(GetComment);
DNC_ROUTINE(FormatNumber);
DNC_ROUTINE(ReplaceValue_S);
DNC_ROUTINE(ReplaceValue);
DNC_ROUTINE(Scale);
DNC_ROUTINE(Scale_S);
DNC_ROUTINE(Offset);
DNC_ROUTINE(Offset_S);
DNC_ROUTINE(HasAddress_S);
DNC_ROUTINE(HasAddress);
DNC_ROUTINE(ChangeV_S);
DNC_ROUTINE(ChangeV);
DNC_ROUTINE(AddSpaces_S);
DNC_ROUTINE(AddSpaces);
DNC_ROUTINE(Rear_S);
DNC_ROUTINE(Rear);
DNC_ROUTINE(Front_S);
DNC_ROUTINE(Front);
DNC_ROUTINE(Remove_S);
DNC_ROUTINE(Remove);
// the line in hand and the transfer
DNC_ROUTINE(GetIOLine);
DNC_ROUTINE(SetIOLine);
DNC_ROUTINE(IsFirstLine);
DNC_ROUTINE(IsLastLine);
DNC_ROUTINE(GetMachineName);
DNC_ROUTINE(Stop);
DNC_ROUTINE(ScriptReset);
DNC_ROUTINE(Punch);
DNC_ROUTINE(PunchManRead);
DNC_ROUTINE(PunchLeader);
DNC_ROUTINE(Wait);
DNC_ROUTINE(Output);
DNC_ROUTINE(Cancel);
DNC_ROUTINE(SendXon);
DNC_ROUTINE(SendXoff);
DNC_ROUTINE(TriggerAutoSave);
DNC_ROUTINE(Note);
DNC_ROUTINE(SendFile);
DNC_ROUTINE(DNCSetting);
DNC_ROUTINE(PunchMulti);
DNC_ROUTINE(AddMultiFile);
DNC_ROUTINE(AddBatchFile);
DNC_ROUTINE(FinishedSending);
DNC_ROUTINE(ResetButton);
DNC_ROUTINE(ProcessMessages);
// files, printing, programs
DNC_ROUTINE(ExecuteFile);
DNC_ROUTINE(CreateFile);
DNC_ROUTINE(OpenFile);
DNC_ROUTINE(WriteToFile);
DNC_ROUTINE(WritelnToFile);
DNC_ROUTINE(CloseFile);
DNC_ROUTINE(Print);
DNC_ROUTINE(SavePrint);
DNC_ROUTINE(ClearPrint);
// spreadsheet
DNC_ROUTINE(release_excel);
DNC_ROUTINE(ExcelAdd);
DNC_ROUTINE(ExcelGet);
DNC_ROUTINE(ExcelColor);
// file list
DNC_ROUTINE(FirstListFile);
DNC_ROUTINE(NextListFile);
DNC_ROUTINE(ListFileCount);
DNC_ROUTINE(SetListFolder);
DNC_ROUTINE(FileNameFromList);
DNC_ROUTINE(IsLastListFile);
DNC_ROUTINE(ListFileFilter);
DNC_ROUTINE(GetSelectedFileCount);
DNC_ROUTINE(GetSelectedFilename);

#undef DNC_ROUTINE

// Properties: pushes the value of property `id` / sets it from the value
// at stack index `value`.
enum class Property {
    DefaultSaveDir,
    DefaultReadDir,
    DefaultExt,
    Global1, // Global1 .. Global9 follow in order
};
int get_property(lua_State *L, int id);
void set_property(lua_State *L, int id, int value);

} // namespace lib
} // namespace dnc
