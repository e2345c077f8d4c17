// Settings > "Machines": add, copy, rename, delete and reorder, with the
// window's drop-down, frames, list items and machines bound to the same
// sections of DNC.ini afterwards, and transfers stopped only when the
// operator says so.
#include "config/ini_file.h"
#include "config/machine_list.h"
#include "dialog_helpers.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/dialogs/machines_dialog.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>

namespace dnc::test
{
namespace
{

// The three machines most tests start from, in their DNC.ini order.
const QStringList kMachines{"Mill 1", "Lathe 2", "Router 3"};

// Everything that names a machine agrees with DNC.ini: the drop-down, the
// frames, the list panel, and the settings each machine was loaded with
// (every machine of the fixture has its own port number).
void expect_bound_to_sections(WindowFixture &f, const QStringList &names)
{
    MainWindow &w = f.window();
    const IniFile ini(f.ini_path());
    // reload_machine_list reads the names back from the file on disk, so this checks what was
    // saved and not only what the window holds.
    EXPECT_EQ(reload_machine_list(ini), names);
    EXPECT_EQ(w.machine_names(), names);
    // In single-machine mode there is only one machine and one frame, so only the names can be
    // compared.
    if (!w.multi_machine())
        return;
    EXPECT_EQ(w.engine()->machine_count(), names.size());
    EXPECT_EQ(w.findChild<QStackedWidget *>("frameStack")->count(), names.size());
    ASSERT_EQ(w.list_panel()->count(), names.size());
    for (int i = 0; i < int(names.size()); ++i) {
        const QString &name = names.at(i);
        EXPECT_EQ(w.frame(i)->accessibleName(), name);
        EXPECT_EQ(w.list_panel()->caption(i), name);
        // A frame left on the wrong section after a rename or a move would show another machine's
        // port or folder here; 1 is the port read when CommPort is missing.
        EXPECT_EQ(w.machine(i)->record().comm_port, ini.read_int(name, "CommPort", 1))
            << name.toStdString();
        EXPECT_EQ(w.machine(i)->record().DefaultReadDirectory, ini.read_string(name, "DefaultDir"))
            << name.toStdString();
    }
}

// Clicks row `row` of the list as the operator does.
void click_row(MachinesDialog &dialog, int row)
{
    auto *list = control<QListWidget>(dialog, "machineList");
    // The click goes to the centre of the item on the list's viewport, so the list handles it as a
    // real mouse press; the second-click deselect step depends on this.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Queues an answer for the next dialog: it clicks the button whose text, with '&' removed, equals
// answer, and first appends every label's text to question when one is given.
void press_yes_or_no(const QString &answer, QString *question = nullptr)
{
    answer_next_dialog([answer, question](QWidget *message) {
        if (question) {
            for (QLabel *label : message->findChildren<QLabel *>())
                *question += label->text();
        }
        for (QAbstractButton *button : message->findChildren<QAbstractButton *>()) {
            if (button->text().remove('&') == answer)
                button->click();
        }
    });
}

TEST(MachinesDialog, AddCopyRenameDeleteReorderKeepEveryFrameOnItsSection)
{
    // The steps run in order on the same window, so each starts from the list the step before
    // left.
    struct Step {
        QString what;
        std::function<void(MachinesDialog &)> act;
        QStringList machines; // in DNC.ini and everywhere in the window after the step
    };
    auto add = [](const QString &name) {
        return [name](MachinesDialog &d) {
            type_into(d, "addNameEdit", name);
            click(d, "addButton");
        };
    };
    const Step steps[] = {
        {"add a fresh machine", add("Mill 4"), {"Mill 1", "Lathe 2", "Router 3", "Mill 4"}},
        {"add a copy of the selected machine",
         [&](MachinesDialog &d) {
             // Row 1 is Lathe 2, so Lathe 5 is added as its copy; after the loop every key of
             // Lathe 5 is compared with Lathe 2B.
             click_row(d, 1);
             add("Lathe 5")(d);
         },
         {"Mill 1", "Lathe 2", "Router 3", "Mill 4", "Lathe 5"}},
        {"a second click deselects: a fresh machine again",
         [&](MachinesDialog &d) {
             // A second click on the selected row clears the selection, so Drill 6 is added fresh
             // and its section holds only DefaultDir "/".
             click_row(d, 0);
             click_row(d, 0);
             EXPECT_EQ(d.selected_row(), -1);
             add("Drill 6")(d);
         },
         {"Mill 1", "Lathe 2", "Router 3", "Mill 4", "Lathe 5", "Drill 6"}},
        {"a name taken in another letter case is refused",
         [&](MachinesDialog &d) {
             QString message;
             // The refusal is answered with OK; its text must name the existing "Mill 4", and the
             // list stays as it was.
             press_yes_or_no("OK", &message);
             add("mill 4")(d);
             EXPECT_TRUE(message.contains("Mill 4")) << message.toStdString();
         },
         {"Mill 1", "Lathe 2", "Router 3", "Mill 4", "Lathe 5", "Drill 6"}},
        {"rename",
         [](MachinesDialog &d) {
             click_row(d, 1);
             type_into(d, "editNameEdit", "Lathe 2B");
             click(d, "renameButton");
         },
         {"Mill 1", "Lathe 2B", "Router 3", "Mill 4", "Lathe 5", "Drill 6"}},
        {"delete",
         [](MachinesDialog &d) {
             // After the rename, row 3 is Mill 4.
             click_row(d, 3);
             click(d, "deleteButton");
         },
         {"Mill 1", "Lathe 2B", "Router 3", "Lathe 5", "Drill 6"}},
        {"move the third machine to the top and close",
         [](MachinesDialog &d) {
             // Row 2 is Router 3, and two Up presses bring it to the top before the dialog is
             // closed with its own button.
             click_row(d, 2);
             click(d, "upButton");
             click(d, "upButton");
             click(d, "closeButton");
         },
         {"Router 3", "Mill 1", "Lathe 2B", "Lathe 5", "Drill 6"}},
    };

    // The same steps run once in each mode, each time on a fresh fixture and window.
    for (const bool multi : {true, false}) {
        WindowFixture f(kMachines, multi);
        MainWindow &w = f.open();
        // Lathe 2 is made current, so each step can check that it stays current through the rename
        // to "Lathe 2B" and the reorder; startsWith covers both names.
        w.select_machine_by_index(1);
        for (const Step &step : steps) {
            SCOPED_TRACE((multi ? "multi: " : "single: ") + step.what.toStdString());
            MachinesDialog dialog(w);
            // Every port of this computer has its machine.
            dialog.set_port_source([] { return QList<SerialDeviceInfo>{}; });
            step.act(dialog);
            // The dialog closes as accepted before the window and DNC.ini are checked.
            dialog.done(QDialog::Accepted);
            expect_bound_to_sections(f, step.machines);
            // The machine that was current stays current.
            EXPECT_TRUE(w.current_machine_name().startsWith("Lathe 2"))
                << w.current_machine_name().toStdString();
        }
        const IniFile ini(f.ini_path());
        EXPECT_EQ(ini.keys("Drill 6"), QStringList{"DefaultDir"});
        EXPECT_EQ(ini.read_string("Drill 6", "DefaultDir"), "/");
        EXPECT_EQ(ini.keys("Lathe 5"), ini.keys("Lathe 2B"));
        for (const QString &key : ini.keys("Lathe 2B"))
            EXPECT_EQ(ini.read_string("Lathe 5", key), ini.read_string("Lathe 2B", key));
        // However the machines are added, deleted or moved, the section named DUREravur stays
        // first in the file.
        EXPECT_EQ(ini.section_names().mid(0, 1), QStringList{"DUREravur"});
    }
}

// Settings > Machines, Mill 1 (serving its control) selected: "Test 5" is
// added as a copy, the dialog closed and Test 5 clicked in the list. Mill 1
// keeps its port and goes on serving; Test 5 gets the free port offered, or
// with none free shows the conflict on itself.
TEST(MachinesDialog, ACopyNeverTakesAWorkingMachinesPort)
{
    for (const bool port_free : {false, true}) {
        SCOPED_TRACE(port_free ? "a port is free" : "no port is free");
        PtyPair spare;
        // With a free port, Com2 names the spare pty, so port 2 can be offered; AutoServe=1 makes
        // Mill 1 serve as soon as the window opens.
        WindowFixture f(QStringList{"Mill 1"}, true,
                        port_free ? QStringLiteral("Com2=") + spare.slave_path() : QString(),
                        QStringLiteral("AutoServe=1"));
        MainWindow &w = f.open();
        ASSERT_TRUE(w.machine(0)->port().is_open());
        ASSERT_EQ(w.frame(0)->status_text(), "Waiting for Server Command");
        {
            MachinesDialog dialog(w);
            dialog.set_port_source([] { return QList<SerialDeviceInfo>{}; });
            click_row(dialog, 0);
            // With Mill 1 selected, the dialog offers port 2 when it is free and 0 when no port is
            // free.
            EXPECT_EQ(dialog.offered_port(), port_free ? 2 : 0);
            type_into(dialog, "addNameEdit", "Test 5");
            click(dialog, "addButton");
            click(dialog, "closeButton");
        }
        ASSERT_EQ(w.machine_names(), (QStringList{"Mill 1", "Test 5"}));
        MachineListPanel *panel = w.list_panel();
        QTest::mouseClick(panel->viewport(), Qt::LeftButton, {},
                          panel->visualRect(panel->model()->index(1, 0)).center());
        ASSERT_EQ(w.current_machine(), 1);

        EXPECT_TRUE(w.machine(0)->port().is_open());
        EXPECT_EQ(w.frame(0)->status_text(), "Waiting for Server Command");
        EXPECT_FALSE(panel->port_closed_shown(0));
        // Without a free port the copy keeps Mill 1's port 1; its own port stays closed, and only
        // its frame shows the conflict.
        EXPECT_EQ(w.machine(1)->record().comm_port, port_free ? 2 : 1);
        EXPECT_EQ(w.machine(1)->port().is_open(), port_free);
        EXPECT_EQ(w.frame(1)->status_text(),
                  port_free ? "Waiting for Server Command" : "Duplicate Port: COM1");
    }
}

TEST(MachinesDialog, RenameWhileAnotherMachineTransfers)
{
    WindowFixture f(QStringList{"Mill 1", "Lathe 2"}, true);
    MainWindow &w = f.open();
    // Lathe 2 starts receiving and gets the first part of a program, so its transfer is running
    // while Mill 1 is renamed.
    w.frame(1)->button(FrameButton::Receive)->click();
    ASSERT_TRUE(f.line(1).send("%\nO1000\nG1 X10.\n"));
    ASSERT_TRUE(wait_for([&] { return w.transfer_running(1); }));

    {
        MachinesDialog dialog(w);
        click_row(dialog, 0);
        type_into(dialog, "editNameEdit", "Mill 9");
        click(dialog, "renameButton");
        dialog.done(QDialog::Accepted);
    }
    expect_bound_to_sections(f, {"Mill 9", "Lathe 2"});
    EXPECT_TRUE(w.transfer_running(1)) << "the rename stops nothing";

    // The program arrives whole in the lathe's own editor.
    ASSERT_TRUE(f.line(1).send("G1 X20.\nM30\n%\n\x14"));
    ASSERT_TRUE(
        wait_for([&] { return !w.transfer_running(1) && w.editor(1)->lines().contains("M30"); }));
    EXPECT_EQ(w.editor(1)->lines().mid(0, 5),
              (QStringList{"%", "O1000", "G1 X10.", "G1 X20.", "M30"}));
    // Mill 9's editor got none of the received text.
    EXPECT_TRUE(w.editor(0)->lines().join("").isEmpty());
}

TEST(MachinesDialog, DeletingWhileATransferRunsAsksFirstAndKeepsTheEditors)
{
    WindowFixture f(kMachines, true);
    MainWindow &w = f.open();
    // Router 3's editor gets text so the test can check that it stays with its machine after the
    // delete.
    w.editor(2)->set_lines({"%", "O7 (ROUTER)", "M30", "%"});
    w.frame(1)->button(FrameButton::Receive)->click();
    ASSERT_TRUE(f.line(1).send("%\nO1000\nG1 X10.\n"));
    ASSERT_TRUE(wait_for([&] { return w.transfer_running(1); }));

    MachinesDialog dialog(w);
    click_row(dialog, 0);
    QString question;
    // No deletes nothing: the list and DNC.ini are unchanged, and Lathe 2 keeps receiving.
    press_yes_or_no("No", &question);
    click(dialog, "deleteButton");
    EXPECT_TRUE(question.contains("Lathe 2")) << question.toStdString();
    expect_bound_to_sections(f, kMachines);
    EXPECT_TRUE(w.transfer_running(1));

    // Yes deletes Mill 1 and stops the transfer; the machines move down one index, so machine 0 is
    // now Lathe 2.
    press_yes_or_no("Yes");
    click(dialog, "deleteButton");
    expect_bound_to_sections(f, {"Lathe 2", "Router 3"});
    EXPECT_FALSE(w.transfer_running(0));
    // What each editor held is in the new frame of its machine.
    EXPECT_EQ(w.editor(0)->lines().mid(0, 3), (QStringList{"%", "O1000", "G1 X10."}));
    EXPECT_EQ(w.editor(1)->lines(), (QStringList{"%", "O7 (ROUTER)", "M30", "%"}));
    // The dialog's own list follows the delete.
    EXPECT_EQ(control<QListWidget>(dialog, "machineList")->count(), 2);
}

TEST(MachinesDialog, DeletingTheLastMachineLeavesDefault)
{
    // When the only machine is deleted, a "Default" machine is left and the Mill 1 section is
    // removed from the file.
    WindowFixture f(QStringList{"Mill 1"}, true);
    MainWindow &w = f.open();
    MachinesDialog dialog(w);
    click_row(dialog, 0);
    click(dialog, "deleteButton");
    expect_bound_to_sections(f, {"Default"});
    EXPECT_FALSE(IniFile(f.ini_path()).has_section("Mill 1"));
}

} // namespace
} // namespace dnc::test
