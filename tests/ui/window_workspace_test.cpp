// What the engine's threads hand the window: notes in the status colours,
// received lines, the highlighted line, and the editor read back.
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QLabel>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace dnc::test
{
namespace
{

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
        Machine &m = *w.machine(2);
        m.record().file_type = c.file_type;
        m.record().auto_dnc_flag = c.auto_serve;
        std::thread worker([&m] { m.note(QStringLiteral("Sending Data")); });
        worker.join();
        // The same text may be shown already: the colour tells the note arrived.
        ASSERT_TRUE(wait_for([&] {
            return w.frame(2)->status_text() == c.shown &&
                   status_colour_shown(w.frame(2)) == c.colour;
        })) << c.shown.toStdString();
        EXPECT_EQ(w.list_panel()->note_text(2), c.shown);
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
    std::thread worker([&ws] {
        ws.set_and_display_filename(1, QStringLiteral("/nc/parts/O4711.nc"));
        ws.progress_bar_visible(1, true);
        ws.set_progress_bar(1, 37);
    });
    worker.join();
    ASSERT_TRUE(wait_for([&] { return w.list_panel()->progress(1) == 37; }));
    EXPECT_EQ(w.frame(1)->file_name_shown(), "O4711.nc");
    EXPECT_EQ(w.list_panel()->info(1), "O4711.nc");
    EXPECT_TRUE(w.list_panel()->progress_visible(1));
    EXPECT_EQ(w.frame(1)->progress(), 37);
    EXPECT_EQ(w.list_panel()->info(0), "---");
}

TEST(WindowNotes, TheClosedPortPictureFollowsThePort)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    MainWindow &w = f.open();
    EXPECT_FALSE(w.list_panel()->port_closed_shown(1));
    w.machine(1)->port().close_port();
    w.list_panel()->refresh_port_states();
    EXPECT_TRUE(w.list_panel()->port_closed_shown(1));
    EXPECT_FALSE(w.list_panel()->port_closed_shown(0));
}

TEST(WindowNotes, TheFlowLampIsDarkWhileTheMachineIsNotConnected)
{
    // Mill 1 on a pseudo-terminal, Lathe 2 on a port with no device behind it.
    WindowFixture f({"Mill 1"}, true);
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
    const quint64 revision = ws.editor_revision(0);
    QStringList expected;
    for (int i = 1; i <= 1000; ++i)
        expected << QStringLiteral("N%1 X%2").arg(i).arg(i % 7);
    bool counted = true;
    QStringList read_back;
    std::atomic<bool> done{false};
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
    EXPECT_EQ(editor->line(3), program.at(2));
    editor->append_lines({"M30"});
    EXPECT_EQ(editor->line(6), "M30");
    editor->replace_line(2, "G90");
    EXPECT_EQ(editor->line(2), "G90");
    editor->clear_lines();
    EXPECT_EQ(editor->line_count(), 0);
    EXPECT_TRUE(editor->lines().isEmpty());
    editor->append_lines({"A"});
    EXPECT_EQ(editor->lines(), QStringList{"A"});
}

} // namespace
} // namespace dnc::test
