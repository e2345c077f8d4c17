// The File menu's utilities and "Setup Sheet": reading DNCUtilities.ini,
// cutting the fields of a value, and what each utility starts (programs
// are looked at as they would be started; one test starts a real one).
#include "script_fixture.h"

#include "scripting/utilities.h"

#include <QProcess>

namespace dnc::test
{
namespace
{

// One table row: the 1-based field number asked for, the raw value, and the text expected back.
struct FieldCase {
    int n;
    const char *value;
    const char *field;
};

// The cases show values cut at each comma: fields past the last comma, field 0 and field 101 give
// an empty string; spaces inside a field are kept; a lone apostrophe as field 2 comes back as a
// comma, while as field 1 it stays an apostrophe.
TEST(UtilityField, CutsFieldsAtCommasWithTheApostropheRule)
{
    // "A" followed by 99 commas is 100 fields; field 1 is "A" and field 2 is empty.
    const QString ninety_nine_commas = "A" + QString(99, QLatin1Char(','));
    const FieldCase cases[] = {
        {1, "Backplot,/opt/viewer,0", "Backplot"},
        {2, "Backplot,/opt/viewer,0", "/opt/viewer"},
        {3, "Backplot,/opt/viewer,0", "0"},
        {4, "Backplot,/opt/viewer,0", ""},
        {1, "Caption only", "Caption only"},
        {2, "Caption only", ""},
        {2, "A,',1", ","},
        {1, "',B", "'"},
        {2, "A, spaced ,1", " spaced "},
        {2, "A,,1", ""},
        {3, "A,B", ""},
        {101, "A,B", ""},
        {0, "A,B", ""},
    };
    // On a failure the message names the field number and the value, so the failing row can be
    // found.
    for (const FieldCase &c : cases)
        EXPECT_EQ(utility_field(c.n, QString::fromUtf8(c.value)), QString::fromUtf8(c.field))
            << c.n << " of " << c.value;
    EXPECT_EQ(utility_field(1, ninety_nine_commas), "A");
    EXPECT_EQ(utility_field(2, ninety_nine_commas), "");
}

// Utility2 and Utility5 carry values; Utility7 has an empty value and must stay hidden like the
// keys that are absent.
TEST(UtilitiesFile, OnlyKeysWithValuesAreShown)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("DNCUtilities.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Utilities]\nUtility2=Check,marlix.exe/X,1\nUtility5=Report,report.pcu,x\n"
               "Utility7=\n");
    file.close();
    // load_utilities takes the folder, not the path of DNCUtilities.ini.
    const auto utilities = load_utilities(dir.path());
    for (int i = 0; i < kUtilityCount; ++i) {
        // The loop index is zero-based, so i == 1 and i == 4 are Utility2 and Utility5.
        const bool shown = i == 1 || i == 4;
        EXPECT_EQ(!utilities[std::size_t(i)].caption.isEmpty(), shown) << "Utility" << i + 1;
    }
    EXPECT_EQ(utilities[1].caption, "Check");
    // The path keeps the "/X" that follows the program's name; the cases below show run_utility
    // splitting it off later.
    EXPECT_EQ(utilities[1].path, "marlix.exe/X");
    EXPECT_EQ(utilities[1].kind, 1);
    // A kind that is not a number needs no file.
    EXPECT_EQ(utilities[4].kind, 0);
    // A folder without the file gives utilities with empty captions.
    EXPECT_EQ(load_utilities(dir.filePath("nowhere"))[0].caption, QString());
}

// The string ends inside an open quote before the machine name; QProcess::splitCommand still keeps
// "/NLathe 1" as one argument.
TEST(SetupSheet, ParametersLeaveTheMachineNameQuoteOpen)
{
    const QString parameters =
        setup_sheet_parameters(true, QStringLiteral("/nc/O1000.nc"), QStringLiteral("Lathe 1"));
    EXPECT_EQ(parameters, "/P \"/F/nc/O1000.nc\" \"/NLathe 1");
    // Split into arguments, the machine name stays whole.
    EXPECT_EQ(QProcess::splitCommand(parameters),
              (QStringList{"/P", "/F/nc/O1000.nc", "/NLathe 1"}));
    // With false the leading "/P " is left out.
    EXPECT_EQ(setup_sheet_parameters(false, QStringLiteral("/a b.nc"), QStringLiteral("M")),
              "\"/F/a b.nc\" \"/NM");
}

// What a utility would start, and the messages it gives.
class Launches : public ScriptFixture
{
protected:
    // The context swaps the message box and process start for recorders, so tests compare strings
    // and nothing is shown or started.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        program_folder = dir.filePath("bin");
        QDir().mkpath(program_folder);
        context.program_folder = program_folder;
        // Each message is stored as "title|body|kind", and every message is answered Ok.
        context.show_message = [this](const QString &title, const QString &body, int kind) {
            messages << QStringLiteral("%1|%2|%3").arg(title, body).arg(kind);
            return int(AnswerOk);
        };
        // Each start is stored as "program|parameters|folder" and reported as successful; the
        // error argument is never written.
        context.start = [this](const QString &program, const QString &parameters,
                               const QString &folder, QString *) {
            started << QStringLiteral("%1|%2|%3").arg(program, parameters, folder);
            return true;
        };
    }
    // Creates the parent folders and an empty file at `path`, so the utility finds a program
    // there; the file is closed when `file` goes out of scope.
    QString make_program(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    QString program_folder;
    LaunchContext context;
    QStringList messages;
    QStringList started;
};

// With no parameters the middle field is empty ("viewer||tools"), and the folder is the program's
// own.
TEST_F(Launches, ProgramWithoutParametersStartsInItsOwnFolder)
{
    const QString viewer = make_program(dir.filePath("tools/viewer"));
    run_utility(Utility{"Backplot", viewer, 0}, machine(), *scripting, context);
    EXPECT_EQ(started, QStringList{viewer + "||" + dir.filePath("tools")});
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(Launches, ParametersFollowTheProgramsPath)
{
    const QString viewer = make_program(dir.filePath("tools/viewer"));
    // "…/viewer/S /T" is split after the program's path, and "/S /T" is passed as the parameters.
    run_utility(Utility{"View", viewer + "/S /T", 0}, machine(), *scripting, context);
    EXPECT_EQ(started, QStringList{viewer + "|/S /T|" + dir.filePath("tools")});
}

// The bare "marlix.exe" is found in the program folder; with kind 1 its "/X" is replaced by the
// editor's file as a quoted "/F" argument.
TEST_F(Launches, MarlixNextToTheServerGetsTheFileInsteadOfItsParameters)
{
    const QString marlix = make_program(program_folder + "/marlix.exe");
    record().nc_filename = QStringLiteral("/nc/O1000.nc");
    run_utility(Utility{"Check", "marlix.exe/X", 1}, machine(), *scripting, context);
    EXPECT_EQ(started, QStringList{marlix + "|\"/F/nc/O1000.nc\"|" + program_folder});
}

// Kind 2 uses the file list's selection, not the editor's nc_filename.
TEST_F(Launches, KindTwoTakesTheFileListsSelection)
{
    const QString tool = make_program(program_folder + "/MARLIX.EXE");
    context.selected_files = {QStringLiteral("/nc/picked.nc")};
    record().nc_filename = QStringLiteral("/nc/editor.nc");
    run_utility(Utility{"Sheet", "MARLIX.EXE", 2}, machine(), *scripting, context);
    EXPECT_EQ(started, QStringList{tool + "|\"/F/nc/picked.nc\"|" + program_folder});
}

// With neither an editor file nor a selection, kinds 1 and 2 each give the message and start
// nothing.
TEST_F(Launches, UtilityThatNeedsAFileSaysNoFileSelected)
{
    make_program(program_folder + "/tool");
    run_utility(Utility{"Needs", "tool", 1}, machine(), *scripting, context);
    run_utility(Utility{"Needs", "tool", 2}, machine(), *scripting, context);
    EXPECT_EQ(messages, (QStringList{"No File Selected||0", "No File Selected||0"}));
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(Launches, MissingProgramSaysCantFindWithThePath)
{
    // "gone/X" is looked for as program_folder + "/gone", and the message carries that path.
    run_utility(Utility{"Gone", "gone/X", 0}, machine(), *scripting, context);
    EXPECT_EQ(messages, QStringList{"Can't find|" + program_folder + "/gone|0"});
}

// A lower-case ".pcu" runs as a script in the machine's engine, while the upper-case "MARK.PCU" is
// started as a program.
TEST_F(Launches, ScriptUtilityRunsInTheMachinesEngineButUpperCaseIsAProgram)
{
    const QString script = program_folder + "/mark.pcu";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Global2 = 'ran' AddLine('utility')");
    file.close();
    // Global3 is set beforehand so the test can show the utility resets it: the script leaves it
    // as "0".
    scripts().globals().set(3, ScriptValue(QStringLiteral("stale")));
    run_utility(Utility{"Mark", "mark.pcu", 0}, machine(), *scripting, context);
    EXPECT_EQ(global(2), "ran");
    EXPECT_EQ(global(3), "0");
    EXPECT_EQ(ws.editor_lines(0), QStringList{"utility"});
    EXPECT_TRUE(started.isEmpty());

    const QString upper = make_program(program_folder + "/MARK.PCU");
    run_utility(Utility{"Mark", "MARK.PCU", 0}, machine(), *scripting, context);
    EXPECT_EQ(started, QStringList{upper + "||" + program_folder});
}

// Marlix is looked for as folder + "marlix.exe"; an empty selection and a missing program each
// give a message instead of a start.
TEST_F(Launches, SetupSheetStartsMarlixForTheSelectedFile)
{
    const QString folder = dir.filePath("marlix/");
    const QString marlix = make_program(folder + "marlix.exe");
    context.selected_files = {QStringLiteral("/nc/O1000.nc")};
    run_setup_sheet(folder, dir.path(), true, QStringLiteral("Lathe 1"), context);
    EXPECT_EQ(started, QStringList{marlix + "|/P \"/F/nc/O1000.nc\" \"/NLathe 1|" + folder});

    context.selected_files.clear();
    run_setup_sheet(folder, dir.path(), true, QStringLiteral("Lathe 1"), context);
    EXPECT_EQ(messages, QStringList{"No File Selected||0"});

    context.selected_files = {QStringLiteral("/nc/O1000.nc")};
    run_setup_sheet(dir.filePath("elsewhere/"), dir.path(), false, QStringLiteral("M"), context);
    EXPECT_EQ(messages.last(), "Marlix not found|" + dir.filePath("elsewhere/marlix.exe") + "|0");
}

// This test really starts a process: touch creates files named literally "a b" and "$HOME" in the
// working folder.
TEST(RunProgram, StartsDetachedWithArgumentsAndNoShell)
{
    QTemporaryDir dir;
    // A shell would expand the "$HOME" and split "a b"; here both reach
    // the program as they are.
    QString error;
    ASSERT_TRUE(run_program(QStringLiteral("/usr/bin/touch"), QStringLiteral("\"a b\" $HOME"),
                            dir.path(), &error))
        << error.toStdString();
    EXPECT_TRUE(wait_until([&] {
        return QFile::exists(dir.filePath("a b")) && QFile::exists(dir.filePath("$HOME"));
    }));
    // A program that does not exist returns false and fills the error text.
    EXPECT_FALSE(run_program(QStringLiteral("/no/such/program"), QString(), QString(), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace dnc::test
