// The spreadsheet routines against a real LibreOffice Calc started by the
// test (headless, private profile, its own port). What the server wrote is
// looked at through a second, independent UNO connection.
#include "calc_instance.h"
#include "script_fixture.h"

#include "scripting/spreadsheet_link.h"

namespace dnc::test
{
namespace
{

// The ASCII DC4 code. It is appended after each program sent over the pty, with EndChar20 set on
// the record.
constexpr char kDc4 = 20;

// All tests in this suite share one Calc process, started once for the suite. Each test gets its
// own fixture, and a cleared sheet range.
class Spreadsheet : public ScriptFixture
{
protected:
    // Calc is started once for the whole suite, not once per test.
    static void SetUpTestSuite() { calc = new CalcInstance; }
    static void TearDownTestSuite()
    {
        delete calc;
        calc = nullptr;
    }
    void SetUp() override
    {
        // When Calc could not be started, the test is skipped before the engine is built, with the
        // reason given.
        if (!calc->ok())
            GTEST_SKIP() << calc->why_not().toStdString();
        ScriptFixture::SetUp();
        // Earlier tests leave contents and colours behind in the shared Calc. This wipes the range
        // used here (A1:J50) and makes its background transparent.
        calc->python("sheet.getCellRangeByName('A1:J50').clearContents(1023)\n"
                     "sheet.getCellRangeByName('A1:J50').IsCellBackgroundTransparent = True");
    }
    // Points the scripting at the test's Calc instance before it is installed.
    ScriptingOptions scripting_options() override
    {
        ScriptingOptions options;
        options.spreadsheet_connection = calc->connection();
        return options;
    }
    // Runs a Python print of `what` on the named cell through the second connection. It returns
    // what was printed, for example "12.5" for getValue().
    QByteArray cell(const char *name, const char *what = "getString()")
    {
        return calc->python(QByteArray("print(sheet.getCellRangeByName('") + name + "')." + what +
                            ")");
    }
    // Counts exact matches of `text` among machine 0's notes.
    int notes(const QString &text) { return int(ws.notes(0).count(text)); }

    static CalcInstance *calc;
};

CalcInstance *Spreadsheet::calc = nullptr;

TEST_F(Spreadsheet, CellsAreWrittenReadAndColouredOnTheOpenSheet)
{
    // The arguments are row then column: (2, 3) is C2 and (2, 4) is D2, as the cell checks below
    // confirm. ExcelGet of an empty cell, (9, 9), gives empty text.
    run("ExcelAdd(2, 3, '12.5')\n"
        "ExcelAdd(2, 4, 'PART-7')\n"
        "ExcelColor(2, 3, 3)\n"
        "ExcelColor(2, 4, 35)\n"
        "Global1 = ExcelGet(2, 3) .. '|' .. ExcelGet(2, 4) .. '|' .. ExcelGet(9, 9)");
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    EXPECT_EQ(global(1), "12.5|PART-7|");
    // The four calls share one attachment to Calc, so "Excel Start" is noted only once.
    EXPECT_EQ(notes("Excel Start"), 1);
    // A number stays a number; colours come from the palette.
    EXPECT_EQ(cell("C2", "getValue()"), "12.5");
    EXPECT_EQ(cell("C2", "getType().value"), "VALUE");
    EXPECT_EQ(cell("D2"), "PART-7");
    EXPECT_EQ(cell("C2", "CellBackColor"), QByteArray::number(0xFF0000));
    EXPECT_EQ(cell("D2", "CellBackColor"), QByteArray::number(0xCCFFCC));
    // Index -4142 makes the background transparent again.
    run("ExcelColor(2, 3, -4142)");
    EXPECT_EQ(cell("C2", "IsCellBackgroundTransparent"), "True");
}

TEST_F(Spreadsheet, LinkStaysUntilReleasedThenAttachesAgain)
{
    // Both writes go through a single attachment.
    run("ExcelAdd(1, 1, 'a') ExcelAdd(1, 2, 'b')");
    EXPECT_EQ(notes("Excel Start"), 1);
    // Another note between, so that the second "Excel Start" is not folded
    // into the first as a repeat.
    engine->machine(0).note(QStringLiteral("Ready"));
    // After release_excel, the next call attaches again. That gives a second "Excel Start" note
    // and reads back what the first run wrote.
    run("release_excel() Global1 = ExcelGet(1, 1)");
    EXPECT_EQ(global(1), "a");
    EXPECT_EQ(notes("Excel Start"), 2);
}

TEST_F(Spreadsheet, RowOrColumnBelowOneDoesNothing)
{
    // Each call has a zero row or column. It does nothing and reads empty, without asking Calc for
    // anything.
    run("Global1 = '<' .. ExcelGet(0, 1) .. '>' ExcelAdd(1, 0, 'x') ExcelColor(0, 0, 3)");
    EXPECT_EQ(global(1), "<>");
    // Nothing was asked of Calc, so nothing attached.
    EXPECT_EQ(notes("Excel Start"), 0);
}

TEST_F(Spreadsheet, RefusalOfTheSpreadsheetIsAnErrorInTheScript)
{
    // Calc refuses colour index 99, and the refusal becomes a script error naming the routine.
    run("ExcelColor(1, 1, 99)");
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("ExcelColor: there is no colour with index 99"))
        << messages()[0].toStdString();
    // The link is still bound.
    run("ExcelAdd(1, 1, 'ok')");
    EXPECT_EQ(notes("Excel Start"), 1);
    EXPECT_EQ(cell("A1"), "ok");
}

TEST_F(Spreadsheet, ExampleLogsMeasuredValuesThatTheMachineSends)
{
    // The machine's serial port is the slave side of a pseudo-terminal. The test writes the
    // machine's side through the master.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    use_device(0, pty.slave_path());
    // The receive-line script is the shipped example that logs measurements to the sheet.
    record().ReceiveLineScript = QStringLiteral(DNC_EXAMPLES_DIR "/log_measurements.pcu");
    record().EndChar20 = true;
    for (const QByteArray &program :
         {QByteArray("%\nO100\n(MEAS X12.503 Y8.001 Z-2.000)\nM30\n%\n"),
          QByteArray("%\n(MEAS X12.490 Y8.030 Z-2.004)\n%\n")}) {
        // Each receive's own notes: the first receive's are still in the
        // list while the second runs.
        const auto count = [&](const char *text) { return ws.notes(0).count(text); };
        // Notes pile up across both receives, so each wait compares against the counts taken just
        // before.
        const auto waiting = count("Waiting For Data");
        const auto finished = count("Finished Receiving");
        machine().receive_action();
        // The program is sent only once the receive is waiting for data.
        ASSERT_TRUE(wait_until([&] { return count("Waiting For Data") > waiting; }, 5000));
        ASSERT_TRUE(pty.send(program + kDc4));
        // Waits until the DC4 at the end has finished the receive.
        ASSERT_TRUE(wait_until([&] { return count("Finished Receiving") > finished; }, 15000));
        // The received lines are cleared from the editor before the next program.
        ws.set_program(0, {});
        process_events_for(50);
    }
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    // Row 1 holds the headings "Machine", "X", "Y" and "Z" across A to D.
    EXPECT_EQ(cell("A1") + cell("B1") + cell("C1") + cell("D1"), "MachineXYZ");
    EXPECT_EQ(cell("A2"), "Machine 1");
    // Each (MEAS ...) comment gives one row, starting at row 2. The machine name goes in column A
    // and the numbers in columns B to D.
    EXPECT_EQ(cell("B2", "getValue()"), "12.503");
    EXPECT_EQ(cell("B3", "getValue()"), "12.49");
    // Within 0.01 of nominal: green; beyond: red.
    EXPECT_EQ(cell("B2", "CellBackColor"), QByteArray::number(0x00FF00));
    EXPECT_EQ(cell("C3", "CellBackColor"), QByteArray::number(0xFF0000));
    EXPECT_EQ(cell("D3", "CellBackColor"), QByteArray::number(0x00FF00));
    // The note names the last row written.
    EXPECT_TRUE(wait_note(0, "Measurements logged up to row 3"));
}

TEST(SpreadsheetLinkWithoutCalc, EveryAttemptSaysCannotFindExcelAndReadsEmpty)
{
    // The link is aimed at port 1, where no Calc from this test is listening.
    SpreadsheetLink link(QStringLiteral("/usr/bin/python3"),
                         QStringLiteral("socket,host=127.0.0.1,port=1;urp;"));
    QStringList notes;
    // Notes sent through the caller are collected into the list.
    const SpreadsheetLink::Caller caller{[&](const QString &text) { notes << text; }, nullptr};
    QString text = QStringLiteral("unchanged");
    QString error;
    // Neither call attaches. Each attempt notes "Cannot Find Excel" again, which gives two notes
    // for the two calls.
    EXPECT_EQ(link.get_cell(1, 1, caller, &text, &error), SpreadsheetLink::Result::NotAttached);
    EXPECT_EQ(link.set_cell(1, 1, QStringLiteral("x"), caller, &error),
              SpreadsheetLink::Result::NotAttached);
    EXPECT_EQ(notes, (QStringList{"Cannot Find Excel", "Cannot Find Excel"}));
}

TEST(SpreadsheetLinkWithoutPython, MissingInterpreterSaysCannotFindExcel)
{
    // The interpreter path does not exist. The link reports NotAttached with the same note as when
    // Calc cannot be reached.
    SpreadsheetLink link(QStringLiteral("/no/such/python3"),
                         QStringLiteral("socket,host=127.0.0.1,port=1;urp;"));
    QStringList notes;
    const SpreadsheetLink::Caller caller{[&](const QString &text) { notes << text; }, nullptr};
    QString error;
    EXPECT_EQ(link.set_colour(1, 1, 3, caller, &error), SpreadsheetLink::Result::NotAttached);
    EXPECT_EQ(notes, QStringList{"Cannot Find Excel"});
}

} // namespace
} // namespace dnc::test
