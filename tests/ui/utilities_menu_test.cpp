// The File menu's utilities from DNCUtilities.ini, "Setup Sheet", and the
// list-file script routines over the window's own file list.
#include "engine/machine.h"
#include "ui/file_browser.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// A stand-in for a program a utility starts: it writes its working folder
// and then each argument on a line of "started.txt" beside itself.
QString write_recorder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly)) << path.toStdString();
    script.write("#!/bin/sh\n"
                 "out=\"$(dirname \"$0\")/started.txt\"\n"
                 "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
                 "mv \"$out.part\" \"$out\"\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// What the recorder in `folder` was started with (working folder first);
// empty when it did not start within a few seconds.
QStringList started_with(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("started.txt"));
    if (!wait_for([&] { return QFileInfo::exists(path); }))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeLast();
    file.close();
    QFile::remove(path);
    return lines;
}

QString utilities_ini(const QStringList &keys)
{
    return QStringLiteral("[Utilities]\n") + keys.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QAction *utility_item(MainWindow &w, int number)
{
    return w.action(QStringLiteral("actionUtility%1").arg(number));
}

TEST(UtilitiesMenu, ShowsTheSetUtilitiesAndStartsTheirPrograms)
{
    QTemporaryDir tools_dir;
    const QString tools = tools_dir.path();
    const QString viewer = write_recorder(tools + QStringLiteral("/viewer"));
    write_recorder(tools + QStringLiteral("/marlix.exe"));
    WindowFixture f({QStringLiteral("Lathe 1")}, false,
                    QStringLiteral("MarlixPath=%1\n").arg(tools));
    f.write_file(
        QStringLiteral("DNCUtilities.ini"),
        utilities_ini({QStringLiteral("Utility2=Backplot,%1/X \"two words\",0").arg(viewer),
                       QStringLiteral("Utility5=Check,%1/marlix.exe/X,2").arg(tools),
                       QStringLiteral("Utility7=")})
            .toUtf8());
    MainWindow &w = f.open();

    // Only the utilities that are set show, under their captions.
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(utility_item(w, n)->isVisible(), n == 2 || n == 5);
    }
    EXPECT_EQ(utility_item(w, 2)->text(), QStringLiteral("Backplot"));
    EXPECT_EQ(utility_item(w, 5)->text(), QStringLiteral("Check"));
    ASSERT_TRUE(utility_item(w, 2)->isEnabled());

    // A program gets its parameters as arguments, quotes grouping words,
    // and runs in its own folder.
    utility_item(w, 2)->trigger();
    EXPECT_EQ(started_with(tools),
              (QStringList{tools, QStringLiteral("/X"), QStringLiteral("two words")}));

    // The setup-sheet program named by a utility gets the file selected in
    // the file list in place of its own parameters, whole even with a blank.
    const QString program = f.write_file(QStringLiteral("O1000 rough.nc"), "O1000\nG0 X1\n");
    ASSERT_TRUE(select_in_file_list(w, program));
    utility_item(w, 5)->trigger();
    EXPECT_EQ(started_with(tools), (QStringList{tools, QStringLiteral("/F") + program}));

    // "Setup Sheet": print, the file, and the machine's name with its blank.
    QAction *setup_sheet = w.action(QStringLiteral("actionSetupSheet"));
    ASSERT_TRUE(setup_sheet->isEnabled());
    setup_sheet->trigger();
    EXPECT_EQ(started_with(tools),
              (QStringList{tools, QStringLiteral("/P"), QStringLiteral("/F") + program,
                           QStringLiteral("/NLathe 1")}));
}

TEST(UtilitiesMenu, SaysWhatIsMissing)
{
    QTemporaryDir empty_dir;
    WindowFixture f({QStringLiteral("Mill")}, false,
                    QStringLiteral("MarlixPath=%1\n").arg(empty_dir.path()));
    const QString missing = f.folder() + QStringLiteral("/no-such-viewer");
    f.write_file(QStringLiteral("DNCUtilities.ini"),
                 utilities_ini({QStringLiteral("Utility1=Edit,%1,1").arg(missing),
                                QStringLiteral("Utility2=View,%1,0").arg(missing)})
                     .toUtf8());
    const QString program = f.write_file(QStringLiteral("O2.nc"), "O2\n");
    MainWindow &w = f.open();
    const QString marlix = QDir(empty_dir.path()).filePath(QStringLiteral("marlix.exe"));

    const struct {
        const char *what;
        QString item;
        bool select_file;
        QString title;
        QString body;
    } cases[] = {
        {"a utility for the editor's file with an empty editor", "actionUtility1", false,
         "No File Selected", ""},
        {"a program that is not there", "actionUtility2", false, "Can't find", missing},
        {"Setup Sheet with nothing selected", "actionSetupSheet", false, "No File Selected", ""},
        {"Setup Sheet without the setup-sheet program", "actionSetupSheet", true,
         "Marlix not found", marlix},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.select_file)
            ASSERT_TRUE(select_in_file_list(w, program));
        else
            w.file_browser()->select_path(QString());
        SeenMessage seen;
        read_next_message(&seen);
        w.action(c.item)->trigger();
        EXPECT_TRUE(wait_for([&] { return !seen.title.isEmpty(); }));
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.body, c.body);
    }
}

TEST(UtilitiesMenu, ScriptUtilityWalksTheWindowsFileList)
{
    WindowFixture f({QStringLiteral("Mill")}, false);
    const QString programs = f.folder() + QStringLiteral("/programs");
    ASSERT_TRUE(QDir().mkpath(programs + QStringLiteral("/old")));
    for (const char *name : {"O10.nc", "O9.nc", "notes.txt"})
        f.write_file(QStringLiteral("programs/") + QLatin1String(name), "O1\n");
    const QString script = f.write_file(
        QStringLiteral("walk.pcu"), QStringLiteral("SetListFolder(\"%1\")\n"
                                                   "ListFileFilter(\"*.nc\")\n"
                                                   "AddLine(\"count \" .. ListFileCount())\n"
                                                   "FirstListFile()\n"
                                                   "while true do\n"
                                                   "  AddLine(FileNameFromList())\n"
                                                   "  if IsLastListFile() then break end\n"
                                                   "  NextListFile()\n"
                                                   "end\n"
                                                   "NextListFile()\n"
                                                   "AddLine(\"stays \" .. FileNameFromList())\n")
                                        .arg(programs)
                                        .toUtf8());
    f.write_file(QStringLiteral("DNCUtilities.ini"),
                 utilities_ini({QStringLiteral("Utility1=Walk,%1,0").arg(script)}).toUtf8());
    MainWindow &w = f.open();

    // The script runs at once after SetListFolder, before the browser's
    // view has filled in: it still sees the sub-folder and both programs.
    utility_item(w, 1)->trigger();
    // The editor shows added lines at its next display tick.
    ASSERT_TRUE(wait_for([&] { return w.editor(0)->text().contains(QStringLiteral("stays")); }))
        << w.editor(0)->text().toStdString();
    const QStringList lines = w.editor(0)->text().split(
        QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);

    // The programs came in the order the operator sees them in the list
    // (the list's name order follows the desktop's language settings).
    QTreeView *view = w.file_browser()->file_list();
    const QModelIndex root = view->rootIndex();
    ASSERT_TRUE(wait_for([&] { return view->model()->rowCount(root) == 3; }));
    QTest::qWait(100); // the list sorts once it has read the folder
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QString path =
            view->model()->index(row, 0, root).data(QFileSystemModel::FilePathRole).toString();
        if (QFileInfo(path).isFile())
            shown << path;
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(lines.join(QLatin1Char('|')).toStdString(),
              (QStringList{QStringLiteral("count 3")} + shown +
               QStringList{QStringLiteral("stays ") + shown.last()})
                  .join(QLatin1Char('|'))
                  .toStdString());

    // The operator sees where the script went.
    EXPECT_EQ(w.file_browser()->folder(), programs + QLatin1Char('/'));
    EXPECT_EQ(w.file_browser()->filter(), QStringLiteral("*.nc"));
    EXPECT_EQ(w.selected_files(), QStringList{shown.last()});
    EXPECT_EQ(w.file_list_folder(), programs + QLatin1Char('/'));
}

} // namespace
} // namespace dnc::test
