// The window's program history, offscreen: every saved version of a
// program, and two of them side by side with the changed words marked; the
// file as it is on disk now compares too.
#include "dialog_helpers.h"
#include "records/program_diff.h"
#include "records/program_history.h"
#include "ui/records/program_history_dialog.h"

#include <QComboBox>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ProgramHistoryDialog, ShowsTheVersionsAndTwoOfThemSideBySide)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("O1000.NC");
    ProgramHistory history;
    QString error;
    write(path, "%\nO1000\nG1 X10 F500\nM30\n%\n");
    ASSERT_FALSE(history.commit_file(path, "Mill 1", "save 1", &error).isEmpty())
        << error.toStdString();
    write(path, "%\nO1000\nG1 X12 F500\nM8\nM30\n%\n");
    ASSERT_FALSE(history.commit_file(path, "Mill 1", "save 2", &error).isEmpty());
    write(path, "%\nO1000\nG1 X12 F450\nM8\nM30\n%\n"); // changed by hand since

    ProgramHistoryDialog dialog(history, path);
    ASSERT_EQ(dialog.versions().size(), 2u);
    const auto *table = control<QTableWidget>(dialog, "versionsTable");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 3)->text(), "save 2");
    EXPECT_EQ(table->item(1, 2)->text(), "Mill 1");

    // At first: the last save against the one before.
    const auto kinds = [&] {
        QList<int> list;
        for (const DiffRow &row : dialog.diff())
            list << row.kind;
        return list;
    };
    EXPECT_EQ(kinds(), (QList<int>{DiffRow::Same, DiffRow::Same, DiffRow::Changed, DiffRow::Added,
                                   DiffRow::Same, DiffRow::Same}));
    const QString html = control<QTextBrowser>(dialog, "diffView")->toHtml();
    EXPECT_TRUE(html.contains(">X10<")) << "the old word, marked";
    EXPECT_TRUE(html.contains(">X12<")) << "the new word, marked";

    // The last save against the file as it is now.
    choose(dialog, "olderCombo", control<QComboBox>(dialog, "olderCombo")->itemText(1));
    choose(dialog, "newerCombo", "File on disk now");
    ASSERT_EQ(dialog.diff().size(), 6u);
    const DiffRow &changed = dialog.diff()[2];
    EXPECT_EQ(changed.kind, DiffRow::Changed);
    EXPECT_EQ(changed.right.mid(changed.right_changes.value(0).start,
                                changed.right_changes.value(0).length),
              "F450");
}

} // namespace
} // namespace dnc::test
