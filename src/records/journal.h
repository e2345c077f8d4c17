// The transfer journal: one row per transfer and per request of every
// machine, in the SQLite database "journal.db" in the user-data folder, so
// that the shop can show an auditor which program went to which machine,
// when, started by whom, and what came back. Rows are only ever added: the
// database itself refuses to change one, and the only rows that go are the
// ones older than the kept days (JournalDays).
//
// The database runs in WAL mode: readers (the window's Journal page, the web
// remote's /api/journal, sqlite3 on the command line) never wait for the
// writer and never make it wait.
//
// Threads: a Journal is one connection, used by one thread at a time (the
// records thread writes through its own). query_journal() opens a
// connection of its own for each query and may run on any thread.
#pragma once

#include "engine/transfer_record.h"

#include <QDateTime>
#include <QString>
#include <vector>

struct sqlite3;

namespace dnc
{

// "journal.db"
inline constexpr char kJournalFileName[] = "journal.db";
// Rows are kept this many days unless JournalDays says otherwise.
inline constexpr int kDefaultJournalDays = 730;

struct JournalRow {
    qint64 id = 0;
    TransferRecord record;
};

// What a query asks for; an empty field matches every row.
struct JournalQuery {
    QString machine; // the machine's name, letter case ignored
    // A file name ("O1000.NC"), a full path ("/nc/O1000.NC"), or either
    // with "*" (any run of characters) and "?" (one character); letter case
    // ignored.
    QString file;
    QString kind;    // a kind's name ("send", "save", ...)
    QString result;  // a result's name ("done", "line lost", ...)
    QDateTime since; // rows that started at or after it
    QDateTime until; // rows that started before it
    int limit = 100; // newest first; at most kMaxJournalLimit
    // Paging: only the rows that come after the row with this id in the
    // answer's order (older ones).
    qint64 before_id = 0;
};
inline constexpr int kMaxJournalLimit = 100000;

class Journal
{
public:
    explicit Journal(QString path);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    const QString &path() const { return path_; }
    // Opens (creating the database and its table when missing) in WAL mode.
    // False with the reason.
    bool open(QString *error);
    bool is_open() const { return db_ != nullptr; }
    void close();

    // Adds the rows in one transaction: all of them, or none (false with
    // the reason, for example "database or disk is full").
    bool append(const std::vector<TransferRecord> &records, QString *error);
    // Removes the rows that started before `before`; the count, or -1 with
    // the reason.
    int remove_started_before(const QDateTime &before, QString *error);

private:
    QString path_;
    sqlite3 *db_ = nullptr;
};

// Runs `query` on the journal at `path` (read-only, a connection of its
// own). A journal that does not exist yet has no rows. False with the
// reason when it cannot be read.
bool query_journal(const QString &path, const JournalQuery &query, std::vector<JournalRow> *rows,
                   QString *error);

} // namespace dnc
