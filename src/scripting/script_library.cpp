/*
 * Defines the routines and properties scripts can use, installs them into a Lua state and writes
 * the Markdown reference from the same tables. Each routine becomes a global C closure whose
 * upvalue points at its row; call_routine checks the argument count against the row's parameter
 * text before calling the row's function. install_script_library also stores, under the registry
 * key dnc.environment, the metatable that ScriptEngine::load gives every script's globals:
 * property names go to get_property and set_property, other reads fall through to the global
 * table, other writes stay in the script's own table. Properties are numbered by row, and those
 * numbers are read as Property values, so row order and that enumeration go together.
 */
#include "scripting/script_library.h"

#include "config/machine_settings_record.h"
#include "engine/machine.h"
#include "scripting/library_support.h"

#include <array>
#include <cstring>
#include <map>

namespace dnc
{

namespace
{

using R = ScriptResult;

// Group headings of the reference; a group's place there is where its first routine appears in
// kRoutines.
constexpr char kEditor[] = "Editor";
constexpr char kWords[] = "NC words";
constexpr char kLine[] = "The line in hand";
constexpr char kTransfer[] = "Transfer and machine";
constexpr char kFiles[] = "Files, printing and programs";
constexpr char kSheet[] = "Spreadsheet";
constexpr char kList[] = "File list";

// The library, in registration order.
const ScriptRoutine kRoutines[] = {
    {"release_excel", "", R::None, "", kSheet,
     "Lets go of the spreadsheet document and sheet; the next spreadsheet call attaches again.",
     lib::release_excel},
    {"GetValue", "Address: string", R::Variant, "number", kWords,
     "The value of the word Address in the caret line; -9999.9999 when it is not there.",
     lib::GetValue},
    {"GetValue_S", "Address: string; S: string", R::Variant, "number", kWords,
     "The value of the word Address in the text S; -9999.9999 when it is not there.",
     lib::GetValue_S},
    {"GetMachineName", "", R::Variant, "text", kTransfer, "The machine's name.",
     lib::GetMachineName},
    {"Stop", "S: string", R::None, "", kTransfer,
     "Asks the operator with the text S, buttons Abort and Ignore; Abort halts the script. "
     "Either way the running transfer stops.",
     lib::Stop},
    {"ScriptReset", "", R::None, "", kTransfer,
     "Halts the script at once and closes the script file.", lib::ScriptReset},
    {"GetLine", "Index: Integer", R::Variant, "text", kEditor,
     "Editor line Index; empty text beyond the last line. An Index below 1 is an error.",
     lib::GetLine},
    {"StripComment", "", R::None, "", kWords, "Removes the comment from each selected line.",
     lib::StripComment},
    {"StripComment_S", "Line: string", R::Variant, "text", kWords, "Line without its comment.",
     lib::StripComment_S},
    {"StripSpaces", "", R::None, "", kWords,
     "Removes the blanks from each selected line, the comment moved to the end.", lib::StripSpaces},
    {"StripSpaces_S", "Line: string", R::Variant, "text", kWords,
     "Line without blanks, its comment moved to the end.", lib::StripSpaces_S},
    {"CurrentLine", "", R::Variant, "text", kEditor,
     "The caret line; empty text when the editor is empty.", lib::CurrentLine},
    {"SetCurrentLine", "S: string", R::None, "", kEditor, "Replaces the caret line with S.",
     lib::SetCurrentLine},
    {"Punch", "", R::None, "", kTransfer,
     "Restarts the machine's send with the editor's content: the running send ends, the "
     "machine is reset (which halts this script) and half a second later Send runs, keeping "
     "the loaded output-line script. Call it last.",
     lib::Punch},
    {"ExecuteFile", "Filename: string; Param: string", R::None, "", kFiles,
     "Starts the program Filename with the parameters Param (split into arguments like a "
     "shell, without one) and does not wait for it.",
     lib::ExecuteFile},
    {"CreateFile", "Filename: string", R::None, "", kFiles,
     "Closes the script file if it is open, then creates (or empties) Filename for writing.",
     lib::CreateFile},
    {"OpenFile", "Filename: string", R::None, "", kFiles,
     "Closes the script file if it is open, then opens Filename for reading.", lib::OpenFile},
    {"WriteToFile", "S: string", R::None, "", kFiles,
     "Writes S to the script file without a line end. An error when no file is open for "
     "writing.",
     lib::WriteToFile},
    {"WritelnToFile", "S: string", R::None, "", kFiles,
     "Writes S and a line end (CR LF) to the script file.", lib::WritelnToFile},
    {"CloseFile", "", R::None, "", kFiles, "Closes the script file if it is open.", lib::CloseFile},
    {"PunchManRead", "S: string", R::None, "", kTransfer, "Accepted and ignored.",
     lib::PunchManRead},
    {"PunchLeader", "Inches: Integer", R::None, "", kTransfer, "Accepted and ignored.",
     lib::PunchLeader},
    {"Wait", "Milliseconds: Integer", R::None, "", kTransfer,
     "Waits that many milliseconds (Reset ends the wait). On the UI thread the window stays "
     "alive meanwhile.",
     lib::Wait},
    {"Rotate_S", "Angle: Double; Line: string", R::Variant, "text", kWords,
     "Line with X/Y and I/J rotated by Angle degrees (counter-clockwise) about the origin.",
     lib::Rotate_S},
    {"Rotate", "Angle: Double", R::None, "", kWords, "Rotate_S applied to each selected line.",
     lib::Rotate},
    {"GetComment_S", "Line: string", R::Variant, "text", kWords,
     "The comment of Line with its brackets; empty text when there is none.", lib::GetComment_S},
    {"GetComment", "", R::Variant, "text", kWords, "The comment of the caret line.",
     lib::GetComment},
    {"FormatNumber", "Value: Double", R::Variant, "text", kWords,
     "Value rounded to 4 decimals, trailing zeros removed, at least one decimal: 100 gives "
     "100.0.",
     lib::FormatNumber},
    {"ReplaceValue_S", "Address: string; Value: Double; Line: string", R::Variant, "text", kWords,
     "Line with the number of the first Address (letter case exact) replaced by "
     "FormatNumber(Value).",
     lib::ReplaceValue_S},
    {"ReplaceValue", "Address: string; Value: Double", R::Variant, "text", kWords,
     "ReplaceValue_S applied to each selected line; hands back empty text.", lib::ReplaceValue},
    {"SelectStart", "", R::Integer, "integer", kEditor,
     "Number of the line that holds the start of the selection.", lib::SelectStart},
    {"SelectEnd", "", R::Integer, "integer", kEditor,
     "Number of the line that holds the end of the selection.", lib::SelectEnd},
    {"SetLine", "Index: Integer; Line: string", R::None, "", kEditor,
     "Replaces editor line Index with Line; an Index outside the editor is an error.",
     lib::SetLine},
    {"Output", "S: string", R::None, "", kTransfer,
     "Writes S to the machine's serial line in its tape code; no end of block is added.",
     lib::Output},
    {"Cancel", "", R::None, "", kTransfer,
     "The machine's Stop: its run flags back to idle, its buttons enabled.", lib::Cancel},
    {"CurrentLineNum", "", R::Integer, "integer", kEditor, "Number of the caret line.",
     lib::CurrentLineNum},
    {"GotoLine", "Index: Integer", R::None, "", kEditor,
     "Puts the caret at the start of line Index (kept within the editor's lines); nothing "
     "stays selected. Nothing happens in an empty editor.",
     lib::GotoLine},
    {"LineCount", "", R::Integer, "integer", kEditor, "Number of editor lines.", lib::LineCount},
    {"SendXon", "", R::None, "", kTransfer, "Writes DC1 (XON) to the machine's serial line.",
     lib::SendXon},
    {"SendXoff", "", R::None, "", kTransfer, "Writes DC3 (XOFF) to the machine's serial line.",
     lib::SendXoff},
    {"Print", "S: string", R::None, "", kFiles, "Adds S as a line to the machine's print buffer.",
     lib::Print},
    {"SavePrint", "Filename: string", R::None, "", kFiles,
     "Saves the print buffer as a text file (lines end with CR LF).", lib::SavePrint},
    {"ClearPrint", "", R::None, "", kFiles, "Empties the print buffer.", lib::ClearPrint},
    {"IsFirstLine", "", R::Variant, "boolean", kLine,
     "True for the first line of a transfer, until a line has gone through.", lib::IsFirstLine},
    {"IsLastLine", "", R::Variant, "boolean", kLine,
     "True for the last line of a send, and for the empty line an input-line script gets once "
     "more at the end of a receive.",
     lib::IsLastLine},
    {"Scale", "Address: string; Value: Double", R::None, "", kWords,
     "Scale_S applied to each selected line.", lib::Scale},
    {"Scale_S", "Address: string; Value: Double; Line: string", R::Variant, "text", kWords,
     "Line with the number of Address multiplied by Value (rounded to 4 decimals); a number 0 "
     "or a Value 0 leaves it alone.",
     lib::Scale_S},
    {"Offset", "Address: string; Value: Double", R::None, "", kWords,
     "Offset_S applied to each selected line.", lib::Offset},
    {"Offset_S", "Address: string; Value: Double; Line: string", R::Variant, "text", kWords,
     "Line with Value added to the number of Address.", lib::Offset_S},
    {"HasAddress_S", "Address: string; Line: string", R::Variant, "boolean", kWords,
     "True when Address (in upper case) is in Line outside its comment.", lib::HasAddress_S},
    {"HasAddress", "Address: string", R::Variant, "boolean", kWords,
     "HasAddress_S of the caret line.", lib::HasAddress},
    {"ChangeV_S",
     "Address: string; OldValue: Double; NewValue: Double; NumFormat: Integer; S: string",
     R::Variant, "text", kWords,
     "Conditional change of the number of Address in S. NumFormat: the hundreds give the "
     "decimals written without a point (0: general form; 1-3; 4 for 400-899; 0 decimals for "
     "900 and above), the rest the mode: 0 when equal to OldValue, 1 always, 2 when less, 3 "
     "when greater, 4 always with the comment searched, 5 re-write its own value.",
     lib::ChangeV_S},
    {"ChangeV", "Address: string; OldValue: Double; NewValue: Double; NumFormat: Integer", R::None,
     "", kWords, "ChangeV_S applied to each selected line.", lib::ChangeV},
    {"InsertLine", "S: string", R::None, "", kEditor,
     "Inserts S as a new line before the caret line.", lib::InsertLine},
    {"AddSpaces_S", "Line: string", R::Variant, "text", kWords,
     "Line with one blank before each address letter, its comment moved to the end.",
     lib::AddSpaces_S},
    {"AddSpaces", "", R::None, "", kWords, "AddSpaces_S applied to each selected line.",
     lib::AddSpaces},
    {"Rear_S", "S: string; Line: string", R::Variant, "text", kWords, "Line followed by S.",
     lib::Rear_S},
    {"Rear", "r: string", R::None, "", kWords, "Appends r to each selected line.", lib::Rear},
    {"Front_S", "S: string; Line: string", R::Variant, "text", kWords, "S followed by Line.",
     lib::Front_S},
    {"Front", "f: string", R::None, "", kWords, "Puts f in front of each selected line.",
     lib::Front},
    {"Remove_S", "Address: string; Line: string", R::Variant, "text", kWords,
     "Line without the word Address (and the blank before it); Remove_S(\"(\", Line) removes "
     "the comment.",
     lib::Remove_S},
    {"Remove", "Address: string", R::None, "", kWords, "Remove_S applied to each selected line.",
     lib::Remove},
    {"ExcelAdd", "Row: Integer; Col: Integer; S: string", R::None, "", kSheet,
     "The cell's value becomes S, as if typed in (a number stays a number). Row and Col from "
     "1; a Row or Col below 1 does nothing.",
     lib::ExcelAdd},
    {"ExcelGet", "Row: Integer; Col: Integer", R::Variant, "text", kSheet,
     "The cell's value as text; empty text for an empty cell, a Row or Col below 1, or no "
     "spreadsheet.",
     lib::ExcelGet},
    {"ExcelColor", "Row: Integer; Col: Integer; Color: Integer", R::None, "", kSheet,
     "The cell's background becomes colour Color of the spreadsheet palette (1 to 56; -4142 "
     "takes the fill away).",
     lib::ExcelColor},
    {"SelectLines", "StartLine: Integer; EndLine: Integer", R::None, "", kEditor,
     "Selects from the start of line StartLine to the end of line EndLine.", lib::SelectLines},
    {"FirstListFile", "", R::None, "", kList,
     "Selects the first file of the list (folders are passed over); nothing when there is none.",
     lib::FirstListFile},
    {"NextListFile", "", R::None, "", kList,
     "Selects the next file after the selected item; the selection stays when there is none.",
     lib::NextListFile},
    {"ListFileCount", "", R::Integer, "integer", kList,
     "Number of items in the list, folders included.", lib::ListFileCount},
    {"SetListFolder", "FolderName: string", R::Variant, "boolean", kList,
     "The list shows the folder FolderName; false when it does not exist (the list stays).",
     lib::SetListFolder},
    {"FileNameFromList", "", R::Variant, "text", kList,
     "Folder and name of the selected item; empty text when nothing is selected.",
     lib::FileNameFromList},
    {"IsLastListFile", "", R::Variant, "boolean", kList,
     "True when the list is empty or the selected item is the last.", lib::IsLastListFile},
    {"ListFileFilter", "Filter: string", R::None, "", kList,
     "The list's name filter becomes Filter (\"*.nc\"; several separated by \";\").",
     lib::ListFileFilter},
    {"LoadFile", "Filename: string", R::None, "", kEditor,
     "Loads Filename into the editor; the machine's file name becomes Filename even when the "
     "file is missing (the editor then stays as it was).",
     lib::LoadFile},
    {"GetIOLine", "", R::Variant, "text", kLine,
     "The line a line script works on (the line received, or about to be sent).", lib::GetIOLine},
    {"SetIOLine", "Line: string", R::None, "", kLine,
     "The line the line script hands back: it is stored, or sent, in place of the original.",
     lib::SetIOLine},
    {"TriggerAutoSave", "Filename: string", R::None, "", kTransfer,
     "The next program received is saved as Filename.", lib::TriggerAutoSave},
    {"Note", "S: string", R::None, "", kTransfer, "Shows S as the machine's status note.",
     lib::Note},
    {"AddLine", "Line: string", R::None, "", kEditor, "Appends Line at the end of the editor.",
     lib::AddLine},
    {"SelectAll", "", R::None, "", kEditor, "Selects the whole editor text.", lib::SelectAll},
    {"SendFile", "Filename: string", R::Variant, "boolean", kTransfer,
     "Sends the file line by line (each converted, with the end of block, paced by the "
     "machine's flow control), passing the output-line script by. A name without extension "
     "gets the current machine's default extension, one without folder its save folder. "
     "False (after asking) when the file cannot be opened.",
     lib::SendFile},
    {"DNCSetting", "Item: Integer; Value: Integer", R::None, "", kTransfer,
     "Value 0 or 1 switches a setting off or on for this run: Item 1 StripBlankLines, 2 "
     "SelectStart, 3 RepeatSend. Any other Item or Value changes nothing.",
     lib::DNCSetting},
    {"GetSelectedFileCount", "", R::Variant, "integer", kList,
     "Number of files selected in the file list.", lib::GetSelectedFileCount},
    {"GetSelectedFilename", "Index: integer", R::Variant, "text", kList,
     "Folder and name of the selected file at position Index (from 0); empty text beyond.",
     lib::GetSelectedFilename},
    {"AddFile", "Filename: String", R::VariantNothing, "", kEditor,
     "Appends all lines of the file Filename to the editor; a file that cannot be read is an "
     "error.",
     lib::AddFile},
    {"ClearEditor", "", R::VariantNothing, "", kEditor, "Empties the editor; it counts as saved.",
     lib::ClearEditor},
    {"PunchMulti", "", R::VariantNothing, "", kTransfer,
     "Sends every file of the multi-file list (or, without one, of the file list's "
     "selection), each at the machine's start signal, from the last name to the first.",
     lib::PunchMulti},
    {"AddMultiFile", "Filename: String", R::VariantNothing, "", kTransfer,
     "Adds Filename to the multi-file list.", lib::AddMultiFile},
    {"AddBatchFile", "Filename: String", R::VariantNothing, "", kTransfer,
     "Adds every line of the text file Filename to the multi-file list; a missing file adds "
     "nothing.",
     lib::AddBatchFile},
    {"FinishedSending", "", R::None, "", kTransfer,
     "Runs the end of a send for the machine (note, buttons, auto-serve's next request).",
     lib::FinishedSending},
    {"DeleteLine", "Index: Integer", R::None, "", kEditor,
     "Deletes editor line Index; an Index outside the editor is an error.", lib::DeleteLine},
    {"ResetButton", "", R::None, "", kTransfer,
     "The machine's Reset, as if its button were clicked (this halts the script).",
     lib::ResetButton},
    {"ProcessMessages", "", R::None, "", kTransfer,
     "Lets the window handle its pending events (only where the script runs on the UI thread).",
     lib::ProcessMessages},
    {"MyLog", "S: String", R::VariantNothing, "", kEditor,
     "Appends S to the editor of the machine shown in the main window, every character below "
     "32 written as [#code] (a line feed as [#10]).",
     lib::MyLog},
};

// Properties; Global1..Global9 are one row of the reference each.
const ScriptProperty kProperties[] = {
    {"DefaultSaveDir", "The machine's save folder (in memory; DNC.ini is not changed)."},
    {"DefaultReadDir", "The machine's read folder (in memory)."},
    {"DefaultExt", "The machine's default extension (in memory)."},
    {"Global1", "Global1 to Global9: values that last from one script run to the next; back to "
                "0 at every script load, Send, Receive and Reset."},
    {"Global2", ""},
    {"Global3", ""},
    {"Global4", ""},
    {"Global5", ""},
    {"Global6", ""},
    {"Global7", ""},
    {"Global8", ""},
    {"Global9", ""},
};

// Calls the routine named by its upvalue after checking the number of
// arguments.
int call_routine(lua_State *L)
{
    // The upvalue points into kRoutines, a static array, so it stays valid as long as the state
    // lives.
    const auto *routine =
        static_cast<const ScriptRoutine *>(lua_touserdata(L, lua_upvalueindex(1)));
    // "Address: string; S: string" counts 2, so GetValue_S("X") fails with "GetValue_S takes 2
    // arguments (Address: string; S: string), not 1".
    const int wanted = argument_count(*routine);
    const int given = lua_gettop(L);
    // Exactly the declared number is accepted; an explicit trailing nil counts as an argument, so
    // GetLine(1, nil) fails too.
    if (given != wanted)
        lib::raise(L, QStringLiteral("%1 takes %2 argument%3 (%4), not %5")
                          .arg(QString::fromLatin1(routine->name))
                          .arg(wanted)
                          .arg(wanted == 1 ? QLatin1String("") : QLatin1String("s"))
                          .arg(wanted == 0 ? QStringLiteral("none")
                                           : QString::fromLatin1(routine->parameters))
                          .arg(given));
    // The routine pushes its results and returns their count; for VariantNothing rows that count
    // is dropped and the call yields nothing.
    const int results = routine->function(L);
    // Rows that are declared with a value but hand none back.
    return routine->result == ScriptResult::VariantNothing ? 0 : results;
}

// The property index of a name, or -1.
int property_index(lua_State *L, int key)
{
    // Keys that are not strings are never properties and skip the lookup.
    if (lua_type(L, key) != LUA_TSTRING)
        return -1;
    // The key is copied because lua_rawget replaces the top value with the result; upvalue 1 is
    // the name-to-index table.
    lua_pushvalue(L, key);
    lua_rawget(L, lua_upvalueindex(1));
    // A missing name gives nil and so -1; index 0 is DefaultSaveDir, so the test is for an
    // integer, not for a nonzero value.
    const int index = lua_isinteger(L, -1) ? int(lua_tointeger(L, -1)) : -1;
    lua_pop(L, 1);
    return index;
}

// __index of a script's globals: a property, else the library.
int environment_index(lua_State *L)
{
    // __index receives the script's table at 1 and the key at 2, and runs only for keys the table
    // does not hold raw.
    const int property = property_index(L, 2);
    // Properties are checked first, so a property name never reaches the library table.
    if (property >= 0)
        return lib::get_property(L, property);
    // Upvalue 2 is the global table; the raw read gives nil for unknown names without calling any
    // metamethod there.
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

// __newindex of a script's globals: a property, else the script's own.
int environment_newindex(lua_State *L)
{
    // A property write never stores the name in the script's table, so its next read goes through
    // __index again.
    const int property = property_index(L, 2);
    if (property >= 0) {
        // __newindex receives table, key and value, so the new value is at index 3.
        lib::set_property(L, property, 3);
        return 0;
    }
    // Other names go raw into the script's own table, leaving the shared global table untouched;
    // rawset also keeps this metamethod from running again.
    lua_rawset(L, 1);
    return 0;
}

} // namespace

std::span<const ScriptRoutine> script_routines()
{
    // The static array converts to a span covering every row.
    return kRoutines;
}

std::span<const ScriptProperty> script_properties()
{
    return kProperties;
}

int argument_count(const ScriptRoutine &routine)
{
    // An empty parameter text means no arguments.
    if (routine.parameters[0] == '\0')
        return 0;
    // Otherwise one more than the number of semicolons: "Address: string; Value: Double; Line:
    // string" has two, giving 3.
    int count = 1;
    for (const char *c = routine.parameters; *c; ++c)
        count += *c == ';';
    return count;
}

void install_script_library(lua_State *L)
{
    // Routines go straight into the global table beside the standard libraries; that table is then
    // the fallback for every script's globals.
    lua_pushglobaltable(L);
    for (const ScriptRoutine &routine : kRoutines) {
        // const_cast only because lua_pushlightuserdata takes a void pointer; call_routine reads
        // the row back as const.
        lua_pushlightuserdata(L, const_cast<ScriptRoutine *>(&routine));
        lua_pushcclosure(L, call_routine, 1);
        lua_setfield(L, -2, routine.name);
    }
    // Stack index of the global table: upvalue 2 of __index, and the level the stack is cut back
    // to at the end.
    const int library = lua_gettop(L);

    // name -> property index
    lua_createtable(L, 0, int(std::size(kProperties)));
    // Row i maps to integer i, from 0; Global1 to Global9 each have a row, so each name is a key.
    for (int i = 0; i < int(std::size(kProperties)); ++i) {
        lua_pushinteger(L, i);
        lua_setfield(L, -2, kProperties[i].name);
    }
    const int properties = lua_gettop(L);

    // __index gets the name table and the global table as upvalues; __newindex needs only the name
    // table, since other writes go to the script's own table.
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, properties);
    lua_pushvalue(L, library);
    lua_pushcclosure(L, environment_index, 2);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, properties);
    lua_pushcclosure(L, environment_newindex, 1);
    lua_setfield(L, -2, "__newindex");
    // ScriptEngine::load fetches this metatable from the registry for each new script table, so
    // every load shares it.
    lua_setfield(L, LUA_REGISTRYINDEX, "dnc.environment");
    // Pops the name table and the global table, leaving the stack as on entry.
    lua_settop(L, library - 1);
}

namespace lib
{

namespace
{

// The empty value becomes nil, qint64 a Lua integer, double a float, and text a UTF-8 string.
void push_value(lua_State *L, const ScriptValue &value)
{
    std::visit(
        [L](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                lua_pushnil(L);
            else if constexpr (std::is_same_v<T, bool>)
                lua_pushboolean(L, v);
            else if constexpr (std::is_same_v<T, qint64>)
                lua_pushinteger(L, v);
            else if constexpr (std::is_same_v<T, double>)
                lua_pushnumber(L, v);
            else
                lua::push_text(L, v);
        },
        value);
}

QString property_text(lua_State *L, int value)
{
    // nil empties the text property; any other value is read through text_arg.
    if (lua_isnil(L, value))
        return {};
    return text_arg(L, value);
}

QString *record_text(MachineSettingsRecord &r, int id)
{
    // Property(id) reads the row index; only the three text properties have a field, every other
    // id gives null.
    switch (Property(id)) {
    case Property::DefaultSaveDir:
        return &r.DefaultSaveDirectory;
    case Property::DefaultReadDir:
        return &r.DefaultReadDirectory;
    case Property::DefaultExt:
        return &r.DefaultExtension;
    default:
        return nullptr;
    }
}

} // namespace

int get_property(lua_State *L, int id)
{
    // ids from Property::Global1 on give 1 to 9; ids before it, the text properties, give 0 or
    // less.
    const int global = id - int(Property::Global1) + 1;
    if (global >= 1) {
        // Globals are read without on_ui; ScriptGlobals takes its own lock.
        push_value(L, scripts(L).globals().get(global));
        return 1;
    }
    QString text;
    // Only text ids reach this line, so record_text does not give null here; the copy is made
    // inside on_ui and pushed after it returns.
    on_ui(L, [&] { text = *record_text(machine(L).record(), id); });
    return push_text(L, text);
}

void set_property(lua_State *L, int id, int value)
{
    const int global = id - int(Property::Global1) + 1;
    if (global >= 1) {
        // Starts as the empty value, so assigning nil stores that and a later read gives nil.
        ScriptValue stored;
        switch (lua_type(L, value)) {
        case LUA_TNIL:
            break;
        case LUA_TBOOLEAN:
            stored = bool(lua_toboolean(L, value));
            break;
        case LUA_TNUMBER:
            // Integers and floats stay apart: Global1 = 3 reads back as the integer 3, Global1 =
            // 3.0 as the float 3.0.
            if (lua_isinteger(L, value))
                stored = qint64(lua_tointeger(L, value));
            else
                stored = double(lua_tonumber(L, value));
            break;
        case LUA_TSTRING:
            // Strings are stored as program text, read through text_arg.
            stored = text_arg(L, value);
            break;
        default:
            // Tables, functions and other types raise an error naming the global, such as "Global2
            // holds a number, a text or a boolean, not a table".
            raise(L, QStringLiteral("Global%1 holds a number, a text or a boolean, not a %2")
                         .arg(global)
                         .arg(QString::fromUtf8(luaL_typename(L, value))));
        }
        // Stored only after the value's type was accepted.
        scripts(L).globals().set(global, std::move(stored));
        return;
    }
    // The text is read from the Lua stack before on_ui runs; nil empties the field.
    const QString text = property_text(L, value);
    on_ui(L, [&] { *record_text(machine(L).record(), id) = text; });
}

} // namespace lib

QString script_reference_markdown()
{
    QString out;
    // Groups in the order they first appear.
    QStringList groups;
    // Spreadsheet comes first, since release_excel is the first row, then NC words, Transfer and
    // machine, and so on.
    for (const ScriptRoutine &r : kRoutines) {
        if (!groups.contains(QString::fromLatin1(r.group)))
            groups << QString::fromLatin1(r.group);
    }
    // None and VariantNothing both read as nothing; Integer and Variant rows show their
    // result_kind text.
    const auto result_text = [](const ScriptRoutine &r) {
        switch (r.result) {
        case ScriptResult::None:
        case ScriptResult::VariantNothing:
            return QStringLiteral("nothing");
        case ScriptResult::Integer:
        case ScriptResult::Variant:
            return QString::fromLatin1(r.result_kind);
        }
        return QString();
    };
    // A | in a description would end a Markdown table cell, so it becomes \| there.
    const auto cell = [](QString text) { return text.replace(QLatin1Char('|'), "\\|"); };
    // One heading and one four-column table per group.
    for (const QString &group : groups) {
        out += QStringLiteral("### %1\n\n").arg(group);
        out += QStringLiteral("| Routine | Arguments | Result | What it does |\n");
        out += QStringLiteral("|---|---|---|---|\n");
        // Each group scans all rows again, so routines keep their table order within a group.
        for (const ScriptRoutine &r : kRoutines) {
            if (QString::fromLatin1(r.group) != group)
                continue;
            // Parameters are shown as code, or as none when the text is empty.
            const QString parameters = r.parameters[0] == '\0'
                                           ? QStringLiteral("none")
                                           : QStringLiteral("`%1`").arg(r.parameters);
            // One table row per routine: name, arguments, result and description.
            out += QStringLiteral("| `%1` | %2 | %3 | %4 |\n")
                       .arg(QString::fromLatin1(r.name), parameters, result_text(r),
                            cell(QString::fromLatin1(r.description)));
        }
        // A blank line ends the table before the next heading.
        out += QLatin1Char('\n');
    }
    out += QStringLiteral("### Properties\n\n");
    out += QStringLiteral("Read and written like variables (`DefaultExt = \".nc\"`).\n\n");
    out += QStringLiteral("| Property | What it holds |\n|---|---|\n");
    for (const ScriptProperty &p : kProperties) {
        // Rows with an empty description are skipped: Global2 to Global9 share the Global1 row.
        if (p.description[0] == '\0')
            continue;
        // The Global1 row stands for the whole range in the reference.
        const QString name = QString::fromLatin1(p.name) == QLatin1String("Global1")
                                 ? QStringLiteral("`Global1` ... `Global9`")
                                 : QStringLiteral("`%1`").arg(p.name);
        out += QStringLiteral("| %1 | %2 |\n").arg(name, cell(QString::fromLatin1(p.description)));
    }
    return out;
}

} // namespace dnc
