// Settings > "Configuration": every control into its key of DNC.ini, the
// writer's corrections, the interlocks, the port list, and what a machine
// under way is asked before its settings change.
#include "config/ini_file.h"
#include "dialog_helpers.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/dialogs/configuration_dialog.h"
#include "ui/machine_frame.h"
#include "window_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>

namespace dnc::test
{
namespace
{

// Index 0 is "Mill 1" and index 1 is "Lathe 2", the indexes the tests pass to frames, lines and
// machines.
const QStringList kMachines{QStringLiteral("Mill 1"), QStringLiteral("Lathe 2")};

// Reads a whole file for byte-for-byte comparison; an unopenable file reads as empty.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Machine `index` receives: Receive pressed, and the first lines of a
// program on the line.
void start_receiving(WindowFixture &f, int index)
{
    // Presses Receive on the machine's frame, sends the start of a program down that machine's
    // line, and waits until the window reports a transfer running. A failed ASSERT here returns
    // only from this helper, not from the calling test.
    f.window().frame(index)->button(FrameButton::Receive)->click();
    ASSERT_TRUE(f.line(index).send("%\nO1000\nG1 X10.\n"));
    ASSERT_TRUE(wait_for([&] { return f.window().transfer_running(index); }));
}

// Applies every row to one dialog for the second machine, saves once, and reads each key back from
// that machine's section.
TEST(ConfigurationDialog, EveryControlIsStoredInItsKey)
{
    struct Case {
        QString control;
        std::function<void(ConfigurationDialog &)> change;
        QString key;
        QString stored;
    };
    auto typed = [](const QString &control, const QString &text) {
        return [control, text](ConfigurationDialog &d) { type_into(d, control, text); };
    };
    auto clicked = [](const QString &control) {
        return [control](ConfigurationDialog &d) { click(d, control); };
    };
    // ticked sets a box to a given state instead of toggling it, so a row gives the same result
    // whatever the box started as.
    auto ticked = [](const QString &control, bool on) {
        return [control, on](ConfigurationDialog &d) { set_checked(d, control, on); };
    };
    const Case cases[] = {
        // Serial Format
        {"commPortCombo", typed("commPortCombo", "1+1"), "CommPort", "2"},
        {"baudRateCombo", [](ConfigurationDialog &d) { choose(d, "baudRateCombo", "19200"); },
         "CommBaudRate", "19200"},
        {"parityOdd", clicked("parityOdd"), "CommParity", "O"},
        {"dataBits7", clicked("dataBits7"), "CommDataBits", "7"},
        {"stopBits2", clicked("stopBits2"), "CommStopBits", "2"},
        {"handshakeRtsCts", clicked("handshakeRtsCts"), "CommHandshake", "4"},
        {"formatIso", clicked("formatIso"), "PunchType", "3"},
        {"eolLf", clicked("eolLf"), "EOB", "2"},
        {"fileTypeCombo", [](ConfigurationDialog &d) { choose(d, "fileTypeCombo", "Normal"); },
         "FileType", "0"},
        // Files
        {"readDirEdit", typed("readDirEdit", "/nc/in"), "DefaultDir", "/nc/in/"},
        {"saveDirEdit", typed("saveDirEdit", " /nc/out/ "), "DefaultSaveDir", "/nc/out/"},
        {"backupDirEdit", typed("backupDirEdit", "/nc/backup"), "BackupDirectory", "/nc/backup/"},
        {"filterFilesCheck", ticked("filterFilesCheck", true), "FilterFiles", "1"},
        {"extensionEdit", typed("extensionEdit", "*.NC"), "DefaultExt", ".NC"},
        // Machine
        {"characterDelayEdit", typed("characterDelayEdit", "2*10"), "PunchWait", "20"},
        {"stripBlankLinesCheck", ticked("stripBlankLinesCheck", true), "StripBlankLines", "1"},
        {"startCommentEdit", typed("startCommentEdit", "["), "StartCommentChar", "["},
        {"endCommentEdit", typed("endCommentEdit", "]"), "EndCommentChar", "]"},
        {"stripCommentsCheck", ticked("stripCommentsCheck", true), "StripComments", "1"},
        {"beforeEdit", typed("beforeEdit", "<18>%"), "BeforeString", "<18>%"},
        {"afterEdit", typed("afterEdit", "%<20>"), "AfterString", "%<20>"},
        {"stripCharsEdit", typed("stripCharsEdit", "<0>"), "StripChars", "<0>"},
        // Start and End
        {"waitForSignalCheck", ticked("waitForSignalCheck", false), "WaitForSignal", "0"},
        {"endChar34Check", ticked("endChar34Check", true), "EndChar34", "1"},
        {"endSecondPercentCheck", ticked("endSecondPercentCheck", true), "EndSecondPercent", "1"},
        {"endChar20Check (kept beside Second %)", [](ConfigurationDialog &) {}, "EndChar20", "1"},
        {"endOnStringCheck", ticked("endOnStringCheck", true), "EndOnString", "1"},
        {"endStringEdit", typed("endStringEdit", "M30"), "EndofReceiveString", "M30"},
        {"afterReceiveTimerCheck", ticked("afterReceiveTimerCheck", true), "AfterReceiveTimer",
         "1"},
        {"secondsAfterEdit", typed("secondsAfterEdit", "7,6"), "AutoReceiveSeconds", "8"},
        {"sendChar20Check", ticked("sendChar20Check", false), "SendChar20", "0"},
        // Auto Serve
        {"getCommandEdit", typed("getCommandEdit", "(GET*"), "GetCommand", "(GET*"},
        {"saveCommandEdit", typed("saveCommandEdit", "(PUT*"), "SaveCommand", "(PUT*"},
        {"logCommandEdit", typed("logCommandEdit", "(LOG*"), "LogCommand", "(LOG*"},
        {"resetCommandEdit", typed("resetCommandEdit", "(RST*"), "ResetCommand", "(RST*"},
        {"autoSaveCommandEdit", typed("autoSaveCommandEdit", "(AS*"), "AutoSaveCommand", "(AS*"},
        {"listCommandEdit", typed("listCommandEdit", "(DIR*"), "ListCommand", "(DIR*"},
        {"restartCommandEdit", typed("restartCommandEdit", "(RS*"), "RestartCommand", "(RS*"},
        {"compareCommandEdit", typed("compareCommandEdit", "(CMP*"), "CompareCommand", "(CMP*"},
        {"logProgNumberEdit", typed("logProgNumberEdit", "O9001"), "LogProgNumber", "O9001"},
        {"requestSubfoldersCheck", ticked("requestSubfoldersCheck", true), "RequestSubfolders",
         "1"},
        {"requestMaxFilesEdit", typed("requestMaxFilesEdit", "120"), "RequestMaxFiles", "120"},
        {"saveReplyCheck", ticked("saveReplyCheck", true), "SaveReply", "1"},
        // Editor
        {"renumberStartEdit", typed("renumberStartEdit", "10"), "RenumberStart", "10"},
        {"renumberIncrementEdit", typed("renumberIncrementEdit", "2"), "RenumberIncrement", "2"},
        {"existingOnlyCheck", ticked("existingOnlyCheck", true), "ExistingOnly", "1"},
        {"addSpacesCheck", ticked("addSpacesCheck", true), "AddSpaces", "1"},
        {"includeCommentsCheck", ticked("includeCommentsCheck", true), "IncludeComments", "1"},
        // Scripts
        {"inputScriptEdit", typed("inputScriptEdit", "/s/in.pcu"), "InputFilter", "/s/in.pcu"},
        {"outputScriptEdit", typed("outputScriptEdit", "/s/out.pcu"), "OutputFilter", "/s/out.pcu"},
        {"sendScriptEdit", typed("sendScriptEdit", "/s/send.pcu"), "SendEvent", "/s/send.pcu"},
        {"receiveScriptEdit", typed("receiveScriptEdit", "/s/rx.pcu"), "ReceiveEvent", "/s/rx.pcu"},
        // Advanced
        {"useLoopCheck", ticked("useLoopCheck", true), "UseLOOP", "1"},
        {"useSubprogramsCheck", ticked("useSubprogramsCheck", true), "UseSubPrograms", "1"},
    };

    // EndChar20=1 and SendChar20=1 are seeded so that the row unticking SendChar20 and the row
    // keeping EndChar20 both start from on.
    WindowFixture f(kMachines, true, {}, QStringLiteral("EndChar20=1\nSendChar20=1\n"));
    MainWindow &w = f.open();
    // Selecting index 1 makes the dialog edit "Lathe 2", as the name label confirms; Mill 1's
    // section must keep its 9600 baud.
    w.select_machine_by_index(1);
    {
        ConfigurationDialog dialog(w);
        EXPECT_EQ(control<QLabel>(dialog, "machineNameLabel")->text(), "Lathe 2");
        for (const Case &c : cases)
            c.change(dialog);
        ASSERT_TRUE(dialog.save());
    }
    const IniFile ini(f.ini_path());
    for (const Case &c : cases)
        EXPECT_EQ(ini.read_string("Lathe 2", c.key), c.stored) << c.control.toStdString();
    EXPECT_EQ(ini.read_string("Mill 1", "CommBaudRate"), "9600") << "another machine's section";

    // The machine took the settings over, with its port reopened.
    const MachineSettingsRecord &r = w.machine(1)->record();
    // Save updates the live record as well as the file: baud rate, port number and read folder,
    // with the port open again.
    EXPECT_EQ(r.comm_baud_rate, 19200);
    EXPECT_EQ(r.comm_port, 2);
    EXPECT_EQ(r.DefaultReadDirectory, "/nc/in/");
    EXPECT_TRUE(w.machine(1)->port().is_open());
    // The frame shows "Subs" once UseSubPrograms is ticked and saved.
    EXPECT_EQ(w.frame(1)->subprogram_text(), "Subs");

    // Opened again, the dialog shows what was stored.
    ConfigurationDialog again(w);
    // A fresh dialog shows the stored values, including the corrected 8 rather than the typed
    // "7,6".
    EXPECT_EQ(text_of(again, "baudRateCombo"), "19200");
    EXPECT_EQ(text_of(again, "secondsAfterEdit"), "8");
    EXPECT_TRUE(checked(again, "parityOdd"));
}

TEST(ConfigurationDialog, ValuesOutOfRangeAreStoredAsTheWriterCorrectsThem)
{
    // Each row runs in a new dialog on Mill 1 and is saved alone. A port out of range or
    // unreadable falls back to 1 while "COM3" gives 3, the delay is clamped to 0..100, 45 seconds
    // are stored as 0, out-of-range file counts reset to 50 and renumber values to 5, and an empty
    // extension becomes ".*".
    struct Case {
        QString control;
        QString typed;
        QString key;
        QString stored;
        QString shown_after; // the control's text after Save
    } cases[] = {
        {"commPortCombo", "0", "CommPort", "1", "1"},
        {"commPortCombo", "300", "CommPort", "1", "1"},
        {"commPortCombo", "COM3", "CommPort", "3", "3"},
        {"commPortCombo", "two", "CommPort", "1", "1"},
        {"characterDelayEdit", "250", "PunchWait", "100", "100"},
        {"characterDelayEdit", "-5", "PunchWait", "0", "0"},
        {"secondsAfterEdit", "45", "AutoReceiveSeconds", "0", "0"},
        {"requestMaxFilesEdit", "0", "RequestMaxFiles", "50", "50"},
        {"requestMaxFilesEdit", "20000", "RequestMaxFiles", "50", "50"},
        {"renumberStartEdit", "0", "RenumberStart", "5", "5"},
        {"renumberIncrementEdit", "101", "RenumberIncrement", "5", "5"},
        {"extensionEdit", "", "DefaultExt", ".*", ".*"},
    };
    WindowFixture f(kMachines, true);
    MainWindow &w = f.open();
    for (const Case &c : cases) {
        ConfigurationDialog dialog(w);
        type_into(dialog, c.control, c.typed);
        ASSERT_TRUE(dialog.save()) << c.control.toStdString();
        EXPECT_EQ(IniFile(f.ini_path()).read_string("Mill 1", c.key), c.stored)
            << c.control.toStdString() << " " << c.typed.toStdString();
        // The corrected value is also written back into the control, so its text after Save
        // matches what was stored.
        EXPECT_EQ(text_of(dialog, c.control), c.shown_after) << c.control.toStdString();
    }
    // After all rows the record holds port 1, from the last port row "two".
    EXPECT_EQ(w.machine(0)->record().comm_port, 1);

    // A baud rate that is not in the list shows nothing and is stored as
    // 4800.
    f.window().shut_down();
    QString ini = f.ini_text();
    ini.replace("CommBaudRate=9600", "CommBaudRate=250000");
    f.write_file("DNC.ini", ini.toUtf8());
    MainWindow &w2 = f.open();
    ConfigurationDialog dialog(w2);
    EXPECT_EQ(control<QComboBox>(dialog, "baudRateCombo")->currentIndex(), -1);
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(IniFile(f.ini_path()).read_string("Mill 1", "CommBaudRate"), "4800");
}

TEST(ConfigurationDialog, InterlocksAndPickers)
{
    // AutoServe=0 is seeded so the last block can turn auto-serve on and see its effect.
    WindowFixture f(kMachines, true, {}, QStringLiteral("EndChar20=1\nAutoServe=0\n"));
    MainWindow &w = f.open();

    // Each tree entry shows its page.
    {
        ConfigurationDialog dialog(w);
        auto *tree = control<QTreeWidget>(dialog, "navigationTree");
        // The tree has eight top-level entries; the fifth (index 4) is the Auto Serve page.
        ASSERT_EQ(tree->topLevelItemCount(), 8);
        tree->setCurrentItem(tree->topLevelItem(4));
        EXPECT_EQ(dialog.current_page(), ConfigurationDialog::AutoServe);
        EXPECT_EQ(control<QLabel>(dialog, "pageTitleLabel")->text(), "Auto Serve");
        // When DNC_SCREENSHOT_DIR is set the dialog is shown and grabbed into that folder;
        // otherwise it is never shown.
        const QString shot = qEnvironmentVariable("DNC_SCREENSHOT_DIR");
        if (!shot.isEmpty()) {
            dialog.show();
            dialog.grab().save(shot + QStringLiteral("/configuration_auto_serve.png"));
        }
    }
    // "Char #20" and "Second %" may both be on, as DNC.ini holds them:
    // ticking one leaves the other alone.
    {
        ConfigurationDialog dialog(w);
        EXPECT_TRUE(checked(dialog, "endChar20Check"));
        set_checked(dialog, "endSecondPercentCheck", true);
        EXPECT_TRUE(checked(dialog, "endChar20Check"));
        set_checked(dialog, "endChar20Check", false);
        EXPECT_TRUE(checked(dialog, "endSecondPercentCheck"));
    }
    {
        // The dialog reads the live record, not the file: setting EndSecondPercent on the record
        // ticks both boxes. The flag is reset afterwards so later blocks start from the file's
        // values.
        w.machine(0)->record().EndSecondPercent = true;
        ConfigurationDialog dialog(w);
        EXPECT_TRUE(checked(dialog, "endChar20Check"));
        EXPECT_TRUE(checked(dialog, "endSecondPercentCheck"));
        w.machine(0)->record().EndSecondPercent = false;
    }
    // A record with end of line 3 (CR, which has no button) checks none.
    {
        // The record is set back to EobCrLf afterwards so later dialogs see a listed end of line.
        w.machine(0)->record().EOB_type = EobCr;
        ConfigurationDialog dialog(w);
        for (const char *button : {"eolCrLf", "eolLfCrCr", "eolLf"})
            EXPECT_FALSE(checked(dialog, button)) << button;
        w.machine(0)->record().EOB_type = EobCrLf;
    }
    // A cancelled folder picker empties the folder.
    {
        ConfigurationDialog dialog(w);
        type_into(dialog, "saveDirEdit", "/nc/out/");
        // The handler takes the next dialog that opens, checks that it is a file dialog, and
        // closes it as a cancel, which must empty the save folder typed before.
        answer_next_dialog([](QWidget *picker) {
            EXPECT_NE(qobject_cast<QFileDialog *>(picker), nullptr);
            picker->close();
        });
        click(dialog, "saveDirButton");
        EXPECT_EQ(text_of(dialog, "saveDirEdit"), "");
    }
    // Auto-serve turns wait-for-signal on when saved.
    {
        // Saving with auto-serve ticked and wait-for-signal unticked forces wait-for-signal on in
        // the dialog, in the file and in the record's auto_dnc_flag.
        ConfigurationDialog dialog(w);
        set_checked(dialog, "waitForSignalCheck", false);
        set_checked(dialog, "autoServeCheck", true);
        ASSERT_TRUE(dialog.save());
        EXPECT_TRUE(checked(dialog, "waitForSignalCheck"));
        EXPECT_EQ(IniFile(f.ini_path()).read_string("Mill 1", "WaitForSignal"), "1");
        EXPECT_TRUE(w.machine(0)->record().auto_dnc_flag);
    }
}

TEST(ConfigurationDialog, BinaryFileTypeTakesEffectAtOnceEvenOnCancel)
{
    WindowFixture f(kMachines, true, {}, QStringLiteral("AutoServe=1\n"));
    MainWindow &w = f.open();
    const QByteArray before = file_bytes(f.ini_path());
    // Load is enabled while the file type is Normal; it must turn off as soon as Binary is chosen,
    // before any save.
    QAction *load = w.action("actionLoad");
    ASSERT_TRUE(load->isEnabled());
    {
        ConfigurationDialog dialog(w);
        EXPECT_TRUE(checked(dialog, "autoServeCheck"));
        // Choosing Binary sets handshake None, clears auto-serve and disables every line-format
        // group.
        choose(dialog, "fileTypeCombo", "Binary");
        // No flow control, no requests, the line format fixed.
        EXPECT_TRUE(checked(dialog, "handshakeNone"));
        EXPECT_FALSE(checked(dialog, "autoServeCheck"));
        for (const char *group : {"handshakeGroup", "parityGroup", "dataBitsGroup", "stopBitsGroup",
                                  "formatGroup", "endOfLineGroup"})
            EXPECT_FALSE(control<QWidget>(dialog, group)->isEnabled()) << group;
        EXPECT_FALSE(load->isEnabled());
        // Back to Normal: what the machine had comes back.
        choose(dialog, "fileTypeCombo", "Normal");
        EXPECT_TRUE(checked(dialog, "handshakeXonXoff"));
        EXPECT_TRUE(checked(dialog, "autoServeCheck"));
        choose(dialog, "fileTypeCombo", "Binary");
        // Cancel after choosing Binary again writes nothing, yet the record keeps file_type Binary
        // and Load stays off.
        click(dialog, "cancelButton");
    }
    EXPECT_EQ(file_bytes(f.ini_path()), before) << "Cancel writes nothing";
    EXPECT_EQ(w.machine(0)->record().file_type, FileBinary);
    EXPECT_FALSE(load->isEnabled());

    // Saved as Binary: handshake None, auto-serve and wait-for-signal off.
    ConfigurationDialog dialog(w);
    EXPECT_EQ(text_of(dialog, "fileTypeCombo"), "Binary");
    ASSERT_TRUE(dialog.save());
    const IniFile ini(f.ini_path());
    EXPECT_EQ(ini.read_string("Mill 1", "FileType"), "1");
    EXPECT_EQ(ini.read_string("Mill 1", "CommHandshake"), "1");
    EXPECT_EQ(ini.read_string("Mill 1", "AutoServe"), "0");
    EXPECT_EQ(ini.read_string("Mill 1", "WaitForSignal"), "0");
    EXPECT_FALSE(load->isEnabled());
}

TEST(ConfigurationDialog, SavingAMachineUnderWayAsksFirst)
{
    WindowFixture f(kMachines, true);
    MainWindow &w = f.open();
    // Mill 1 is receiving, so saving its settings must ask first.
    start_receiving(f, 0);
    const QByteArray before = file_bytes(f.ini_path());

    // "No" runs before "Yes" because the No pass must leave the transfer running for the Yes pass
    // to cancel.
    for (const char *answer : {"No", "Yes"}) {
        ConfigurationDialog dialog(w);
        choose(dialog, "baudRateCombo", "2400");
        QString question;
        // Gathers every label's text into question, then clicks the button whose text, without its
        // '&' mnemonic, equals the answer.
        answer_next_dialog([&question, answer](QWidget *message) {
            for (QLabel *label : message->findChildren<QLabel *>())
                question += label->text();
            for (QAbstractButton *button : message->findChildren<QAbstractButton *>()) {
                if (button->text().remove('&') == answer)
                    button->click();
            }
        });
        const bool saved = dialog.save();
        EXPECT_TRUE(question.contains("Cancel Send?")) << question.toStdString();
        // No: save() returns false, the file is unchanged and the transfer goes on. Yes: the new
        // baud rate is stored and the transfer stops.
        if (QString(answer) == "No") {
            EXPECT_FALSE(saved);
            EXPECT_EQ(file_bytes(f.ini_path()), before);
            EXPECT_TRUE(w.transfer_running(0)) << "No keeps the transfer";
        } else {
            EXPECT_TRUE(saved);
            EXPECT_EQ(IniFile(f.ini_path()).read_string("Mill 1", "CommBaudRate"), "2400");
            EXPECT_FALSE(w.transfer_running(0));
        }
    }
    // The other machine was never asked about.
    EXPECT_EQ(IniFile(f.ini_path()).read_string("Lathe 2", "CommBaudRate"), "9600");
}

// The port and device beside "Comm Port", without the break points that
// let a long device name wrap.
QString port_device_shown(const ConfigurationDialog &dialog)
{
    return control<QLabel>(dialog, "portDeviceLabel")->text().remove(QChar(0x200B));
}

// The port list comes from an injected source, and a device can also be typed in by path.
TEST(ConfigurationDialog, PortsFromDiscoveryAndDevicesTypedIn)
{
    WindowFixture f(kMachines, true);
    MainWindow &w = f.open();
    // The pseudo-terminal pair gives a real device path that can be typed in and opened.
    PtyPair adapter;
    ASSERT_TRUE(adapter.ok());
    const QList<SerialDeviceInfo> present = {
        {"/dev/ttyUSB7", "/dev/serial/by-id/usb-FTDI_X", "FT232R USB UART", "FTDI", 0x0403,
         "ftdi_sio"},
    };

    ConfigurationDialog dialog(w);
    // The injected source replaces discovery, so the combo lists exactly the one device above.
    dialog.set_port_source([present] { return present; });
    auto *box = control<QComboBox>(dialog, "commPortCombo");
    // COM1 and COM2 are the machines' lines (mapped), so the USB adapter is
    // offered as COM3; its hint names the adapter.
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), "3");
    EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), "3  (FT232R USB UART)");
    // The edit still shows the machine's current port 1, and the label maps COM1 to the fixture's
    // line for that machine.
    EXPECT_EQ(text_of(dialog, "commPortCombo"), "1");
    EXPECT_EQ(port_device_shown(dialog), "COM1 = " + f.line(0).slave_path());

    // Picking the adapter shows its by-id path followed by its description.
    box->setCurrentIndex(0);
    EXPECT_EQ(port_device_shown(dialog), "COM3 = /dev/serial/by-id/usb-FTDI_X  (FT232R USB UART)");

    // A device typed in gets the first number nobody has, and the machine
    // opens it at once after Save.
    type_into(dialog, "commPortCombo", adapter.slave_path());
    EXPECT_EQ(port_device_shown(dialog), "COM4 = " + adapter.slave_path());
    ASSERT_TRUE(dialog.save());
    const IniFile ini(f.ini_path());
    EXPECT_EQ(ini.read_string("Mill 1", "CommPort"), "4");
    EXPECT_EQ(ini.read_string("DUREravur", "Com4"), adapter.slave_path());
    EXPECT_EQ(w.machine(0)->record().comm_port, 4);
    EXPECT_TRUE(w.machine(0)->port().is_open());
    EXPECT_TRUE(w.frame(0)->port_display().contains("COM4"));
}

TEST(ConfigurationDialog, OpensFromTheSettingsMenu)
{
    WindowFixture f(kMachines, false);
    MainWindow &w = f.open();
    // All four Settings actions must be enabled once the window is open.
    for (const char *name :
         {"actionConfiguration", "actionMachines", "actionDirectories", "actionAppSettings"})
        EXPECT_TRUE(w.action(name)->isEnabled()) << name;
    QString title;
    // The handler records the title of the dialog the action opens and cancels it, so trigger()
    // returns.
    answer_next_dialog([&title](QWidget *dialog) {
        title = dialog->windowTitle();
        click(*dialog, "cancelButton");
    });
    w.action("actionConfiguration")->trigger();
    EXPECT_EQ(title, "Configuration");
}

} // namespace
} // namespace dnc::test
