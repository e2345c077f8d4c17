// The window's Journal page, offscreen: the filters an operator sets find
// the rows asked for, newest first; "Open File" hands on the chosen row's
// file; "Save as CSV" writes every row the filters find.
#include "dialog_helpers.h"
#include "records/journal.h"
#include "ui/records/journal_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// Each test gets a new fixture, so every test starts from a fresh temporary folder whose
// journal.db holds the same four transfer records written here.
class JournalDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Journal journal(dir.filePath("journal.db"));
        QString error;
        ASSERT_TRUE(journal.open(&error));
        // Dates are counted back from today at 08:00, so the "since" filter gives the same result
        // on any day; days_ago 10, 2, 1 and 0 run from ten days back to today.
        const QDateTime today = QDateTime(QDate::currentDate(), QTime(8, 0));
        const struct {
            const char *machine;
            TransferKind kind;
            const char *file;
            TransferResult result;
            int days_ago;
        } rows[] = {
            {"Mill 1", TransferKind::Send, "/nc/O1000.NC", TransferResult::Done, 10},
            {"Lathe 2", TransferKind::Get, "/nc/O2000.NC", TransferResult::NotFound, 2},
            {"Mill 1", TransferKind::Save, "/nc/O3000.NC", TransferResult::SaveFailed, 1},
            {"Mill 1", TransferKind::Get, "/nc/O1000.NC", TransferResult::LineLost, 0},
        };
        // Every record lasts 30 seconds and carries 100 bytes and 5 lines; only the date, machine,
        // kind, file and result tell the rows apart.
        std::vector<TransferRecord> records;
        for (const auto &r : rows) {
            TransferRecord record;
            record.start = today.addDays(-r.days_ago);
            record.end = record.start.addSecs(30);
            record.machine = r.machine;
            record.kind = r.kind;
            record.file = r.file;
            record.result = r.result;
            record.bytes = 100;
            record.lines = 5;
            records.push_back(record);
        }
        records.back().detail = "at line 3 of 5";
        ASSERT_TRUE(journal.append(records, &error));
    }

    // Reads one column of rowsTable from top to bottom; every cell of that column must hold an
    // item.
    QStringList shown(const JournalDialog &dialog, int column)
    {
        const auto *table = control<QTableWidget>(dialog, "rowsTable");
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, column)->text();
        return cells;
    }

    QTemporaryDir dir;
};

TEST_F(JournalDialogTest, FiltersFindTheRowsNewestFirst)
{
    JournalDialog dialog(dir.filePath("journal.db"), {"Mill 1", "Lathe 2"});
    // Column indexes into rowsTable, used by shown().
    constexpr int kMachine = 2;
    constexpr int kFile = 4;
    constexpr int kResult = 7;
    // Newest first: days 0, 1, 2 and 10 give O1000, O3000, O2000 and then the ten-day-old O1000.
    EXPECT_EQ(shown(dialog, kFile),
              (QStringList{"/nc/O1000.NC", "/nc/O3000.NC", "/nc/O2000.NC", "/nc/O1000.NC"}));
    EXPECT_EQ(shown(dialog, kResult).first(), "line lost at line 3 of 5");

    choose(dialog, "machineCombo", "Mill 1");
    click(dialog, "searchButton");
    // Only Mill 1: Lathe 2's get two days ago drops out, which leaves three rows.
    EXPECT_EQ(shown(dialog, kMachine), (QStringList{"Mill 1", "Mill 1", "Mill 1"}));

    // Filters combine: Mill 1 is still chosen, so this file and the kind "get" leave only today's
    // line-lost row.
    type_into(dialog, "fileEdit", "O1000.NC");
    choose(dialog, "kindCombo", "get");
    click(dialog, "searchButton");
    EXPECT_EQ(shown(dialog, kResult), QStringList{"line lost at line 3 of 5"});

    // The last five days, every machine, every file.
    choose(dialog, "machineCombo", "(all)");
    // Every other filter is cleared first, so only the date narrows the search.
    type_into(dialog, "fileEdit", "");
    choose(dialog, "kindCombo", "(all)");
    set_checked(dialog, "sinceCheck", true);
    control<QDateEdit>(dialog, "sinceDate")->setDate(QDate::currentDate().addDays(-5));
    click(dialog, "searchButton");
    // Five days back drops the ten-day-old send of O1000.
    EXPECT_EQ(shown(dialog, kFile), (QStringList{"/nc/O1000.NC", "/nc/O3000.NC", "/nc/O2000.NC"}));
    choose(dialog, "resultCombo", "not found");
    click(dialog, "searchButton");
    // The result filter works together with the date: only Lathe 2's "not found" row is left.
    EXPECT_EQ(shown(dialog, kFile), QStringList{"/nc/O2000.NC"});
}

TEST_F(JournalDialogTest, OpenFileAndCsvTakeTheRowsShown)
{
    JournalDialog dialog(dir.filePath("journal.db"), {"Mill 1", "Lathe 2"});
    QStringList opened;
    // The callback records the path instead of opening anything, so the test can see which file is
    // handed on.
    dialog.set_open_file([&](const QString &path) { opened << path; });
    auto *open = control<QPushButton>(dialog, "openButton");
    EXPECT_FALSE(open->isEnabled()) << "nothing chosen yet";
    // In newest-first order, row 1 is yesterday's Save of O3000.NC.
    control<QTableWidget>(dialog, "rowsTable")->selectRow(1);
    ASSERT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(opened, QStringList{"/nc/O3000.NC"});

    choose(dialog, "kindCombo", "get");
    click(dialog, "searchButton");
    QString error;
    // After the "get" search, the CSV holds only today's Mill 1 row and Lathe 2's row from two
    // days ago, in the order shown.
    ASSERT_TRUE(dialog.save_csv(dir.filePath("journal.csv"), &error)) << error.toStdString();
    QFile csv(dir.filePath("journal.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // The file ends in '\n', so splitting leaves an empty last piece.
    ASSERT_EQ(lines.size(), 4); // header, two rows, and the end of the last
    EXPECT_TRUE(lines[1].contains(",Mill 1,get,/nc/O1000.NC,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(",Lathe 2,get,/nc/O2000.NC,")) << lines[2].toStdString();
}

} // namespace
} // namespace dnc::test
