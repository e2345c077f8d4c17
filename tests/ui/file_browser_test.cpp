// The file list's filter rule, the files it lets through, "Clear Filter"
// (F2), and the directory shortcuts following the folder.
#include "ui/file_browser.h"
#include "ui/file_filter.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

namespace dnc::test
{
namespace
{

TEST(FileFilter, TheFilterTextBecomesAPattern)
{
    struct Case {
        QString text;
        QString extension;
        bool use_extension;
        QString pattern;
    };
    // Worked cases: text "12" with extension ".nc" gives "*12*.nc"; text holding a dot keeps its
    // own ending ("O1.n" gives "*O1*.n"); stars the operator typed are removed ("a*b.n" gives
    // "*ab*.n", "**" gives "*"); without the extension the ending is "*" or "*.*".
    const Case cases[] = {
        {"", ".nc", true, "*.nc"},        {"", ".nc", false, "*.*"},
        {"12", ".nc", true, "*12*.nc"},   {"12", ".nc", false, "*12*"},
        {"O1.n", ".nc", true, "*O1*.n"},  {"*.nc", ".nc", true, "*.nc"},
        {"*12*", ".nc", true, "*12*.nc"}, {"**", "", false, "*"},
        {"a*b.n", ".nc", true, "*ab*.n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(file_list_filter(c.text, c.extension, c.use_extension), c.pattern)
            << c.text.toStdString();
}

TEST(FileFilter, PatternsMatchInEitherLetterCaseAndNamesWithoutExtension)
{
    // Each letter becomes a bracket pair of both cases; "*.*" turns into "**", so names without
    // any extension match too.
    EXPECT_EQ(matching_pattern("*12*.nc"), "*12*.[nN][cC]");
    EXPECT_EQ(matching_pattern("*.*"), "**");
    EXPECT_EQ(matching_pattern("*O1*.*"), "*[oO]1**");
}

// The names the list shows under its current folder.
QStringList shown_names(FileBrowser &browser)
{
    QTreeView *view = browser.file_list();
    auto *model = static_cast<QFileSystemModel *>(view->model());
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        names << model->fileName(model->index(row, 0, root));
    // Sorted so that the comparisons do not depend on the order in which the model lists its rows.
    names.sort();
    return names;
}

TEST(FileBrowserFilter, TheListShowsWhatTheFilterLetsThroughAndF2ClearsIt)
{
    WindowFixture f({"Mill 1"}, false, {}, "FilterFiles=1");
    // P120.NC checks case-insensitive matching, A12.txt a wrong extension, and O1200 a name with
    // no extension, which "*.nc" must not show.
    for (const char *name : {"O12.nc", "P120.NC", "O13.nc", "A12.txt", "O1200"})
        f.write_file(QString::fromLatin1(name), "%\n");
    QDir(f.folder()).mkdir("sub12");
    MainWindow &w = f.open();
    FileBrowser &browser = *w.file_browser();
    browser.set_folder(f.folder());
    w.apply_extension_filter(0, ".nc");
    EXPECT_EQ(browser.filter(), "*.nc");
    // The list fills in over time, so the check polls until the model has listed the folder.
    ASSERT_TRUE(wait_for([&] { return shown_names(browser).contains("O13.nc"); }));
    // The folder sub12 is shown even though its name does not end in ".nc".
    EXPECT_EQ(shown_names(browser), (QStringList{"O12.nc", "O13.nc", "P120.NC", "sub12"}));

    browser.set_filter_text("12");
    EXPECT_EQ(browser.filter(), "*12*.nc");
    ASSERT_TRUE(wait_for([&] { return !shown_names(browser).contains("O13.nc"); }));
    EXPECT_EQ(shown_names(browser), (QStringList{"O12.nc", "P120.NC", "sub12"}));

    // The window is made active so that the F2 key press reaches it.
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_F2);
    // F2 clears the typed text, so the pattern falls back to the extension alone.
    EXPECT_EQ(browser.filter(), "*.nc");
    EXPECT_TRUE(wait_for([&] { return shown_names(browser).contains("O13.nc"); }));
}

TEST(FileBrowserShortcuts, TheDropDownFollowsTheFolderAndChoosingOneShowsItsFolder)
{
    WindowFixture f({"Mill 1"}, false);
    QDir(f.folder()).mkdir("programs");
    const QString programs = QDir(f.folder()).filePath("programs");
    // A value without a comma is no shortcut.
    f.write_file("DNC.ini",
                 (f.ini_text() + "[Dirs]\nDir1=Programs," + programs + "\nDir2=Old\n").toUtf8());
    MainWindow &w = f.open();
    FileBrowser &browser = *w.file_browser();
    // Dir2=Old has no comma, so only one shortcut is read.
    ASSERT_EQ(browser.shortcuts().size(), 1);

    browser.set_folder(f.folder());
    // A path equal to a shortcut's folder is accepted and moves the list there; the index is 1
    // because entry 0 is the blank one.
    EXPECT_TRUE(browser.check_shortcut(programs + "/"));
    EXPECT_EQ(browser.shortcut_index(), 1);
    EXPECT_EQ(browser.folder(), programs + "/");
    EXPECT_FALSE(browser.check_shortcut(f.folder()));

    // Up One Level leaves the shortcut's folder: the blank entry.
    browser.up_one_level();
    EXPECT_EQ(browser.shortcut_index(), 0);
    // The folder is reported as an absolute path with a trailing "/", and the title shows it in
    // brackets.
    EXPECT_EQ(browser.folder(), QDir(f.folder()).absolutePath() + "/");
    EXPECT_TRUE(w.windowTitle().contains("[" + browser.folder() + "]"))
        << w.windowTitle().toStdString();
}

TEST(FileBrowserColumns, WidthsTheOperatorGaveStayWhenTheListChangesFolder)
{
    WindowFixture f({"Mill 1"}, false);
    QDir(f.folder()).mkdir("programs");
    const QString programs = QDir(f.folder()).filePath("programs");
    f.write_file("DNC.ini",
                 (f.ini_text() + "[Dirs]\nDir1=Programs," + programs + "\n").toUtf8());
    MainWindow &w = f.open();
    FileBrowser &browser = *w.file_browser();
    QHeaderView *header = browser.file_list()->header();
    browser.set_folder(f.folder());
    header->resizeSection(0, 311);
    header->resizeSection(1, 97);

    // The moves run in sequence, each starting where the previous one left the list; an empty
    // folder gives the Computer view.
    const std::pair<const char *, std::function<void()>> moves[] = {
        {"into a folder", [&] { browser.set_folder(programs); }},
        {"Up One Level", [&] { browser.up_one_level(); }},
        {"a shortcut", [&] { browser.check_shortcut(programs + "/"); }},
        {"the Computer view", [&] { browser.set_folder(QString()); }},
        {"back from it", [&] { browser.set_folder(f.folder()); }},
        {"a filter", [&] { browser.set_filter_text("12"); }},
    };
    for (const auto &[what, move] : moves) {
        move();
        // Lets queued updates from the move run before the widths are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(header->sectionSize(0), 311) << what;
        EXPECT_EQ(header->sectionSize(1), 97) << what;
    }
}

} // namespace
} // namespace dnc::test
