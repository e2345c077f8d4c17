// Automation and the back-plot menu in the desktop window (offscreen): the
// window's own answers (its handle, the file list's selection, the machine
// drop-down, Close) to a real client, and File > Veltrik against the test
// back-plot program.
#include "automation_fixture.h"
#include "support/pty_pair.h"
#include "ui/file_browser.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "ui/window_automation.h"
#include "window_fixture.h"

#include <QAction>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// A client call while this thread keeps the window's events going: the
// automation object answers from here.
ToolResult call_window(const QStringList &command)
{
    // Each pass of wait_for reads whatever the client has written so far and checks whether it has
    // exited. The wait ends when the client exits or after kTimeoutMs. If start fails, the default
    // ToolResult comes back, so the caller's expectation on out or exit_code fails rather than the
    // test hanging.
    dncsim::ChildProcess child;
    ToolResult result;
    if (!child.start(command.first(), command.mid(1)))
        return result;
    wait_for(
        [&] {
            child.read_some(0);
            return !child.running();
        },
        kTimeoutMs);
    child.wait_finished(kTimeoutMs);
    result.exit_code = child.exit_code();
    // The output is trimmed of surrounding whitespace, so expectations can compare the bare reply
    // text. The error text is left as it came.
    result.out = QString::fromUtf8(child.output()).trimmed();
    result.err = QString::fromUtf8(child.errors());
    return result;
}

// Selects the files `names` of the file list's folder, as clicks would.
void select_files(MainWindow &window, const QString &folder, const QStringList &names)
{
    QTreeView *view = window.file_browser()->file_list();
    auto *model = qobject_cast<QFileSystemModel *>(view->model());
    // A failed ASSERT here returns only from this helper, and the test goes on with nothing
    // selected.
    ASSERT_TRUE(model);
    window.file_browser()->set_folder(folder);
    // QFileSystemModel reads a folder in the background. Until it has read these names, their
    // indexes are invalid, and selecting them would select nothing.
    ASSERT_TRUE(wait_for([&] {
        return std::all_of(names.begin(), names.end(), [&](const QString &name) {
            return model->index(folder + "/" + name).isValid();
        });
    }));
    // Clearing first makes the selection exactly `names`. So the second call, which names a.nc
    // again, ends with two rows selected, not a repeat.
    view->selectionModel()->clearSelection();
    for (const QString &name : names)
        view->selectionModel()->select(model->index(folder + "/" + name),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST(WindowAutomation, TheWindowAnswersForItsHandleFileListDropDownAndClose)
{
    // The settings text allows more than one selected file, which the two-file selection below
    // needs.
    WindowFixture f({"Mill", "Lathe"}, true, "MultiInstance=1\nMultiSelectFiles=1\n");
    const QString a = f.write_file("a.nc", "G00\n");
    const QString b = f.write_file("b.nc", "G01\n");
    MainWindow &w = f.open();
    // The client reaches the window through this bus name, so no call is made until the window has
    // registered it.
    ASSERT_TRUE(wait_for_bus_name("org.norvex.DurEravur"));

    // The handle comes back in the client's printed tuple form, so the expected text is built from
    // the window's own winId.
    EXPECT_EQ(call_window(member_call("GetWindowHandle")).out,
              QString("(int64 %1,)").arg(qint64(w.winId())));
    select_files(w, f.folder(), {"a.nc"});
    EXPECT_EQ(call_window(property_get("SelectedFilename")).out, QString("s \"%1\"").arg(a));
    select_files(w, f.folder(), {"a.nc", "b.nc"});
    EXPECT_EQ(w.selected_files().size(), 2);
    // With two files selected, the property reads as an empty string, not either name.
    EXPECT_EQ(call_window(property_get("SelectedFilename")).out, "s \"\"");

    // The client asks for "lathe" and the window reports "Lathe" at index 1, so the machine is
    // matched by name regardless of case.
    EXPECT_EQ(call_window(property_set("CurrentMachine", "s", "lathe")).exit_code, 0);
    EXPECT_EQ(w.current_machine_name(), "Lathe");
    EXPECT_EQ(w.current_machine(), 1);
    EXPECT_EQ(call_window(member_call("Note", {"From the post-processor"})).out, "()");
    // Note writes into the current machine's frame, index 1 after the switch, and Status reads
    // that same text back.
    EXPECT_EQ(w.frame(1)->status_text(), "From the post-processor");
    EXPECT_EQ(call_window(property_get("Status")).out, "s \"From the post-processor\"");
    // LoadFile also goes to the current machine, so its editor, not editor 0, holds b.nc.
    EXPECT_EQ(call_window(member_call("LoadFile", {b})).out, "()");
    EXPECT_EQ(w.editor(1)->lines(), QStringList{"G01"});

    // Close answers, then closes the window as the operator's close does.
    EXPECT_EQ(call_window(member_call("Close")).out, "()");
    // Close replies before the window hides, so both the hide and the release of the bus name have
    // to be waited for.
    EXPECT_TRUE(wait_for([&] { return !w.isVisible(); }));
    EXPECT_TRUE(wait_for_bus_name("org.norvex.DurEravur", false));
}

TEST(WindowAutomation, TheVeltrikMenuActsOnTheCurrentMachine)
{
    WindowFixture f({"Mill"}, true, "MultiInstance=1\n", "WaitForSignal=0\nSendChar20=0\n");
    const QString program = f.write_file("veltrik.nc", "%\nO1\nM98 P2\nG00 X0\n%\n");
    // The back-plot peer is already running with the test program when the window opens, and all
    // three menu actions are expected to be enabled at once.
    auto veltrik = start_peer({"veltrik", program, "1"});
    ASSERT_TRUE(veltrik);
    MainWindow &w = f.open();
    install_back_plot_menu(w);
    QMenu *menu = w.menu("menuBackPlot");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->menuAction()->isVisible());
    for (const char *name :
         {"actionLoadFromBackPlot", "actionSendToBackPlot", "actionDncFromBackPlot"})
        EXPECT_TRUE(w.action(name)->isEnabled()) << name;

    w.action("actionLoadFromBackPlot")->trigger();
    ASSERT_TRUE(wait_for([&] { return w.frame(0)->status_text() == "Loaded from Veltrik"; }));
    // The editor holds the peer's program line for line, with the % lines kept.
    EXPECT_EQ(w.editor(0)->lines(), (QStringList{"%", "O1", "M98 P2", "G00 X0", "%"}));

    w.editor(0)->setText("G01 X1\n");
    // The send passes the editor's current text, not the file on disk, so the text is replaced
    // first to show which one goes. The peer prints CR LF escaped, so the editor's newline went
    // out as CR LF.
    w.action("actionSendToBackPlot")->trigger();
    EXPECT_TRUE(wait_for(
        [&] { return veltrik->output().contains("set ProgramFileName /veltrik/veltrik.nc\n"); }));
    EXPECT_TRUE(veltrik->output().contains("set ProgramText G01 X1\\r\\n\n"))
        << veltrik->output().toStdString();

    // The reader plays the machine on the line's master side and collects what the DNC send puts
    // on the wire.
    MachineReader reader(f.line(0).master_fd());
    w.action("actionDncFromBackPlot")->trigger();
    // Veltrik now holds the program sent to it: one line.
    EXPECT_TRUE(wait_for([&] { return w.frame(0)->status_text() == "Finished Sending"; }));
    // 8 is the length of "G01 X1\r\n": six characters plus CR and LF.
    EXPECT_TRUE(reader.wait_for(8, kTimeoutMs));
    EXPECT_EQ(reader.received(), QByteArray("G01 X1\r\n"));
}

} // namespace
} // namespace dnc::test
