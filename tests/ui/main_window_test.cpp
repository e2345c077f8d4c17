// The main window in both modes: what each mode shows, the machine change,
// the close query and what closing remembers.
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/send_engine.h"
#include "ui/machine_frame.h"
#include "ui/file_browser.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QDialog>
#include <QFile>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QTest>
#include <QFileDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <cstdio>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

const QStringList kTwoMachines{QStringLiteral("Mill 1"), QStringLiteral("Lathe 2")};
// Send starts without waiting for the machine's start signal.
const QString kSendAtOnce = QStringLiteral("WaitForSignal=0");

QStringList numbered_program(int lines)
{
    QStringList program;
    for (int i = 1; i <= lines; ++i)
        program << QStringLiteral("N%1 G01 X%2 Y-%3").arg(i).arg(i * 1.5).arg(i);
    return program;
}

TEST(MainWindowModes, EachModeShowsItsOwnLeftSideAndFrames)
{
    struct Case {
        bool multi;
        int frames;
        int tabs;
        bool tab_bar_visible;
        bool panel;
    };
    for (const Case c : {Case{false, 1, 1, false, false}, Case{true, 2, 2, true, true}}) {
        WindowFixture f(kTwoMachines, c.multi);
        MainWindow &w = f.open();
        auto *tabs = w.findChild<QTabWidget *>(QStringLiteral("machineFileTabs"));
        auto *stack = w.findChild<QStackedWidget *>(QStringLiteral("frameStack"));
        ASSERT_TRUE(tabs && stack);
        EXPECT_EQ(w.multi_machine(), c.multi);
        EXPECT_EQ(stack->count(), c.frames);
        EXPECT_EQ(w.engine()->machine_count(), c.frames);
        EXPECT_EQ(tabs->count(), c.tabs);
        EXPECT_EQ(tabs->tabBar()->isVisible(), c.tab_bar_visible);
        EXPECT_EQ(w.list_panel() != nullptr, c.panel);
        EXPECT_EQ(w.machine_names(), kTwoMachines);
        EXPECT_EQ(w.current_machine(), 0);
        EXPECT_EQ(w.last_machine_index(), c.frames - 1);
        // Every port is open at start in multi-machine mode; in single-machine
        // mode the selected machine's port opened when the window was shown.
        for (int i = 0; i < c.frames; ++i)
            EXPECT_TRUE(w.machine(i)->port().is_open()) << i;
    }
}

TEST(MainWindowMachineChange, SingleModeReloadsRecordZeroAndReopensThePort)
{
    WindowFixture f(kTwoMachines, false);
    MainWindow &w = f.open();
    Machine &m = *w.machine(0);
    EXPECT_EQ(m.record().comm_port, 1);
    EXPECT_EQ(m.record().global_machinename, "Mill 1");

    w.select_machine_by_name(QStringLiteral("Lathe 2"));
    EXPECT_EQ(w.engine()->machine_count(), 1);
    EXPECT_EQ(m.record().global_machinename, "Lathe 2");
    EXPECT_EQ(m.record().comm_port, 2);
    EXPECT_TRUE(m.port().is_open());
    EXPECT_TRUE(w.frame(0)->port_display().contains("COM2")) << w.frame(0)->port_display().toStdString();
    // The machine's own end of Lathe 2's line is the one the server now uses.
    ASSERT_TRUE(f.line(1).send("X"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Lathe 2 DNC");
}

TEST(MainWindowMachineChange, MultiModeKeepsTheOtherMachineSending)
{
    WindowFixture f(kTwoMachines, true, {}, kSendAtOnce);
    MainWindow &w = f.open();
    // Mill 1's control reads slowly, so its send is still running when the
    // operator turns to Lathe 2.
    MachineReader reader(f.line(0).master_fd(), 9600);
    w.workspace().set_editor_text(0, numbered_program(2000));
    w.frame(0)->button(FrameButton::Send)->click();
    ASSERT_TRUE(wait_for([&] { return reader.received_size() > 100; }));

    w.select_machine_by_index(1);
    auto *stack = w.findChild<QStackedWidget *>(QStringLiteral("frameStack"));
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(w.current_machine(), 1);
    EXPECT_EQ(w.engine()->current_machine(), 1);
    const qsizetype before = reader.received_size();
    ASSERT_TRUE(wait_for([&] { return reader.received_size() > before + 200; }));
    EXPECT_TRUE(w.machine(0)->record().punching);
    EXPECT_EQ(w.editor(0)->line_count(), 2000);

    w.select_machine_by_index(0);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(w.machine(0)->record().punching);
    w.frame(0)->button(FrameButton::Reset)->click();
    EXPECT_TRUE(wait_for([&] { return !w.machine(0)->sender().worker_running(); }));
}

TEST(MainWindowMachineChange, TheCaptionNamesTheChosenMachineInBothModes)
{
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-machine" : "single-machine");
        WindowFixture f(kTwoMachines, multi);
        MainWindow &w = f.open();
        EXPECT_TRUE(w.windowTitle().endsWith("Mill 1 DNC")) << w.windowTitle().toStdString();
        w.select_machine_by_name(QStringLiteral("Lathe 2"));
        EXPECT_TRUE(w.windowTitle().endsWith("Lathe 2 DNC")) << w.windowTitle().toStdString();
        EXPECT_FALSE(w.windowTitle().contains("Mill 1")) << w.windowTitle().toStdString();
        w.select_machine_by_name(QStringLiteral("Mill 1"));
        EXPECT_TRUE(w.windowTitle().endsWith("Mill 1 DNC")) << w.windowTitle().toStdString();
    }
}

TEST(MainWindowClose, UnsavedTextAnsweredYesWithTheSaveDialogCancelledKeepsTheWindowOpen)
{
    WindowFixture f(kTwoMachines, false);
    MainWindow &w = f.open();
    NcEditor *editor = w.editor(0);
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("g01x1.5"));
    ASSERT_TRUE(w.machine(0)->record().memo_modified);

    bool save_dialog_seen = false;
    answer_next_dialog([&](QWidget *question) {
        ASSERT_EQ(question->windowTitle(), "Norvex Server");
        // Yes opens the save dialog, which the operator cancels.
        answer_next_dialog([&](QWidget *save) {
            save_dialog_seen = qobject_cast<QFileDialog *>(save) != nullptr;
            static_cast<QDialog *>(save)->reject();
        });
        for (QPushButton *b : question->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->text() == "Yes")
                b->click();
        }
    });
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(save_dialog_seen);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.machine(0)->record().memo_modified);
    EXPECT_EQ(editor->lines(), QStringList{"G01X1.5"});

    // No lets the text go and the window closes.
    press_in_next_dialog(QStringLiteral("No"));
    EXPECT_TRUE(f.close());
}

// "Text Not Saved. Do You Want to Save it?" before the window closes and
// before Receive empties the editor: Cancel, and Escape with it, keeps the
// edit, the file name and the window as they were.
TEST(MainWindowUnsavedText, CancelAndEscapeKeepTheEditBeforeCloseAndReceive)
{
    enum class Asked { Close, Receive };
    enum class Answer { CancelButton, EscapeKey };
    for (const Asked asked : {Asked::Close, Asked::Receive}) {
        for (const Answer answer : {Answer::CancelButton, Answer::EscapeKey}) {
            SCOPED_TRACE(testing::Message() << "asked before " << (asked == Asked::Close ? "close" : "receive")
                                            << ", answered with "
                                            << (answer == Answer::CancelButton ? "Cancel" : "Escape"));
            WindowFixture f(kTwoMachines, false);
            const QString program = f.write_file("O1.nc", "%\nO1\nG0 X1.\n%\n");
            MainWindow &w = f.open();
            ASSERT_TRUE(w.load_editor_file(0, program));
            NcEditor *editor = w.editor(0);
            editor->setFocus();
            QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClicks(editor, QStringLiteral("m30"));
            const QStringList edited = editor->lines();
            ASSERT_TRUE(w.machine(0)->record().memo_modified);

            bool asked_with_cancel = false;
            answer_next_dialog([&](QWidget *question) {
                for (QPushButton *b : question->findChildren<QPushButton *>()) {
                    if (b->isVisible() && b->text() == "Cancel")
                        asked_with_cancel = true;
                }
                if (answer == Answer::EscapeKey) {
                    QTest::keyClick(question, Qt::Key_Escape);
                    return;
                }
                for (QPushButton *b : question->findChildren<QPushButton *>()) {
                    if (b->isVisible() && b->text() == "Cancel")
                        b->click();
                }
                // Without Cancel the test must not hang on the question.
                if (question->isVisible())
                    static_cast<QDialog *>(question)->reject();
            });
            if (asked == Asked::Close)
                EXPECT_FALSE(f.close());
            else
                w.frame(0)->button(FrameButton::Receive)->click();
            EXPECT_TRUE(asked_with_cancel);
            ASSERT_TRUE(w.isVisible() && w.machine(0)) << "the window closed, the edit is gone";
            EXPECT_EQ(editor->lines(), edited);
            EXPECT_TRUE(w.machine(0)->record().memo_modified);
            EXPECT_EQ(w.frame(0)->file_name_shown(), "O1.nc");
            EXPECT_FALSE(editor->isReadOnly());
            EXPECT_FALSE(w.machine(0)->record().receiving_flag);

            // No lets the edit go, and the window closes.
            press_in_next_dialog(QStringLiteral("No"));
            EXPECT_TRUE(f.close());
        }
    }
}

TEST(MainWindowClose, TheWindowStateIsRememberedOnlyWithSaveLastMachine)
{
    for (const bool save : {true, false}) {
        WindowFixture f(kTwoMachines, true,
                        QStringLiteral("SaveLastMachine=%1\nMachineFileTab=1").arg(save ? 1 : 0));
        MainWindow &w = f.open();
        w.select_machine_by_index(1);
        ASSERT_TRUE(f.close());
        const QString ini = f.ini_text();
        EXPECT_EQ(ini.contains("LastMachine=Lathe 2"), save) << ini.toStdString();
        EXPECT_EQ(ini.contains("PrintColumns"), save);
    }
}

TEST(MainWindowClose, ARunningTransferIsStoppedOnlyAfterTheOperatorAgrees)
{
    WindowFixture f(kTwoMachines, true, {}, kSendAtOnce);
    MainWindow &w = f.open();
    MachineReader reader(f.line(0).master_fd(), 9600);
    w.workspace().set_editor_text(0, numbered_program(2000));
    w.frame(0)->button(FrameButton::Send)->click();
    ASSERT_TRUE(wait_for([&] { return reader.received_size() > 100; }));

    press_in_next_dialog(QStringLiteral("No"));
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(w.machine(0)->record().punching);

    press_in_next_dialog(QStringLiteral("Yes"));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(w.engine(), nullptr);
    EXPECT_EQ(w.frame(0)->status_text(), "Closing Norvex Server");
    // Nothing more goes out once the window has closed.
    const qsizetype received = reader.received_size();
    QTest::qWait(300);
    EXPECT_EQ(reader.received_size(), received);
}

// On a served machine the grey buttons say why, and the file list's Load
// and File > Load do the same: the file waits for the control, and the
// status bar says so.
TEST(MainWindowAutoServe, GreyButtonsSayWhyAndBothLoadsDoTheSame)
{
    enum class Way { LoadButton, FileMenu };
    for (const Way way : {Way::LoadButton, Way::FileMenu}) {
        SCOPED_TRACE(way == Way::LoadButton ? "Load" : "File > Load");
        WindowFixture f({QStringLiteral("Mill 1")}, true, {},
                        QStringLiteral("AutoServe=1\nWaitForSignal=1"));
        const QString program = f.write_file("O4711.nc", "%\nO4711\nG0 X1.\nM30\n%\n");
        MainWindow &w = f.open();
        QPushButton *send = w.frame(0)->button(FrameButton::Send);
        QPushButton *reset = w.frame(0)->button(FrameButton::Reset);
        ASSERT_TRUE(wait_for([&] { return !send->isEnabled(); }));
        EXPECT_TRUE(send->toolTip().contains("Auto Serve is on")) << send->toolTip().toStdString();
        EXPECT_TRUE(reset->isEnabled());
        EXPECT_FALSE(reset->toolTip().contains("Auto Serve is on"));

        if (way == Way::LoadButton) {
            ASSERT_TRUE(select_in_file_list(w, program));
            w.file_browser()->findChild<QPushButton *>(QStringLiteral("loadButton"))->click();
        } else {
            answer_next_dialog([&](QWidget *dialog) {
                auto *files = qobject_cast<QFileDialog *>(dialog);
                ASSERT_TRUE(files);
                choose_in_file_dialog(files, program);
            });
            w.action(QStringLiteral("actionLoad"))->trigger();
        }
        EXPECT_EQ(w.machine(0)->record().filename(), program);
        EXPECT_EQ(w.editor(0)->lines().value(1), "O4711");
        EXPECT_EQ(w.frame(0)->status_text(), "Waiting For Remote Start");
        EXPECT_TRUE(w.statusBar()->currentMessage().contains("O4711.nc is loaded for Mill 1"))
            << w.statusBar()->currentMessage().toStdString();
    }
}

// The status bar shows where the cursor is in the current editor and
// whether its text is saved; Save proposes a received program's number as
// its file name.
TEST(MainWindowEditor, StatusBarShowsTheCursorAndTheUnsavedMarkAndSaveProposesTheProgramNumber)
{
    WindowFixture f(kTwoMachines, true);
    MainWindow &w = f.open();
    w.frame(0)->button(FrameButton::Receive)->click();
    ASSERT_TRUE(f.line(0).send("%\nO0007 (PART7)\nG0 X1.\nM30\n%\n\x14"));
    ASSERT_TRUE(wait_for([&] {
        return !w.transfer_running(0) && w.editor(0)->lines().contains("M30");
    })) << w.frame(0)->status_text().toStdString();
    EXPECT_TRUE(w.frame(0)->file_name_shown().isEmpty());

    NcEditor *editor = w.editor(0);
    editor->setFocus();
    editor->setCursorPosition(2, 0);
    ASSERT_TRUE(wait_for([&] { return w.editor_position_shown() == "Line 3, Col 1"; }))
        << w.editor_position_shown().toStdString();
    // A received program is not saved yet.
    EXPECT_EQ(w.editor_modified_shown(), "Modified");
    QTest::keyClicks(editor, QStringLiteral("n5"));
    EXPECT_TRUE(wait_for([&] { return w.editor_position_shown() == "Line 3, Col 3"; }))
        << w.editor_position_shown().toStdString();

    QString proposed;
    answer_next_dialog([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        ASSERT_TRUE(files);
        proposed = QFileInfo(files->selectedFiles().value(0)).fileName();
        choose_in_file_dialog(files, f.folder() + QStringLiteral("/O0007.nc"));
    });
    w.frame(0)->button(FrameButton::Save)->click();
    EXPECT_EQ(proposed, "O0007.nc");
    EXPECT_TRUE(QFileInfo::exists(f.folder() + QStringLiteral("/O0007.nc")));
    EXPECT_EQ(w.editor_modified_shown(), "");

    // The other machine's editor has its own place.
    w.select_machine_by_index(1);
    EXPECT_EQ(w.editor_position_shown(), "Line 1, Col 1");
}

// Points the name `link` at `device`, as a /dev/serial/by-id/ name points
// at the adapter that is plugged in.
bool point_link(const QString &link, const QString &device)
{
    const QString fresh = link + ".new";
    QFile::remove(fresh);
    return QFile::link(device, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

// A served machine's line goes away (the adapter is unplugged); while it is
// away the operator presses Reset, or clicks the machine, which opens the
// port by hand and fails. Then the line comes back under the same name: the
// machine takes it again by itself and answers its control's next request.
TEST(MainWindowLostLine, APortOpenedByHandWhileTheLineIsAwayComesBackByItself)
{
    enum class Touch { Reset, Click };
    for (const Touch touch : {Touch::Reset, Touch::Click}) {
        SCOPED_TRACE(touch == Touch::Reset ? "Reset pressed" : "machine clicked");
        WindowFixture f{QString()};
        const QString link = f.folder() + QStringLiteral("/ttyMILL");
        auto control = std::make_unique<PtyPair>();
        ASSERT_TRUE(point_link(link, control->slave_path()));
        f.write_file("DNC.ini", (QStringLiteral("[DUREravur]\nMultiServer=1\nCom1=") + link + "\n" +
                                 machine_section("Mill 1", 1,
                                                 "AutoServe=1\nWaitForSignal=1\nDefaultDir=" +
                                                     f.folder() + "/\n"))
                                    .toUtf8());
        f.write_file("O1000.nc", "%\nO1000\nG01 X1.\nM30\n%\n");
        MainWindow &w = f.open();
        const auto status_is = [&](const QString &text) {
            return wait_for([&] { return w.frame(0)->status_text() == text; });
        };
        ASSERT_TRUE(status_is("Waiting for Server Command")) << w.frame(0)->status_text().toStdString();

        control->close_master();
        ASSERT_TRUE(status_is("COM1 Not Connected")) << w.frame(0)->status_text().toStdString();
        if (touch == Touch::Reset) {
            w.frame(0)->button(FrameButton::Reset)->click();
        } else {
            MachineListPanel *panel = w.list_panel();
            QTest::mouseClick(panel->viewport(), Qt::LeftButton, {},
                              panel->visualRect(panel->model()->index(0, 0)).center());
        }
        ASSERT_FALSE(w.machine(0)->port().is_open());

        control = std::make_unique<PtyPair>();
        ASSERT_TRUE(point_link(link, control->slave_path()));
        ASSERT_TRUE(wait_for(
            [&] {
                return w.machine(0)->port().is_open() &&
                       w.frame(0)->status_text() == "Waiting for Server Command";
            },
            8000))
            << w.frame(0)->status_text().toStdString();

        ASSERT_TRUE(control->send("%\n(G*O1000)\n%\n\x14\x11"));
        QByteArray answer;
        EXPECT_TRUE(wait_for([&] {
            answer += control->read_for(1);
            return answer.contains('\x14');
        }));
        EXPECT_TRUE(answer.contains("G01 X1.")) << answer.toStdString();
    }
}

// A file dropped from the desktop (another program's drag: no source in
// this window) onto a machine's editor: an ordinary machine loads it into
// the editor, a served machine loads it as the answer its control gets.
TEST(MainWindowDrop, AFileDroppedFromTheDesktopLoadsIntoTheEditor)
{
    for (const bool served : {false, true}) {
        WindowFixture f({QStringLiteral("Mill 1")}, true, {},
                        served ? QStringLiteral("AutoServe=1") : QString());
        const QString path = f.write_file("O4711.nc", "%\nO4711\nG0 X1.\nM30\n%\n");
        MainWindow &w = f.open();
        NcEditor *editor = w.editor(0);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = editor->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted()) << served;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted()) << served;
        EXPECT_TRUE(wait_for([&] { return editor->text().contains("O4711"); })) << served;
        if (served) {
            // Waiting for the control's start signal: the program is kept
            // as it is until it has gone out.
            EXPECT_EQ(QFileInfo(w.machine(0)->record().filename()).fileName(), "O4711.nc");
            EXPECT_TRUE(editor->isReadOnly());
        } else {
            EXPECT_FALSE(editor->isReadOnly());
        }
    }
}

} // namespace
} // namespace dnc::test
