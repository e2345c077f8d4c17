// Settings > "Directories": the shortcut rows added, edited, removed and
// moved, "Save" writing section "Dirs" and the file list's drop-down
// following, "Cancel" leaving DNC.ini as it was.
#include "config/directory_shortcuts.h"
#include "config/ini_file.h"
#include "dialog_helpers.h"
#include "ui/dialogs/directory_shortcuts_dialog.h"
#include "ui/dialogs/shortcut_entry_dialog.h"
#include "ui/file_browser.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTableWidget>
#include <functional>

namespace dnc::test
{
namespace
{

// Returns an empty array when the file cannot be opened, so each step can compare DNC.ini byte for
// byte before and after a Cancel without a separate existence check.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry dialog that "Add" or "Edit" opens is filled in and confirmed.
void fill_next_entry(const QString &description, const QString &path)
{
    // The answer is registered before the click that opens the entry dialog, which is why every
    // caller calls fill_next_entry first and clicks "Add" or double-clicks a row afterwards.
    answer_next_dialog([description, path](QWidget *entry) {
        // A wrong dialog type is only reported; the fields are still typed into and "OK" is still
        // clicked.
        EXPECT_NE(qobject_cast<ShortcutEntryDialog *>(entry), nullptr);
        type_into(*entry, "descriptionEdit", description);
        type_into(*entry, "pathEdit", path);
        click(*entry, "okButton");
    });
}

// Gives an empty list when the drop-down is not found, because the null box stops the loop before
// its first turn.
QStringList dropdown_items(MainWindow &w)
{
    auto *box = w.file_browser()->findChild<QComboBox *>("shortcutDropdown");
    QStringList items;
    for (int i = 0; box && i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

TEST(DirectoryShortcutsDialog, RowsAreSavedInOrderOrLeftAsTheyWereOnCancel)
{
    WindowFixture f(QStringList{"Mill 1"}, false);
    const QString lathe = QDir(f.folder()).filePath("lathe");
    const QString mill = QDir(f.folder()).filePath("mill");
    QDir().mkpath(lathe);
    QDir().mkpath(mill);
    QString ini = f.ini_text();
    // Dir2 has no comma, so the first step, which does nothing and saves, expects it to be dropped
    // and only the Lathe row to remain.
    ini += QStringLiteral("[Dirs]\nDir1=Lathe,%1\nDir2=Broken\n").arg(lathe);
    f.write_file("DNC.ini", ini.toUtf8());
    MainWindow &w = f.open();

    struct Step {
        QString what;
        std::function<void(DirectoryShortcutsDialog &)> act;
        bool save;
        // Cancel steps repeat the previous step's list, because the rows in the file must stay as
        // the last Save left them.
        QList<DirectoryShortcut> stored; // section "Dirs" afterwards, in order
    };
    // Steps run in order on one DNC.ini and build on each other: "move down" swaps the two rows
    // left by the edit step, and "remove" deletes the second row of that swapped order.
    const Step steps[] = {
        {"a row without a comma is left out",
         [](DirectoryShortcutsDialog &) {},
         true,
         {{"Lathe", lathe}}},
        {"add",
         [&](DirectoryShortcutsDialog &d) {
             // The added folder is expected back with a trailing "/", while the untouched Lathe
             // row keeps the path exactly as it was written in the file.
             fill_next_entry("Mill programs", mill);
             click(d, "addButton");
         },
         true,
         {{"Lathe", lathe}, {"Mill programs", mill + "/"}}},
        {"add, then cancel",
         [&](DirectoryShortcutsDialog &d) {
             fill_next_entry("Gone", "/tmp");
             click(d, "addButton");
             // Inside the dialog the added row counts (two rows plus one), even though the Cancel
             // that follows must discard it.
             EXPECT_EQ(d.shortcuts().size(), 3);
         },
         false,
         {{"Lathe", lathe}, {"Mill programs", mill + "/"}}},
        {"edit by a double click; a comma cannot go into the description",
         [&](DirectoryShortcutsDialog &d) {
             auto *table = control<QTableWidget>(d, "shortcutTable");
             d.select_row(0);
             // The description "Lathe, old" is expected to be stored as "Lathe old": the comma is
             // dropped, since a comma separates description from path in a Dirs value.
             fill_next_entry("Lathe, old", lathe + "/");
             emit table->cellDoubleClicked(0, 0);
         },
         true,
         {{"Lathe old", lathe + "/"}, {"Mill programs", mill + "/"}}},
        {"move down",
         [](DirectoryShortcutsDialog &d) {
             d.select_row(0);
             click(d, "downButton");
             // The selection follows the moved row from 0 to 1.
             EXPECT_EQ(d.selected_row(), 1);
         },
         true,
         {{"Mill programs", mill + "/"}, {"Lathe old", lathe + "/"}}},
        {"move up, then cancel",
         [](DirectoryShortcutsDialog &d) {
             d.select_row(1);
             click(d, "upButton");
         },
         false,
         {{"Mill programs", mill + "/"}, {"Lathe old", lathe + "/"}}},
        {"remove",
         [](DirectoryShortcutsDialog &d) {
             d.select_row(1);
             click(d, "removeButton");
         },
         true,
         {{"Mill programs", mill + "/"}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what.toStdString());
        const QByteArray before = file_bytes(f.ini_path());
        DirectoryShortcutsDialog dialog(w);
        step.act(dialog);
        click(dialog, step.save ? "saveButton" : "cancelButton");
        if (!step.save) {
            EXPECT_EQ(file_bytes(f.ini_path()), before);
        }
        const IniFile stored(f.ini_path());
        EXPECT_EQ(read_directory_shortcuts(stored), step.stored);
        QStringList keys;
        // The drop-down always starts with a blank entry followed by the upper-cased descriptions,
        // e.g. after "move down": "", "MILL PROGRAMS", "LATHE OLD".
        QStringList items{""};
        for (int i = 0; i < int(step.stored.size()); ++i) {
            // Keys are expected to be renumbered Dir1..DirN with no gaps, so after "remove" only
            // Dir1 is left; this is checked on saving steps only.
            keys.append(QStringLiteral("Dir%1").arg(i + 1));
            items.append(step.stored.at(i).description.toUpper());
        }
        if (step.save) {
            EXPECT_EQ(stored.keys("Dirs"), keys);
        }
        // Checked after Cancel too: the drop-down must still match the rows in the file.
        EXPECT_EQ(dropdown_items(w), items);
    }
}

TEST(DirectoryShortcutsDialog, BrowseFillsOrClearsThePath)
{
    WindowFixture f(QStringList{"Mill 1"}, false);
    MainWindow &w = f.open();
    DirectoryShortcutsDialog dialog(w);
    ShortcutEntryDialog &entry = dialog.entry_dialog();
    entry.set_mode(ShortcutEntryDialog::Mode::Edit);
    EXPECT_EQ(entry.windowTitle(), "Edit Shortcut");
    entry.set_shortcut({"Programs", "/nc"});

    answer_next_dialog([&](QWidget *picker) {
        auto *files = qobject_cast<QFileDialog *>(picker);
        ASSERT_NE(files, nullptr);
        choose_in_file_dialog(files, f.folder());
    });
    click(entry, "browseButton");
    // The chosen folder comes back as an absolute path with a trailing "/".
    EXPECT_EQ(text_of(entry, "pathEdit"), QDir(f.folder()).absolutePath() + "/");

    // Closing the picker without choosing empties the path rather than keeping "/nc".
    answer_next_dialog([](QWidget *picker) { picker->close(); });
    click(entry, "browseButton");
    EXPECT_EQ(text_of(entry, "pathEdit"), "");
}

} // namespace
} // namespace dnc::test
