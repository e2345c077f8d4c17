// Every routine of the script library, called from a Lua script against a
// real engine: a table of script -> expected editor text, caret, selection,
// value (handed back in Global1) or error. Transfers over a serial line are
// in transfer_test.cpp, the spreadsheet in spreadsheet_test.cpp.
#include "script_fixture.h"

#include "engine/program_file.h"
#include "scripting/lua_text.h"

#include <optional>

namespace dnc::test
{
namespace
{

// What a script hands back: UTF-8 where the bytes are UTF-8, and every other
// byte as the character with its code, so nothing a script builds is lost.
TEST(ScriptText, BytesFromAScriptBecomeTextWithoutLoss)
{
    // Each case pairs the bytes a script hands back with the text they must become. The cases
    // cover plain ASCII, empty input, valid two- and four-byte UTF-8, a lone high byte, control
    // characters, a sequence cut short at the end, and valid UTF-8 followed by bytes that are not.
    // Per the expected texts, bytes that do not form UTF-8 come out one character per byte, with
    // the same code.
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"N10 G01 X1.5 F2000", QStringLiteral("N10 G01 X1.5 F2000")},
        {"", QString()},
        {"(\xC3\xA9)", QStringLiteral("(\u00E9)")},
        {"(\xE9)", QStringLiteral("(\u00E9)")},
        {"\x12%\x14", QStringLiteral("\u0012%\u0014")},
        {"\xF0\x9F\x98\x80!", QStringLiteral("\U0001F600!")},
        {"X\xE2\x82", QStringLiteral("X\u00E2\u0082")},
        {"\xE2\x82\xAC\xC0\xAF", QStringLiteral("\u20AC\u00C0\u00AF")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        // The length is passed explicitly, so the conversion does not depend on a terminating NUL.
        // An empty array gives size 0 and must yield a null QString.
        EXPECT_EQ(lua::text_from_bytes(c.bytes.constData(), std::size_t(c.bytes.size())), c.text);
    }
}

const QStringList kTen = {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9", "N10"};

// One row: a script, the editor it starts with, and what it must leave
// behind. What a row does not set is not looked at, except the editor,
// which must stay as it was unless the row says otherwise.
struct LibraryCase {
    // Used as the test's name suffix by the generator at the instantiation, so each row's name
    // must be unique and contain only letters, digits and underscores.
    const char *name = "";
    // Always a single line of Lua. The error check expects the script position ":1:" in every
    // error message.
    const char *script = "";
    QStringList before;
    int caret = 1;
    // Passed straight to set_selection before the script runs.
    QPair<int, int> selection{0, 0}; // (0, 0): nothing selected
    // When empty, the editor is compared with `before`. A row that does not mention the editor
    // therefore asserts that the script left it unchanged.
    std::optional<QStringList> after;
    // Compared as text, through the fixture's global(), so numbers appear as the fixture formats
    // them (7 as "7", 2.5 as "2.5").
    const char *global1 = nullptr; // what the script leaves in Global1
    // When null, the run must produce no message at all. When set, it need only be a substring of
    // the single message.
    const char *error = nullptr;   // part of the "Script Error" text
    int caret_after = 0;
    // The sentinel is -1 because (0, 0) is itself a real expectation, meaning no selection. Any
    // negative first value skips the check.
    QPair<int, int> selection_after{-1, -1};

    // Every setter returns *this, so a row is built as one chained expression inside the constant
    // table. The lists are moved in, not copied.
    LibraryCase &editor(QStringList lines)
    {
        before = std::move(lines);
        return *this;
    }
    LibraryCase &cursor(int line)
    {
        caret = line;
        return *this;
    }
    LibraryCase &selected(int first, int last)
    {
        selection = {first, last};
        return *this;
    }
    LibraryCase &expect_editor(QStringList lines)
    {
        after = std::move(lines);
        return *this;
    }
    LibraryCase &expect_global1(const char *value)
    {
        global1 = value;
        return *this;
    }
    LibraryCase &expect_error(const char *text)
    {
        error = text;
        return *this;
    }
    LibraryCase &expect_cursor(int line)
    {
        caret_after = line;
        return *this;
    }
    LibraryCase &expect_selection(int first, int last)
    {
        selection_after = {first, last};
        return *this;
    }

    // gtest prints a parameter with this overload. A failing row is then reported by its name
    // instead of as a byte dump of the struct.
    friend void PrintTo(const LibraryCase &c, std::ostream *out) { *out << c.name; }
};

// Starts a row from the struct's defaults. Only name and script are required; everything else is
// added by the chained setters.
LibraryCase row(const char *name, const char *script)
{
    LibraryCase c;
    c.name = name;
    c.script = script;
    return c;
}

const LibraryCase kCases[] = {
    // ---- editor lines ----
    row("GetLine", "Global1 = GetLine(2)").editor({"A", "B"}).expect_global1("B"),
    row("GetLineOnePastEndIsEmpty", "Global1 = GetLine(3)").editor({"A", "B"}).expect_global1(""),
    row("GetLineZeroIsAnError", "Global1 = GetLine(0)")
        .editor({"A"})
        .expect_error("GetLine: there is no line 0"),
    row("CurrentLine", "Global1 = CurrentLine()")
        .editor({"A", "B", "C"})
        .cursor(2)
        .expect_global1("B"),
    row("CurrentLineOfEmptyEditor", "Global1 = CurrentLine()").expect_global1(""),
    row("SetCurrentLine", "SetCurrentLine('X')")
        .editor({"A", "B"})
        .cursor(2)
        .expect_editor({"A", "X"}),
    row("SelectStartAndEnd", "Global1 = SelectStart() * 100 + SelectEnd()")
        .editor(kTen)
        .selected(3, 6)
        .expect_global1("306"),
    row("SelectStartWithoutSelectionIsCaret", "Global1 = SelectStart() .. SelectEnd()")
        .editor(kTen)
        .cursor(4)
        .expect_global1("44"),
    row("SetLine", "SetLine(2, 'Y')").editor({"A", "B"}).expect_editor({"A", "Y"}),
    row("SetLineBeyondEndIsAnError", "SetLine(3, 'Y')")
        .editor({"A", "B"})
        .expect_error("SetLine: there is no line 3 (the editor has 2 lines)"),
    row("CurrentLineNum", "Global1 = CurrentLineNum()").editor(kTen).cursor(7).expect_global1("7"),
    row("GotoLineZeroGoesToLineOne", "GotoLine(0)")
        .editor(kTen)
        .cursor(5)
        .selected(2, 4)
        .expect_cursor(1)
        .expect_selection(0, 0),
    row("GotoLineBeyondEndGoesToLast", "GotoLine(1000)").editor(kTen).expect_cursor(10),
    row("GotoLineInEmptyEditorDoesNothing", "GotoLine(2)").cursor(3).expect_cursor(3),
    row("LineCount", "Global1 = LineCount()").editor(kTen).expect_global1("10"),
    row("InsertLineBeforeCaret", "InsertLine('I')")
        .editor({"A", "B"})
        .cursor(2)
        .expect_editor({"A", "I", "B"}),
    row("InsertLineIntoEmptyEditor", "InsertLine('I')").expect_editor({"I"}),
    row("SelectLines", "SelectLines(2, 5)").editor(kTen).expect_selection(2, 5),
    row("SelectAll", "SelectAll()").editor(kTen).expect_selection(1, 10),
    row("AddLine", "AddLine('B')").editor({"A"}).expect_editor({"A", "B"}),
    row("DeleteLine", "DeleteLine(2)").editor({"A", "B", "C"}).expect_editor({"A", "C"}),
    row("DeleteLineBeyondEndIsAnError", "DeleteLine(2)")
        .editor({"A"})
        .expect_error("DeleteLine: there is no line 2"),
    row("ClearEditor", "ClearEditor()").editor({"A", "B"}).expect_editor({}),
    row("MyLogMarksControlCharacters", "MyLog('A\\nB\\rC')").expect_editor({"A[#10]B[#13]C"}),
    // ---- NC words, text forms ----
    row("GetValue_S", "Global1 = GetValue_S('X', 'N10 X-1.5')").expect_global1("-1.5"),
    row("GetValue_SAbsent", "Global1 = GetValue_S('X', 'N1 Y5')").expect_global1("-9999.9999"),
    row("GetValueOfCaretLine", "Global1 = GetValue('x')")
        .editor({"X1", "G01 X2*3"})
        .cursor(2)
        .expect_global1("6"),
    row("StripComment_S", "Global1 = StripComment_S('G01 X1 (CUT)')").expect_global1("G01 X1 "),
    row("StripSpaces_S", "Global1 = StripSpaces_S('N10 G01 (A B) X1.5')")
        .expect_global1("N10G01X1.5(A B)"),
    row("AddSpaces_S", "Global1 = AddSpaces_S('N10G01X1.5Y-2.0(CUT)')")
        .expect_global1("N10 G01 X1.5 Y-2.0(CUT)"),
    row("GetComment_S", "Global1 = GetComment_S('G1 (A) X1')").expect_global1("(A)"),
    row("GetCommentOfCaretLine", "Global1 = GetComment()")
        .editor({"N1 (FIRST)", "N2 (SECOND)"})
        .cursor(2)
        .expect_global1("(SECOND)"),
    row("FormatNumber", "Global1 = FormatNumber(100)").expect_global1("100.0"),
    row("ReplaceValue_S", "Global1 = ReplaceValue_S('X', 3, 'G01 X1.25 Y2')")
        .expect_global1("G01 X3.0 Y2"),
    row("ChangeV_S", "Global1 = ChangeV_S('X', 1, 2.5, 300, 'N10 X1.0 Y2.0')")
        .expect_global1("N10 X2500 Y2.0"),
    row("Offset_S", "Global1 = Offset_S('X', 1.5, 'G01 X1.0 Y2.0')")
        .expect_global1("G01 X2.5 Y2.0"),
    row("Offset_SOfUnreadableNumberIsAnError", "Global1 = Offset_S('X', 1, 'G01 X1*2')")
        .expect_error("Offset_S: the number of X in \"G01 X1*2\" is not a plain decimal number"),
    row("Scale_S", "Global1 = Scale_S('X', 2, 'G01 X1.25 Y2 (P)')")
        .expect_global1("G01 X2.5 Y2 (P)"),
    row("HasAddress_S", "Global1 = tostring(HasAddress_S('y', 'X1 Y2'))").expect_global1("true"),
    row("HasAddressOfCaretLine", "Global1 = tostring(HasAddress('Y'))")
        .editor({"X1 (Y)"})
        .expect_global1("false"),
    row("Rotate_S", "Global1 = Rotate_S(90, 'G01 X10.0 Y0')").expect_global1("G01 X0.0 Y10.0"),
    row("Remove_S", "Global1 = Remove_S('X', 'N10 G01 X1.5 Y2.0')").expect_global1("N10 G01 Y2.0"),
    row("FrontAndRear_S", "Global1 = Front_S('/', Rear_S(' M8', 'G0 X1'))")
        .expect_global1("/G0 X1 M8"),
    // ---- NC words, editor forms over the selected lines ----
    row("FrontOnSelectionSelectsWholeRange", "Front('/')")
        .editor({"A", "B", "C", "D"})
        .selected(2, 3)
        .expect_editor({"A", "/B", "/C", "D"})
        .expect_selection(2, 3),
    row("RearOnCaretLineOnly", "Rear(' M8')")
        .editor({"A", "B"})
        .cursor(2)
        .expect_editor({"A", "B M8"}),
    row("ReplaceValueHandsBackEmptyText", "Global1 = '<' .. ReplaceValue('X', 5) .. '>'")
        .editor({"X1", "X2"})
        .selected(1, 2)
        .expect_editor({"X5.0", "X5.0"})
        .expect_global1("<>"),
    row("StripCommentEditorForm", "StripComment()").editor({"G1 (A)"}).expect_editor({"G1 "}),
    row("StripSpacesEditorForm", "StripSpaces()").editor({"G1 X1"}).expect_editor({"G1X1"}),
    row("AddSpacesEditorForm", "AddSpaces()").editor({"G1X1"}).expect_editor({"G1 X1"}),
    row("ScaleEditorForm", "Scale('X', 2)")
        .editor({"X1 Y2", "X3"})
        .selected(1, 2)
        .expect_editor({"X2. Y2", "X6."}),
    row("OffsetEditorForm", "Offset('X', 1)").editor({"G01 X1.0"}).expect_editor({"G01 X2."}),
    row("OffsetEditorFormStopsAtUnreadableNumber", "Offset('X', 1)")
        .editor({"X1", "X1*2", "X3"})
        .selected(1, 3)
        .expect_editor({"X2.", "X1*2", "X3"})
        .expect_error("the number of X in \"X1*2\""),
    row("ChangeVEditorForm", "ChangeV('X', 1, 2.5, 0)")
        .editor({"N10 X1.0 Y2.0"})
        .expect_editor({"N10 X2.5 Y2.0"}),
    row("RotateEditorForm", "Rotate(90)").editor({"G01 X10."}).expect_editor({"G01 X0.0Y10.0"}),
    row("RemoveEditorForm", "Remove('Y')")
        .editor({"N10 X1.0 Y2.0 (C)"})
        .expect_editor({"N10 X1.0 (C)"}),
    // ---- the line in hand, the machine ----
    row("IOLineRoundTrip", "SetIOLine('G01 F100') Global1 = GetIOLine()")
        .expect_global1("G01 F100"),
    row("GetMachineName", "Global1 = GetMachineName()").expect_global1("Machine 1"),
    row("AcceptedAndIgnored", "PunchManRead('x') PunchLeader(10) Global1 = 'ok'")
        .editor({"A"})
        .expect_global1("ok"),
    // ---- arguments ----
    row("TooManyArgumentsIsAnError", "GetLine(1, 2)")
        .editor({"A"})
        .expect_error("GetLine takes 1 argument (Index: Integer), not 2"),
    row("MissingArgumentIsAnError", "SetLine(1)")
        .editor({"A"})
        .expect_error("SetLine takes 2 arguments (Index: Integer; Line: string), not 1"),
    row("NumbersAreTextWhereTextIsWanted", "Global1 = Front_S(12, 'X')").expect_global1("12X"),
    row("FractionalIndexIsRounded", "Global1 = GetLine(2.4)")
        .editor({"A", "B", "C"})
        .expect_global1("B"),
    row("UnknownRoutineIsAnError", "Frobnicate()")
        .expect_error("attempt to call a nil value (global 'Frobnicate')"),
    // ---- what a script may not reach ----
    row("NoOperatingSystemLibrary", "os.execute('touch /tmp/x')")
        .expect_error("attempt to index a nil value (global 'os')"),
    row("NoInputOutputLibrary", "io.open('/etc/passwd')")
        .expect_error("attempt to index a nil value (global 'io')"),
    row("NoFileLoading", "dofile('/etc/passwd')")
        .expect_error("attempt to call a nil value (global 'dofile')"),
    row("LoadTakesSourceOnly", "local f, e = load(string.dump(function() end)) Global1 = e")
        .expect_global1("attempt to load a binary chunk (mode is 't')"),
    row("LoadOfSourceWorks", "Global1 = load('return 6 * 7')()").expect_global1("42"),
};

// gtest builds a fresh fixture for every row. Each script therefore runs against a new engine, new
// machine records and a new temporary folder.
class Library : public ScriptFixture, public ::testing::WithParamInterface<LibraryCase>
{
};

TEST_P(Library, RoutineActsAsDocumented)
{
    const LibraryCase &c = GetParam();
    // The state is laid out on machine 0 before the script runs: lines first, then caret, then
    // selection. The selection is set last, so GotoLineZeroGoesToLineOne can check that GotoLine
    // clears it.
    ws.set_program(0, c.before);
    ws.set_cursor_line(0, c.caret);
    ws.set_selection(0, c.selection.first, c.selection.second);
    // Global1 is reset to a default ScriptValue, so whatever a row checks there was stored by its
    // own script.
    scripts().globals().set(1, ScriptValue{});
    // Writes the row's script as run.pcu in the user-data folder and runs it on machine 0 as a
    // utility script. The fixture itself fails the test if the file cannot be loaded.
    run(c.script);

    const QStringList messages = ws.messages();
    if (c.error) {
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("Script Error|" + dir.filePath("run.pcu") + ":1: "))
            << messages[0].toStdString();
        // A row names only the part of the Lua message that matters. This lets it ignore the
        // traceback or the wording the Lua runtime adds around it.
        EXPECT_TRUE(messages[0].contains(QString::fromUtf8(c.error))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].endsWith("|5"));
        // Besides the message, a failed script must leave a "Script Error" note on the machine it
        // ran on.
        EXPECT_TRUE(ws.has_note(0, "Script Error"));
    } else {
        // The joined messages are printed so that an unexpected error is shown in the failure
        // output.
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    }
    // Checked for every row, including error rows, so an error may not leave the editor
    // half-changed unless the row says so.
    EXPECT_EQ(ws.editor_lines(0), c.after.value_or(c.before));
    if (c.global1) {
        EXPECT_EQ(global(1), QString::fromUtf8(c.global1));
    }
    // Skipped when the row left caret_after at 0.
    if (c.caret_after) {
        EXPECT_EQ(ws.editor_cursor_line(0), c.caret_after);
    }
    // Skipped when the row left the -1 sentinel.
    if (c.selection_after.first >= 0) {
        EXPECT_EQ(ws.selection(0), c.selection_after);
    }
}

// The lambda turns each row's name into the test's suffix. Two rows with the same name would make
// gtest reject the instantiation.
INSTANTIATE_TEST_SUITE_P(Routines, Library, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- properties and globals ----

TEST_F(ScriptFixture, PropertiesReadAndWriteTheMachinesRecordOnly)
{
    // Only machine 0's record is set. The script reads it through DefaultReadDir, DefaultSaveDir
    // and DefaultExt.
    record().DefaultReadDirectory = QStringLiteral("/nc/read");
    record().DefaultSaveDirectory = QStringLiteral("/nc/save");
    record().DefaultExtension = QStringLiteral(".nc");
    // The read happens before the assignment in the same script. Global1 therefore carries the old
    // values, joined with '|'.
    run("Global1 = DefaultReadDir .. '|' .. DefaultSaveDir .. '|' .. DefaultExt\n"
        "DefaultReadDir = '/nc/other'");
    EXPECT_EQ(global(1), "/nc/read|/nc/save|.nc");
    // Only the assigned property changes the record. The other two must keep the values set above.
    EXPECT_EQ(record().DefaultReadDirectory, "/nc/other");
    EXPECT_EQ(record().DefaultSaveDirectory, "/nc/save");
    EXPECT_EQ(record().DefaultExtension, ".nc");
    // Machine 2's record is untouched by machine 0's script.
    EXPECT_EQ(record(1).DefaultReadDirectory, QString());
}

TEST_F(ScriptFixture, GlobalsKeepAnyScalarAcrossRunsAndResetToIntegerZero)
{
    // One global of each scalar kind. Assigning nil leaves the global reading "nil" through the
    // fixture.
    run("Global1 = 'text' Global2 = 2.5 Global3 = true Global4 = 7 Global5 = nil");
    EXPECT_EQ(global(1), "text");
    EXPECT_EQ(global(2), "2.5");
    EXPECT_EQ(global(3), "true");
    EXPECT_EQ(global(4), "7");
    EXPECT_EQ(global(5), "nil");
    // A second script sees them (the machine's, not the script's), until
    // the globals are reset.
    const QString path = write_script("keep.pcu", "Global6 = Global1 .. Global4");
    // Loads and runs a second file straight through machine 0's engine, not through run(). This
    // shows that the globals belong to the machine, not to one loaded script: "text" .. 7 gives
    // "text7".
    QString error;
    ASSERT_TRUE(scripts().engine().load(path, &error)) << error.toStdString();
    ASSERT_EQ(scripts().engine().run(&error), ScriptEngine::Outcome::Done);
    EXPECT_EQ(global(6), "text7");

    // Global7 was never written. It reads as the integer 0, which is what math.type and tostring
    // report.
    run("Global1 = math.type(Global7) .. ' ' .. tostring(Global7)");
    EXPECT_EQ(global(1), "integer 0");
    // Another machine's globals are its own.
    EXPECT_EQ(global(1, 1), "0");
}

TEST_F(ScriptFixture, GlobalHoldsNoTable)
{
    // A table is not a value a global can hold, so the assignment ends in the single script error
    // checked below.
    run("Global1 = {}");
    ASSERT_EQ(ws.messages().size(), 1);
    EXPECT_TRUE(
        ws.messages()[0].contains("Global1 holds a number, a text or a boolean, not a table"));
}

TEST_F(ScriptFixture, ScriptGlobalsBelongToTheLoadedScript)
{
    // The script's own global `counter` starts from nil, so the first run stores 1.
    run("counter = (counter or 0) + 1 Global1 = counter");
    EXPECT_EQ(global(1), "1");
    // The same file loaded again starts with its own fresh globals; the
    // library cannot be overwritten by a script's assignment.
    run("counter = (counter or 0) + 1 Global1 = counter GetLine = nil");
    EXPECT_EQ(global(1), "1");
    ws.set_program(0, {"A"});
    run("Global1 = GetLine(1)");
    EXPECT_EQ(global(1), "A");
}

// ---- settings and flags ----

struct SettingCase {
    // The setting number passed to DNCSetting.
    int item;
    // The value passed with it.
    int value;
    // The expected StripBlankLines, SelectStart and RepeatSend after the call. All three start
    // false each time.
    bool strip, select_start, repeat;
};

TEST_F(ScriptFixture, DNCSettingChangesOnlyItsFieldForZeroOrOne)
{
    // Items 1 to 3 with value 1 each set only their own field. Value 2, item 4, and value 0 each
    // leave all three false.
    const SettingCase cases[] = {
        {1, 1, true, false, false},  {2, 1, false, true, false},  {3, 1, false, false, true},
        {1, 2, false, false, false}, {4, 1, false, false, false}, {1, 0, false, false, false},
    };
    for (const SettingCase &c : cases) {
        // All three fields are cleared before every case, so a field set by an earlier case cannot
        // make a later one pass.
        record().StripBlankLines = false;
        record().SelectStart = false;
        record().RepeatSend = false;
        // Builds a script such as "DNCSetting(1, 2)".
        run(QStringLiteral("DNCSetting(%1, %2)").arg(c.item).arg(c.value).toUtf8());
        EXPECT_EQ(record().StripBlankLines, c.strip) << c.item << "," << c.value;
        EXPECT_EQ(record().SelectStart, c.select_start) << c.item << "," << c.value;
        // RepeatSend is compared through bool().
        EXPECT_EQ(bool(record().RepeatSend), c.repeat) << c.item << "," << c.value;
    }
}

TEST_F(ScriptFixture, TriggerAutoSaveNamesTheNextReceivedProgram)
{
    // The record's auto-DNC flag is on before the script calls TriggerAutoSave.
    record().auto_dnc_flag = true;
    run("TriggerAutoSave('/nc/O77.nc')");
    EXPECT_TRUE(record().trigger_autosave_flag);
    EXPECT_TRUE(record().auto_receive_flag);
    EXPECT_EQ(record().filename(), "/nc/O77.nc");
    // The workspace's shown file name is waited for, not read at once.
    EXPECT_TRUE(wait_until([&] { return ws.file_name(0) == "/nc/O77.nc"; }));
}

TEST_F(ScriptFixture, NoteShowsOnTheCallingMachine)
{
    // The second argument runs the script on machine index 1. The note must appear there and not
    // on machine 0.
    run("Note('Probe OK')", 1);
    EXPECT_TRUE(ws.has_note(1, "Probe OK"));
    EXPECT_FALSE(ws.has_note(0, "Probe OK"));
}

TEST_F(ScriptFixture, MyLogWritesToTheCurrentMachine)
{
    // The engine's current machine is index 1, while the script itself runs on machine 0. MyLog
    // writes to the current machine's editor, not the calling one's.
    engine->set_current_machine(1);
    run("MyLog('from 1')", 0);
    EXPECT_EQ(ws.editor_lines(1), QStringList{"from 1"});
    EXPECT_TRUE(ws.editor_lines(0).isEmpty());
}

TEST_F(ScriptFixture, IsFirstLineAndIsLastLineReadTheTransferFlags)
{
    // The two transfer flags are set directly on the record. The script reads them back as
    // booleans: true then false gives "truefalse".
    record().is_first_line = true;
    record().is_last_line = false;
    run("Global1 = tostring(IsFirstLine()) .. tostring(IsLastLine())");
    EXPECT_EQ(global(1), "truefalse");
}

// ---- files ----

TEST_F(ScriptFixture, ScriptFileWritesLinesWithCrLf)
{
    // WritelnToFile ends its text with CR LF, while WriteToFile adds nothing. So 'B' followed by a
    // line '2' gives the single line "B2".
    run("CreateFile('log.txt') WritelnToFile('A1') WriteToFile('B') WritelnToFile('2')\n"
        "CloseFile()");
    EXPECT_EQ(read_file("log.txt"), "A1\r\nB2\r\n");
    // CreateFile empties a file that exists.
    run("CreateFile('log.txt') WriteToFile('new') CloseFile()");
    EXPECT_EQ(read_file("log.txt"), "new");
}

TEST_F(ScriptFixture, WritingWithoutAnOpenFileIsAnError)
{
    // run.pcu exists, since run() just wrote it. Opening it with OpenFile still does not make
    // WriteToFile usable.
    run("OpenFile('run.pcu') WriteToFile('x')");
    ASSERT_EQ(ws.messages().size(), 1);
    EXPECT_TRUE(ws.messages()[0].contains("WriteToFile: no script file is open for writing"));
}

TEST_F(ScriptFixture, FileThatCannotBeCreatedIsAnErrorNamingIt)
{
    // The folder does not exist. The message names the full path given, followed by a colon and
    // the reason.
    run("CreateFile('/no/such/folder/x.txt')");
    ASSERT_EQ(ws.messages().size(), 1);
    EXPECT_TRUE(ws.messages()[0].contains("CreateFile: cannot create /no/such/folder/x.txt:"));
}

TEST_F(ScriptFixture, PrintBufferIsSavedAndClearedAndEmptiedByALoad)
{
    // Each Print adds a line. SavePrint writes the buffer with CR LF line ends, and ClearPrint
    // empties it, so after.txt holds only "three".
    run("Print('one') Print('two') SavePrint('print.txt') ClearPrint() Print('three')\n"
        "SavePrint('after.txt')");
    EXPECT_EQ(read_file("print.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(read_file("after.txt"), "three\r\n");
    // Text is put in the buffer from C++, so that the load below has something to empty.
    scripts().print(QStringLiteral("left over"));
    record().SendLineScript = QStringLiteral("run.pcu");
    // Loading the send-line script must empty the print buffer; SendLineScript names run.pcu, left
    // by the run above.
    scripts().load_script(ScriptOutputLine);
    EXPECT_TRUE(scripts().print_buffer().isEmpty());
}

TEST_F(ScriptFixture, AddFileAppendsEveryLineAndMissingFileIsAnError)
{
    // One line ends in CR LF and the other in LF only. Both must arrive as plain lines, without a
    // trailing CR.
    write_file("part.nc", "G0 X1\r\nG0 X2\n");
    ws.set_program(0, {"%"});
    run("AddFile('part.nc')");
    EXPECT_EQ(ws.editor_lines(0), (QStringList{"%", "G0 X1", "G0 X2"}));
    run("AddFile('missing.nc')");
    ASSERT_EQ(ws.messages().size(), 1);
    // The relative name is reported resolved against the user-data folder.
    EXPECT_TRUE(ws.messages()[0].contains("AddFile: cannot read " + dir.filePath("missing.nc")));
}

TEST_F(ScriptFixture, LoadFileOfMissingFileKeepsEditorButNamesTheFile)
{
    // A real file is written for the second load. Its full path is what the record must name
    // afterwards.
    const QString present = write_file("O1.nc", "O1\nM30\n");
    ws.set_program(0, {"old"});
    // A missing file leaves the editor as it was. The record and the shown name still take the
    // resolved path of the missing file.
    run("LoadFile('missing.nc')");
    EXPECT_EQ(ws.editor_lines(0), QStringList{"old"});
    EXPECT_EQ(record().filename(), dir.filePath("missing.nc"));
    EXPECT_TRUE(wait_until([&] { return ws.file_name(0) == dir.filePath("missing.nc"); }));
    // A file that exists replaces the editor's lines and the record's file name.
    run("LoadFile('O1.nc')");
    EXPECT_EQ(ws.editor_lines(0), (QStringList{"O1", "M30"}));
    EXPECT_EQ(record().filename(), present);
}

// Stop asks the operator; either answer stops the transfer, and Abort also
// ends the script where it stands.
TEST_F(ScriptFixture, StopAsksAndAbortEndsTheScriptThere)
{
    // The first run uses the workspace's default answer to the abort question. The script goes on
    // past Stop, yet abort2 is set.
    run("Stop('Tool worn?') Global1 = 'went on'");
    EXPECT_EQ(ws.abort_questions(), QStringList{"Tool worn?"});
    EXPECT_EQ(global(1), "went on");
    EXPECT_TRUE(record().abort2);

    // abort2 is cleared so the second Stop's effect can be seen. The answer is then set to abort.
    record().abort2 = false;
    ws.set_abort_answer(true);
    // Global2 must stay "asked", because the script ends at Stop. It ends without leaving an error
    // message.
    run("Global2 = 'asked' Stop('Abort?') Global2 = 'went on'");
    EXPECT_EQ(global(2), "asked");
    EXPECT_TRUE(record().abort2);
    EXPECT_TRUE(ws.messages().isEmpty()) << ws.messages().join('\n').toStdString();
}

TEST_F(ScriptFixture, ExecuteFileStartsAProgramWithoutAShell)
{
    // The file name contains spaces. The program receives it as one argument only because it is
    // quoted in the parameter text.
    const QString made = dir.filePath("made by program");
    run(QStringLiteral("ExecuteFile('/usr/bin/touch', '\"%1\"')").arg(made).toUtf8());
    EXPECT_TRUE(ws.messages().isEmpty()) << ws.messages().join('\n').toStdString();
    // The program runs outside the script, so the test waits for its file to appear.
    EXPECT_TRUE(wait_until([&] { return QFile::exists(made); }));
    // A program that cannot be started must give exactly one message, naming the program.
    run("ExecuteFile('/no/such/program', '')");
    ASSERT_EQ(ws.messages().size(), 1);
    EXPECT_TRUE(ws.messages()[0].contains("ExecuteFile: cannot start /no/such/program"));
}

} // namespace
} // namespace dnc::test
