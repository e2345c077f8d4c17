// Settings > "App Settings": every control into its key of the global
// section, what the window does with them, the web remote switched at once
// by its box, and "Cancel" leaving DNC.ini as it was.
#include "config/ini_file.h"
#include "dialog_helpers.h"
#include "remote/remote_server.h"
#include "server/server_core.h"
#include "ui/dialogs/app_settings_dialog.h"
#include "ui/file_browser.h"
#include "window_fixture.h"

#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTcpServer>
#include <QTreeView>
#include <functional>

namespace dnc::test
{
namespace
{

// Reads a whole file so a test can compare it byte for byte; a file that cannot be opened yields
// an empty array rather than an error.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gets a free local port by listening on port 0 and reading back the port the system chose; the
// server closes when it leaves scope, so the port can be handed to the remote. Returns 0 if
// listening fails, which every caller asserts against.
int free_tcp_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Global-section keys present before the window opens: PrintColor and SplitterPercent are only
// read by the dialog and must come back unchanged after a save, and Color2 holds a colour name the
// combo does not list, so it must be kept as stored.
const QString kStored = QStringLiteral("PrintColor=1\nSaveSplitterPosition=1\nSplitterPercent=40\n"
                                       "Color2=clGreen\n");

// Applies every change in the table to one dialog, saves once, then reads each key back from the
// global section "DUREravur"; the streamed control name tells which row failed.
TEST(AppSettingsDialog, EveryControlIsStoredInItsKey)
{
    // One row per control: how to change it, the key it must land in, and the exact text expected
    // there.
    struct Case {
        QString control;
        std::function<void(AppSettingsDialog &)> change;
        QString key;
        QString stored;
    };
    // Factories that bind a control name, and the text or item, into a change action, so each
    // table row stays one expression.
    auto typed = [](const QString &control, const QString &text) {
        return [control, text](AppSettingsDialog &d) { type_into(d, control, text); };
    };
    auto clicked = [](const QString &control) {
        return [control](AppSettingsDialog &d) { click(d, control); };
    };
    auto chosen = [](const QString &control, const QString &item) {
        return [control, item](AppSettingsDialog &d) { choose(d, control, item); };
    };
    // The expected values show the writer's mapping: a large font is stored as 12, a ticked box as
    // "1", a chosen colour with a "cl" prefix, and typed addresses upper-cased ("x" becomes "X",
    // "(msg" becomes "(MSG"). Rows whose change does nothing check what the dialog keeps when a
    // control is left alone.
    const Case cases[] = {
        {"editorLargeRadio", clicked("editorLargeRadio"), "EditFontSize", "12"},
        {"editorBoldCheck", clicked("editorBoldCheck"), "EditorBold", "1"},
        {"fileLargeRadio", clicked("fileLargeRadio"), "FileFontSize", "12"},
        {"fileBoldCheck", clicked("fileBoldCheck"), "FileBold", "1"},
        {"setupPreviewRadio", clicked("setupPreviewRadio"), "SetupPrint", "0"},
        {"printColumnsCombo", chosen("printColumnsCombo", "3"), "PrintColumns", "3"},
        {"useColorHighlightCheck", clicked("useColorHighlightCheck"), "UseColorHighlight", "1"},
        {"address1Edit", typed("address1Edit", "x"), "Address1", "X"},
        {"color1Combo", chosen("color1Combo", "Red"), "Color1", "clRed"},
        {"bold1Check", clicked("bold1Check"), "Bold1", "1"},
        {"backColor1Combo", chosen("backColor1Combo", "Yellow"), "BackColor1", "clYellow"},
        {"address2Edit", typed("address2Edit", "(msg"), "Address2", "(MSG"},
        {"color2Combo (unknown name kept)", [](AppSettingsDialog &) {}, "Color2", "clGreen"},
        {"address5Edit", typed("address5Edit", "g1"), "Address5", "G1"},
        {"color5Combo", chosen("color5Combo", "Aqua"), "Color5", "clAqua"},
        {"backColor5Combo", chosen("backColor5Combo", "Fuchsia"), "BackColor5", "clFuchsia"},
        {"commentColorCombo", chosen("commentColorCombo", "Blue"), "CommentColor", "clBlue"},
        {"commentBoldCheck", clicked("commentBoldCheck"), "CommentBold", "1"},
        {"commentBackColorCombo", chosen("commentBackColorCombo", "White"), "CommentBackColor",
         "clWhite"},
        {"multiServerCheck", clicked("multiServerCheck"), "MultiServer", "1"},
        {"camwareRadio", clicked("camwareRadio"), "MazatrolCamware", "1"},
        {"remoteCheck (not ticked)", [](AppSettingsDialog &) {}, "Remote", "0"},
        // Only read: kept as the file has them.
        {"printColorCheck", [](AppSettingsDialog &) {}, "PrintColor", "1"},
        {"saveSplitterCheck", [](AppSettingsDialog &) {}, "SplitterPercent", "40"},
    };

    // kStored is passed as the starting content of the global section, which the rows later read
    // back.
    WindowFixture f(QStringList{"Mill 1"}, false, kStored);
    MainWindow &w = f.open();
    {
        AppSettingsDialog dialog(w);
        // The read-only values from kStored must reach the dialog: both boxes ticked and the
        // splitter label built from SplitterPercent=40.
        EXPECT_TRUE(checked(dialog, "printColorCheck"));
        EXPECT_TRUE(checked(dialog, "saveSplitterCheck"));
        EXPECT_EQ(control<QLabel>(dialog, "splitterPercentLabel")->text(),
                  "40 % of the window width");
        // An unlisted colour name selects nothing (index -1) instead of one of the eight listed
        // colours.
        EXPECT_EQ(control<QComboBox>(dialog, "color2Combo")->currentIndex(), -1);
        EXPECT_EQ(control<QComboBox>(dialog, "color1Combo")->count(), 8);
        for (const Case &c : cases)
            c.change(dialog);
        // The dialog lives in its own scope so it is gone before the file is read back; save()
        // must succeed for the table check to mean anything.
        ASSERT_TRUE(dialog.save());
    }
    const IniFile ini(f.ini_path());
    for (const Case &c : cases)
        EXPECT_EQ(ini.read_string("DUREravur", c.key), c.stored) << c.control.toStdString();

    // The window applied them; the machine mode waits for the next start.
    EXPECT_TRUE(w.app_settings().editor_bold);
    EXPECT_TRUE(w.app_settings().use_color_highlight);
    // The file list's font follows FileFontSize and FileBold as soon as the dialog saves.
    EXPECT_EQ(w.file_browser()->file_list()->font().pointSize(), 12);
    EXPECT_TRUE(w.file_browser()->file_list()->font().bold());
    // MultiServer=1 is in the file now, yet multi_machine() is still false.
    EXPECT_FALSE(w.multi_machine());
}

// Changes several kinds of control, then presses Cancel: the file must match its earlier bytes
// exactly.
TEST(AppSettingsDialog, CancelLeavesTheFileAsItWas)
{
    WindowFixture f(QStringList{"Mill 1"}, false, kStored);
    MainWindow &w = f.open();
    const QByteArray before = file_bytes(f.ini_path());
    AppSettingsDialog dialog(w);
    click(dialog, "editorLargeRadio");
    type_into(dialog, "address1Edit", "Z");
    choose(dialog, "color2Combo", "Red");
    click(dialog, "multiServerCheck");
    click(dialog, "cancelButton");
    EXPECT_EQ(file_bytes(f.ini_path()), before);
    // 9 is the editor font size from before the large radio was clicked; 12 would mean Cancel
    // still applied it.
    EXPECT_EQ(w.app_settings().edit_font_size, 9);
}

TEST(AppSettingsDialog, TheRemoteBoxStartsAndStopsTheWebRemoteAtOnce)
{
    // The free port is written as IPPort so the remote's listening port can be compared against
    // it.
    const int port = free_tcp_port();
    ASSERT_NE(port, 0);
    WindowFixture f(QStringList{"Mill 1"}, false, QStringLiteral("IPPort=%1\n").arg(port));
    MainWindow &w = f.open();
    // Remote is not set, so no remote server exists once the window is open.
    ASSERT_EQ(w.core()->remote(), nullptr);

    AppSettingsDialog dialog(w);
    // The address source is replaced with two fixed addresses, so the address combo's items and
    // its default choice are known.
    dialog.set_address_source([] { return QStringList{"192.168.7.20", "10.1.1.4"}; });
    EXPECT_EQ(control<QSpinBox>(dialog, "ipPortSpin")->value(), port);
    // With the remote off the address combo is disabled and the token warning hidden.
    EXPECT_FALSE(control<QComboBox>(dialog, "ipAddressCombo")->isEnabled());
    EXPECT_TRUE(control<QLabel>(dialog, "tokenWarning")->isHidden());

    // Ticking the box starts the remote without Save: it must exist, be active on IPPort, mark the
    // window title with "-R", and write Remote=1 straight into the file.
    click(dialog, "remoteCheck");
    ASSERT_NE(w.core()->remote(), nullptr);
    EXPECT_TRUE(w.core()->remote()->is_active());
    EXPECT_EQ(w.core()->remote()->port(), port);
    EXPECT_TRUE(w.windowTitle().contains("-R")) << w.windowTitle().toStdString();
    auto *addresses = control<QComboBox>(dialog, "ipAddressCombo");
    EXPECT_TRUE(addresses->isEnabled());
    EXPECT_EQ(addresses->count(), 2);
    // The first address from the source becomes the current one and is stored as IPAddress.
    EXPECT_EQ(addresses->currentText(), "192.168.7.20");
    IniFile ini(f.ini_path());
    EXPECT_EQ(ini.read_string("DUREravur", "Remote"), "1");
    EXPECT_EQ(ini.read_string("DUREravur", "IPAddress"), "192.168.7.20");
    // Where the dashboard is, as a link, and that nobody is asked for a token.
    const QString dashboard = QStringLiteral("http://192.168.7.20:%1/dashboard").arg(port);
    // The link label must hold an anchor to the dashboard on the chosen address and port.
    EXPECT_TRUE(control<QLabel>(dialog, "dashboardLink")->text().contains("<a href=\"" + dashboard))
        << control<QLabel>(dialog, "dashboardLink")->text().toStdString();
    // No RemoteToken is set, so the warning is now shown.
    EXPECT_FALSE(control<QLabel>(dialog, "tokenWarning")->isHidden());

    // Unticking destroys the remote (the pointer is null again), removes "-R" and writes Remote=0.
    click(dialog, "remoteCheck");
    EXPECT_EQ(w.core()->remote(), nullptr);
    EXPECT_FALSE(w.windowTitle().contains("-R"));
    EXPECT_EQ(IniFile(f.ini_path()).read_string("DUREravur", "Remote"), "0");

    // What the box stored stays, whatever happens to the rest of the window.
    const QByteArray after_box = file_bytes(f.ini_path());
    // Cancel after the box was toggled must not undo what the box already wrote.
    click(dialog, "cancelButton");
    EXPECT_EQ(file_bytes(f.ini_path()), after_box);
}

// The remote's port is set on the page; Save moves the running remote to
// it. With an access token set nothing warns.
TEST(AppSettingsDialog, TheRemotesPortIsSetHereAndATokenSilencesTheWarning)
{
    // Two distinct free ports: the remote starts on the first and the spin box moves it to the
    // second.
    const int first = free_tcp_port();
    const int second = free_tcp_port();
    ASSERT_TRUE(first != 0 && second != 0 && first != second);
    // With Remote=1 and a token stored, the remote is already running on the first port when the
    // window opens.
    WindowFixture f(QStringList{"Mill 1"}, false,
                    QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=%1\nRemoteToken=shop-42\n")
                        .arg(first));
    MainWindow &w = f.open();
    ASSERT_NE(w.core()->remote(), nullptr);
    ASSERT_EQ(w.core()->remote()->port(), first);

    AppSettingsDialog dialog(w);
    EXPECT_TRUE(control<QLabel>(dialog, "tokenWarning")->isHidden());
    // Changing the spin box updates the dashboard link at once, before any save.
    control<QSpinBox>(dialog, "ipPortSpin")->setValue(second);
    EXPECT_TRUE(control<QLabel>(dialog, "dashboardLink")
                    ->text()
                    .contains(QStringLiteral("http://127.0.0.1:%1/dashboard").arg(second)));
    // Save stores the new IPPort and the running remote moves to it; the pointer is asserted
    // non-null before its port is read.
    click(dialog, "saveButton");
    EXPECT_EQ(IniFile(f.ini_path()).read_int("DUREravur", "IPPort", 0), second);
    ASSERT_NE(w.core()->remote(), nullptr);
    EXPECT_EQ(w.core()->remote()->port(), second);
}

TEST(AppSettingsDialog, ShowsTheFoldersAndTheAdapterChip)
{
    WindowFixture f(QStringList{"Mill 1"}, false);
    MainWindow &w = f.open();
    AppSettingsDialog dialog(w);
    QString shown = control<QLabel>(dialog, "userDataPathBox")->text();
    // The path label carries zero-width spaces (U+200B) that are not part of the path; they are
    // removed before comparing with the fixture's folder.
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown, f.folder());
    // Only the "Chip=" prefix is checked, not what follows it.
    EXPECT_TRUE(control<QLabel>(dialog, "chipBox")->text().startsWith("Chip="));
}

} // namespace
} // namespace dnc::test
