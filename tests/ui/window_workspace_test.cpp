// What the engine's threads hand the window: notes in the status colours,
// received lines, the highlighted line, and the editor read back.
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "ui/notes_dialog.h"
#include "window_fixture.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace dnc::test
{
namespace
{

// Reads the text colour of the frame's child label named statusLine, which is how the tests see
// which status colour a note was given.
QColor status_colour_shown(MachineFrame *frame)
{
    auto *label = frame->findChild<QLabel *>(QStringLiteral("statusLine"));
    return label->palette().color(QPalette::WindowText);
}

TEST(WindowNotes, NotesFromAWorkerThreadReachFrameAndPanelInTheStatusColours)
{
    struct Case {
        int file_type;
        bool auto_serve;
        QString shown;
        QColor colour;
        QString html;
    };
    // Each case sets the machine's file type and auto-serve flag; the note gets a type prefix and
    // a colour, for example FileNormal is red without auto-serve and blue with it. The panel's
    // HTML colour need not match the frame's: the binary case shows 0,128,0 in the frame but
    // 0DA60D in the panel.
    const Case cases[] = {
        {FileNormal, false, "Sending Data", QColor(255, 0, 0), "FF0000"},
        {FileNormal, true, "Sending Data", QColor(0, 0, 255), "0000FF"},
        {FileBinary, true, "Binary-Sending Data", QColor(0, 128, 0), "0DA60D"},
        {FileMazatrol, false, "Mazatrol-Sending Data", QColor(128, 0, 128), "800094"},
        {FileMazatrolT1, true, "Mazatrol-Sending Data", QColor(128, 0, 128), "800094"},
    };
    WindowFixture f({"Mill 1", "Lathe 2", "Mazak 3"}, true);
    MainWindow &w = f.open();
    for (const Case &c : cases) {
        // Index 2 is "Mazak 3"; rows 0 and 1 stay as they were, and row 0 is checked after the
        // loop.
        Machine &m = *w.machine(2);
        m.record().file_type = c.file_type;
        m.record().auto_dnc_flag = c.auto_serve;
        // The note is made on another std::thread and joined, so it can reach the GUI only through
        // the window's cross-thread path; wait_for then pumps events until it shows.
        std::thread worker([&m] { m.note(QStringLiteral("Sending Data")); });
        worker.join();
        // The same text may be shown already: the colour tells the note arrived.
        ASSERT_TRUE(wait_for([&] {
            return w.frame(2)->status_text() == c.shown &&
                   status_colour_shown(w.frame(2)) == c.colour;
        })) << c.shown.toStdString();
        EXPECT_EQ(w.list_panel()->note_text(2), c.shown);
        // The panel must hold this exact markup, with the case's hex colour and shown text.
        EXPECT_EQ(w.list_panel()->note_html(2),
                  "<B><FONT size=\"10\" color=\"#" + c.html + "\">" + c.shown + "</FONT></B>");
    }
    // The other machines' lines are untouched.
    EXPECT_NE(w.list_panel()->note_text(0), "Sending Data");
}

TEST(WindowNotes, FileNameAndProgressFromAWorkerThreadReachFrameAndPanel)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    MainWindow &w = f.open();
    WindowWorkspace &ws = w.workspace();
    // All three updates come from a worker thread; the test waits for the last one, progress 37,
    // and then checks the file name and visibility.
    std::thread worker([&ws] {
        ws.set_and_display_filename(1, QStringLiteral("/nc/parts/O4711.nc"));
        ws.progress_bar_visible(1, true);
        ws.set_progress_bar(1, 37);
    });
    worker.join();
    ASSERT_TRUE(wait_for([&] { return w.list_panel()->progress(1) == 37; }));
    // Only the file name is shown, without the folder.
    EXPECT_EQ(w.frame(1)->file_name_shown(), "O4711.nc");
    EXPECT_EQ(w.list_panel()->info(1), "O4711.nc");
    EXPECT_TRUE(w.list_panel()->progress_visible(1));
    EXPECT_EQ(w.frame(1)->progress(), 37);
    // A machine with no file shows "---".
    EXPECT_EQ(w.list_panel()->info(0), "---");
}

// A machine whose port is not open is marked as in trouble in the list,
// with the reason, whatever its mode; the others are not.
TEST(WindowNotes, TheListMarksAMachineWhosePortIsNotOpen)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    // Sections follow in order, so the indices are 0 Mill 1, 1 Lathe 2, 2 Copy 3, 3 Drill 4. Copy
    // 3 reuses port 1 and so reports a duplicate, and Drill 4 on port 250 has no Com250 key, so
    // its port cannot open.
    QString text = f.ini_text() + machine_section("Copy 3", 1, "AutoServe=1") +
                   machine_section("Drill 4", 250);
    f.write_file("DNC.ini", text.toUtf8());
    MainWindow &w = f.open();
    MachineListPanel *panel = w.list_panel();
    struct Case {
        int machine;
        QString trouble;
    };
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {2, "Duplicate Port: COM1"},
        {3, "Cannot Initialize Serial Port: COM250"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(panel->trouble_shown(c.machine), c.trouble) << c.machine;
        EXPECT_EQ(panel->port_closed_shown(c.machine), !c.trouble.isEmpty()) << c.machine;
    }
    // After closing machine 1's port, refresh_port_states is called before the check, and Lathe 2
    // then shows its COM2 as not connected while machine 0 stays unmarked.
    w.machine(1)->port().close_port();
    panel->refresh_port_states();
    EXPECT_EQ(panel->trouble_shown(1), "COM2 Not Connected");
    EXPECT_FALSE(panel->port_closed_shown(0));
}

// Every note a machine showed can be read again with its time, newest
// first, in the machine's notes window, which follows new notes.
TEST(WindowNotes, TheNotesWindowShowsTheHistoryNewestFirstAndFollowsIt)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    MainWindow &w = f.open();
    std::thread worker([&w] {
        w.machine(1)->note(QStringLiteral("Sending Data"));
        w.machine(1)->note(QStringLiteral("Finished Sending"));
    });
    worker.join();
    ASSERT_TRUE(wait_for([&] { return w.frame(1)->status_text() == "Finished Sending"; }));
    w.frame(1)->notes_button()->click();
    auto *notes = w.findChild<NotesDialog *>();
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->isVisible());
    EXPECT_TRUE(notes->windowTitle().contains("Lathe 2"));
    QStringList lines = notes->shown_lines();
    // At least three lines: the two notes sent plus the start-up notes, whose oldest, "COM2
    // Ready", comes last.
    ASSERT_GE(lines.size(), 3);
    // Every line starts with a time as hh:mm:ss followed by two spaces.
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    EXPECT_TRUE(lines[0].contains(timed)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("  Finished Sending")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("  Sending Data"));
    // The notes of the start come after them, the oldest last.
    EXPECT_TRUE(lines.last().endsWith("COM2 Ready")) << lines.last().toStdString();

    // A note made while the dialog is open must appear at its top.
    w.machine(1)->note(QStringLiteral("Waiting For Data"));
    ASSERT_TRUE(wait_for([&] {
        return notes->shown_lines().value(0).endsWith("  Waiting For Data");
    }));
    notes->findChild<QPushButton *>(QStringLiteral("copyButton"))->click();
    // The copied text starts with the newest line.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(notes->shown_lines().value(0)));
    // The same button shows the same window again.
    w.frame(1)->notes_button()->click();
    // A second click must reuse the open dialog rather than create another.
    EXPECT_EQ(w.findChildren<NotesDialog *>().size(), 1);
}

// The strip of line problems drops a machine's problem once its line is
// back; the notes keep it.
TEST(WindowNotes, ALineProblemLeavesTheStripWhenTheLineIsBack)
{
    // The empty ini is replaced next with one whose Com1 names a device path in the folder that
    // does not exist yet, so the line first fails and lands in the strip.
    WindowFixture f{QString()};
    const QString device = f.folder() + QStringLiteral("/ttyLATHE");
    f.write_file("DNC.ini", (QStringLiteral("[DUREravur]\nMultiServer=1\nCom1=") + device + "\n" +
                             machine_section("Lathe 2", 1))
                                .toUtf8());
    MainWindow &w = f.open();
    auto *strip = w.findChild<QWidget *>(QStringLiteral("problemBar"));
    ASSERT_TRUE(wait_for([&] { return strip->isVisible(); }));
    ASSERT_EQ(w.line_problems().size(), 1);
    EXPECT_TRUE(w.line_problems().first().contains(device)) << w.line_problems().first().toStdString();

    PtyPair line;
    // Linking the device path to a fresh pseudo-terminal lets the retry open it; `line` must
    // outlive the wait below.
    ASSERT_TRUE(QFile::link(line.slave_path(), device));
    // The automatic retry opens the line.
    ASSERT_TRUE(wait_for([&] { return w.machine(0)->port().is_open(); }, 8000));
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(w.line_problems().isEmpty());
    bool kept = false;
    // The strip empties, but the machine's note history must still hold a note naming the device.
    for (const NoteEntry &note : w.machine(0)->notes().newest_first())
        kept = kept || note.text.contains(device);
    EXPECT_TRUE(kept);
}

TEST(WindowNotes, TheFlowLampIsDarkWhileTheMachineIsNotConnected)
{
    // Mill 1 on a pseudo-terminal, Lathe 2 on a port with no device behind it.
    WindowFixture f({"Mill 1"}, true);
    // Lathe 2 on port 250 has no Com250 key, so its port stays unconnected while Mill 1 has a
    // pseudo-terminal.
    QString text = f.ini_text() + machine_section("Lathe 2", 250);
    f.write_file("DNC.ini", text.toUtf8());
    MainWindow &w = f.open();
    ASSERT_EQ(w.frame(1)->port_display(), "Not Connected");
    EXPECT_FALSE(w.frame(1)->flow_lamp_lit());
    EXPECT_TRUE(w.frame(0)->flow_lamp_lit());
}

TEST(WindowEditor, LinesReceivedOnAnotherThreadArriveInOrderAndAreCountedAtOnce)
{
    WindowFixture f({"Mill 1"}, false);
    MainWindow &w = f.open();
    WindowWorkspace &ws = w.workspace();
    // This revision is kept so the test can check later that handing over lines changed it.
    const quint64 revision = ws.editor_revision(0);
    QStringList expected;
    for (int i = 1; i <= 1000; ++i)
        expected << QStringLiteral("N%1 X%2").arg(i).arg(i % 7);
    bool counted = true;
    QStringList read_back;
    std::atomic<bool> done{false};
    // 50 chunks of 20 lines give 1000; after each chunk the count must already be (chunk+1)*20 (20
    // after chunk 0), and the last line is highlighted each time.
    std::thread event_thread([&] {
        for (int chunk = 0; chunk < 50; ++chunk) {
            ws.memo_add_lines(0, expected.mid(chunk * 20, 20));
            counted = counted && ws.editor_line_count(0) == (chunk + 1) * 20;
            ws.highlight_line(0, ws.editor_line_count(0));
        }
        // A read from another thread sees every line handed over before it.
        read_back = ws.editor_lines(0);
        done = true;
    });
    // The GUI thread runs events in 5 ms waits until the worker finishes, so anything the worker
    // hands to it can run.
    while (!done)
        QTest::qWait(5);
    event_thread.join();
    EXPECT_TRUE(counted);
    EXPECT_EQ(read_back, expected);
    EXPECT_NE(ws.editor_revision(0), revision);
    ASSERT_TRUE(wait_for([&] { return w.editor(0)->marked_line() == 1000; }));
    EXPECT_EQ(w.editor(0)->lines(), expected);
    // The received program is not the operator's edit.
    EXPECT_FALSE(w.machine(0)->record().memo_modified);
}

TEST(WindowEditor, TypedLowerCaseLettersBecomeCapitalsAndCountAsUnsaved)
{
    WindowFixture f({"Mill 1"}, false);
    MainWindow &w = f.open();
    NcEditor *editor = w.editor(0);
    const quint64 revision = w.workspace().editor_revision(0);
    editor->setFocus();
    // Each typed lower-case letter, including those inside the parentheses, must come out as a
    // capital.
    QTest::keyClicks(editor, QStringLiteral("g01x1.5 (tool)"));
    EXPECT_EQ(editor->lines(), QStringList{"G01X1.5 (TOOL)"});
    EXPECT_TRUE(w.machine(0)->record().memo_modified);
    EXPECT_NE(w.workspace().editor_revision(0), revision);
    EXPECT_EQ(w.workspace().editor_line(0, 1), "G01X1.5 (TOOL)");
}

TEST(WindowEditor, LinesKeepTheProgramExactly)
{
    WindowFixture f({"Mill 1"}, false);
    MainWindow &w = f.open();
    NcEditor *editor = w.editor(0);
    // Latin-1 characters, control characters and empty lines all survive.
    const QStringList program{"%", "", QString::fromLatin1("O1 (\xb0\xe9)"), QString("X\x01Y"), ""};
    editor->set_lines(program);
    EXPECT_EQ(editor->line_count(), 5);
    EXPECT_EQ(editor->lines(), program);
    // line() counts from 1, so line(3) is program.at(2).
    EXPECT_EQ(editor->line(3), program.at(2));
    editor->append_lines({"M30"});
    EXPECT_EQ(editor->line(6), "M30");
    editor->replace_line(2, "G90");
    EXPECT_EQ(editor->line(2), "G90");
    editor->clear_lines();
    EXPECT_EQ(editor->line_count(), 0);
    EXPECT_TRUE(editor->lines().isEmpty());
    // After clear_lines, appending gives exactly one line, with no empty line left over.
    editor->append_lines({"A"});
    EXPECT_EQ(editor->lines(), QStringList{"A"});
}

} // namespace
} // namespace dnc::test
