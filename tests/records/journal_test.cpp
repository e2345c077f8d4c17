// The transfer journal's database: rows as written, the queries' filters,
// a row that nobody may change, the clean-up of old rows, and the records
// thread that keeps rows a full disk refused.
#include "records/journal.h"
#include "records/record_keeper.h"
#include "support/full_folder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace dnc
{
namespace
{

// A fixed base time makes each row's start a known number of minutes after it.
const QDateTime kBase = QDateTime::fromString(QStringLiteral("2026-03-02T08:00:00"), Qt::ISODate);

// row varies only machine, kind, file, result and start; end is always five seconds after start,
// and counts, hash and origin are fixed.
TransferRecord row(const QString &machine, TransferKind kind, const QString &file,
                   TransferResult result, int minutes_after_base)
{
    TransferRecord r;
    r.start = kBase.addSecs(qint64(minutes_after_base) * 60);
    r.end = r.start.addSecs(5);
    r.machine = machine;
    r.kind = kind;
    r.file = file;
    r.bytes = 1234;
    r.lines = 56;
    // "ab" taken 32 times is 64 hex characters, the length of a SHA-256 written in hex.
    r.sha256 = QStringLiteral("ab").repeated(32);
    r.result = result;
    r.origin = {TransferOrigin::WebRemote, QStringLiteral("10.1.2.3")};
    return r;
}

class JournalTest : public ::testing::Test
{
protected:
    // Each test gets a fresh journal.db in its own temporary folder, which must open before the
    // test runs.
    void SetUp() override
    {
        path = dir.filePath("journal.db");
        journal = std::make_unique<Journal>(path);
        QString error;
        ASSERT_TRUE(journal->open(&error)) << error.toStdString();
    }

    // Queries read through query_journal by path, not through the Journal object that wrote the
    // rows.
    std::vector<JournalRow> query(const JournalQuery &q)
    {
        std::vector<JournalRow> rows;
        QString error;
        EXPECT_TRUE(query_journal(path, q, &rows, &error)) << error.toStdString();
        return rows;
    }

    // files_of gives each row's id as a string, so the cases below compare lists of ids.
    QStringList files_of(const std::vector<JournalRow> &rows)
    {
        QStringList files;
        for (const JournalRow &r : rows)
            files << QString::number(r.id);
        return files;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Journal> journal;
};

TEST_F(JournalTest, ARowComesBackAsWritten)
{
    TransferRecord written =
        row("Mill 1", TransferKind::Save, "/nc/progs/O1000.NC", TransferResult::SaveFailed, 0);
    written.detail = QStringLiteral("No space left on device");
    // The commit is stored and must come back as written.
    written.commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QString error;
    ASSERT_TRUE(journal->append({written}, &error)) << error.toStdString();

    const auto rows = query({});
    ASSERT_EQ(rows.size(), 1u);
    const TransferRecord &r = rows[0].record;
    EXPECT_EQ(r.start, written.start);
    EXPECT_EQ(r.end, written.end);
    EXPECT_EQ(r.machine, "Mill 1");
    EXPECT_EQ(r.kind, TransferKind::Save);
    EXPECT_EQ(r.file, "/nc/progs/O1000.NC");
    EXPECT_EQ(r.bytes, 1234);
    EXPECT_EQ(r.lines, 56);
    EXPECT_EQ(r.sha256, written.sha256);
    EXPECT_EQ(r.result, TransferResult::SaveFailed);
    // A failed save with a detail reads as "save failed: " followed by that detail.
    EXPECT_EQ(transfer_result_text(r), "save failed: No space left on device");
    EXPECT_EQ(r.origin.kind, TransferOrigin::WebRemote);
    EXPECT_EQ(r.origin.client, "10.1.2.3");
    EXPECT_EQ(r.commit, written.commit);
}

TEST_F(JournalTest, FiltersFindTheRowsAskedForNewestFirst)
{
    // id: 1..7, in the order the transfers ended; 7 started before 5 and 6
    // ended.
    const std::vector<TransferRecord> rows{
        row("Mill 1", TransferKind::Send, "/nc/O1000.NC", TransferResult::Done, 0),
        row("Lathe 2", TransferKind::Get, "/nc/O1000.NC", TransferResult::NotFound, 10),
        row("Mill 1", TransferKind::Save, "/nc/sub/O2000.NC", TransferResult::Done, 20),
        row("mill 1", TransferKind::Get, "/nc/O1001.NC", TransferResult::LineLost, 30),
        row("Lathe 2", TransferKind::Send, "/nc/P_1.NC", TransferResult::Cancelled, 40),
        row("Mill 1", TransferKind::Send, "/nc/PX1.NC", TransferResult::Done, 50),
        row("Lathe 2", TransferKind::Receive, "/nc/LONG.NC", TransferResult::Done, 35),
    };
    QString error;
    ASSERT_TRUE(journal->append(rows, &error)) << error.toStdString();

    struct Case {
        const char *what;
        JournalQuery query;
        QStringList ids; // newest first
    };
    // q turns a lambda that sets some fields into a query with all other fields left at their
    // defaults.
    const auto q = [](auto set) {
        JournalQuery query;
        set(query);
        return query;
    };
    // Newest first goes by start time: row 7 starts at minute 35, so it comes between 5 (40) and 4
    // (30) though its id is the highest.
    const std::vector<Case> cases{
        {"everything", {}, {"6", "5", "7", "4", "3", "2", "1"}},
        {"machine, any letter case",
         q([](JournalQuery &j) { j.machine = "MILL 1"; }),
         {"6", "4", "3", "1"}},
        {"file name", q([](JournalQuery &j) { j.file = "o1000.nc"; }), {"2", "1"}},
        {"full path", q([](JournalQuery &j) { j.file = "/nc/sub/O2000.NC"; }), {"3"}},
        {"wildcards", q([](JournalQuery &j) { j.file = "O100?.NC"; }), {"4", "2", "1"}},
        {"underscore is no wildcard", q([](JournalQuery &j) { j.file = "P_*"; }), {"5"}},
        {"kind", q([](JournalQuery &j) { j.kind = "get"; }), {"4", "2"}},
        {"result", q([](JournalQuery &j) { j.result = "line lost"; }), {"4"}},
        {"since", q([](JournalQuery &j) { j.since = kBase.addSecs(40 * 60); }), {"6", "5"}},
        {"until", q([](JournalQuery &j) { j.until = kBase.addSecs(10 * 60); }), {"1"}},
        {"limit", q([](JournalQuery &j) { j.limit = 2; }), {"6", "5"}},
        {"the page after row 5",
         q([](JournalQuery &j) {
             // before_id pages by the listing order, not by id: the two rows after 5 there are 7
             // and 4.
             j.before_id = 5;
             j.limit = 2;
         }),
         {"7", "4"}},
        {"together",
         q([](JournalQuery &j) {
             j.machine = "Mill 1";
             j.kind = "send";
             // One second after the base leaves out row 1, so of the Mill 1 sends only 6 is left.
             j.since = kBase.addSecs(1);
         }),
         {"6"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(files_of(query(c.query)), c.ids) << c.what;
}

TEST_F(JournalTest, ARowCannotBeChangedButOldRowsGo)
{
    QString error;
    ASSERT_TRUE(journal->append({row("Mill 1", TransferKind::Send, "/a", TransferResult::Done, 0),
                                 row("Mill 1", TransferKind::Send, "/b", TransferResult::Done, 60)},
                                &error));

    // Anyone with the file in hand (sqlite3 on the command line) is refused.
    sqlite3 *db = nullptr;
    // Opening the file with plain sqlite3 shows the refusal lives in the database itself, not only
    // in Journal's code.
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_NE(sqlite3_exec(db, "UPDATE transfers SET result = 'done' WHERE id = 1", nullptr,
                           nullptr, &message),
              SQLITE_OK);
    EXPECT_STREQ(message, "journal rows are never changed");
    sqlite3_free(message);
    sqlite3_close(db);

    // Only the row started at minute 0 is before minute 30; the call returns 1, the number
    // removed.
    EXPECT_EQ(journal->remove_started_before(kBase.addSecs(30 * 60), &error), 1);
    const auto rows = query({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record.file, "/b");
}

TEST(JournalQuery, AJournalNotWrittenYetHasNoRows)
{
    QTemporaryDir dir;
    // rows starts with one entry to show that query_journal empties it; a journal file that was
    // never made gives success and no rows.
    std::vector<JournalRow> rows{JournalRow{}};
    QString error;
    EXPECT_TRUE(query_journal(dir.filePath("journal.db"), {}, &rows, &error));
    EXPECT_TRUE(rows.empty());
}

// The records thread on a disk that fills up: the problem is said once,
// nothing waits, and the rows come to the journal once there is room.
TEST(RecordKeeper, KeepsRowsAFullDiskRefusedAndSaysSoOnce)
{
    test::FullFolder disk;
    if (!disk.available())
        GTEST_SKIP() << disk.skip_reason().toStdString();
    // The callbacks run on the records thread, so problems and recoveries are guarded by the mutex
    // and the count is atomic.
    std::mutex mutex;
    QStringList problems;
    QStringList recoveries;
    std::atomic<int> listened{0};
    RecordKeeperOptions options;
    options.journal_path = disk.path() + "journal.db";
    options.problem = [&](const QString &text) {
        std::lock_guard lock(mutex);
        problems << text;
    };
    options.recovered = [&](const QString &text) {
        std::lock_guard lock(mutex);
        recoveries << text;
    };
    options.recorded = [&](const TransferRecord &) { ++listened; };
    // The disk is full before the keeper exists, so its very first write fails.
    disk.fill();
    RecordKeeper keeper(options);
    for (int i = 0; i < 3; ++i) {
        keeper.add(row("Mill 1", TransferKind::Send, "/nc/O1000.NC", TransferResult::Done, i));
        // Each add is waited out, so all three rows have met the full disk before the counts are
        // read.
        ASSERT_TRUE(keeper.wait_idle(std::chrono::seconds(5)));
    }
    EXPECT_EQ(keeper.held_rows(), 3u);
    EXPECT_EQ(listened, 3) << "the rows go on to their listeners all the same";
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
        EXPECT_TRUE(problems[0].startsWith("Journal cannot be written: " + options.journal_path))
            << problems[0].toStdString();
        EXPECT_TRUE(recoveries.isEmpty());
    }

    disk.make_room();
    // The fourth row's write also brings the three held rows in, so held_rows drops to 0 and the
    // journal has four rows.
    keeper.add(row("Mill 1", TransferKind::Send, "/nc/O1000.NC", TransferResult::Done, 3));
    ASSERT_TRUE(keeper.wait_idle(std::chrono::seconds(5)));
    EXPECT_EQ(keeper.held_rows(), 0u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(recoveries, QStringList{"Journal written again: " + options.journal_path});
    }
    std::vector<JournalRow> rows;
    QString error;
    ASSERT_TRUE(query_journal(options.journal_path, {}, &rows, &error)) << error.toStdString();
    EXPECT_EQ(rows.size(), 4u);
}

} // namespace
} // namespace dnc
