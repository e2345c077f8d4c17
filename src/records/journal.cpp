/*
 * Keeps the transfer journal in one SQLite table, with times stored as milliseconds since the
 * epoch. A Journal holds one read-write connection: open() sets WAL mode and creates the table,
 * its indexes and a trigger that rejects every UPDATE; append() then inserts batches in one
 * transaction, and remove_started_before() deletes old rows. append() and remove_started_before()
 * report an error until open() has succeeded. query_journal() opens its own read-only connection
 * for each call, builds a SELECT from the fields the query fills, and turns each row back into a
 * TransferRecord. Statement ties a prepared statement's lifetime to a scope.
 */
#include "records/journal.h"

#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>

namespace dnc
{

namespace
{

// Times are milliseconds since 1970 (UTC): they sort and compare as numbers,
// and `sqlite3` shows them with datetime(start_ms / 1000, 'unixepoch').
constexpr const char *kSchema[] = {
    "CREATE TABLE IF NOT EXISTS transfers ("
    " id INTEGER PRIMARY KEY,"
    " start_ms INTEGER NOT NULL,"
    " end_ms INTEGER NOT NULL,"
    " machine TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " file TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " lines INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " detail TEXT NOT NULL,"
    " origin TEXT NOT NULL,"
    " client TEXT NOT NULL,"
    " commit_id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS transfers_start ON transfers(start_ms)",
    "CREATE INDEX IF NOT EXISTS transfers_machine"
    " ON transfers(machine COLLATE NOCASE, start_ms)",
    "CREATE INDEX IF NOT EXISTS transfers_file_name"
    " ON transfers(file_name COLLATE NOCASE, start_ms)",
    // A record stays as it was written.
    "CREATE TRIGGER IF NOT EXISTS transfers_never_changed BEFORE UPDATE ON transfers"
    " BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END",
};

// A connection that finds the database locked retries for up to two seconds before the call fails
// with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 2000;

// sqlite3_open_v2 leaves the handle null only when it could not allocate one, so a null handle has
// no message of its own.
QString last_error(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// The message sqlite3_exec hands back is preferred over the connection's last error; it is freed
// either way, and freeing null does nothing.
bool exec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = message ? QString::fromUtf8(message) : last_error(db);
    sqlite3_free(message);
    return false;
}

// A prepared statement that is finalised when it goes out of scope.
class Statement
{
public:
    // When preparing fails, stmt_ stays null, so operator bool reports false and finalising in the
    // destructor does nothing.
    Statement(sqlite3 *db, const QByteArray &sql)
    {
        sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt *get() const { return stmt_; }

    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is destroyed
    // when this returns.
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    // A NULL column gives a null QString; the length comes from sqlite3_column_bytes instead of a
    // search for the terminating zero.
    QString text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column)) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// Only "/" separates: "/nc/O1000.NC" gives "O1000.NC", and a path with no "/" comes back whole
// because lastIndexOf returns -1.
QString file_name_of(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "*" and "?" as LIKE's "%" and "_", with LIKE's own characters escaped.
QString like_pattern(const QString &pattern)
{
    QString like;
    for (const QChar c : pattern) {
        // For example "O1*_A.NC" becomes "O1%\_A.NC", which the query pairs with ESCAPE '\';
        // SQLite's LIKE ignores case for ASCII letters.
        if (c == QLatin1Char('*'))
            like += QLatin1Char('%');
        else if (c == QLatin1Char('?'))
            like += QLatin1Char('_');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            like += QLatin1Char('\\') + c;
        else
            like += c;
    }
    return like;
}

// fromMSecsSinceEpoch gives local time, so the rows read back carry the local offset the exports
// write.
QDateTime from_ms(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

Journal::Journal(QString path) : path_(std::move(path)) {}

Journal::~Journal()
{
    close();
}

bool Journal::open(QString *error)
{
    // Closing first keeps a second open() from leaking the earlier connection.
    close();
    const QByteArray name = QFileInfo(path_).absoluteFilePath().toUtf8();
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // SQLite can hand back a handle even when opening fails, so it is closed here as well.
    if (sqlite3_open_v2(name.constData(), &db, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = last_error(db);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL: readers and the writer never wait for each other. NORMAL
    // synchronisation is safe with WAL (a power cut may lose the last rows,
    // never the database).
    bool ok =
        exec(db, "PRAGMA journal_mode=WAL", error) && exec(db, "PRAGMA synchronous=NORMAL", error);
    // After the first failing statement the rest are skipped, so `error` keeps the reason of that
    // first failure.
    for (const char *sql : kSchema) {
        if (ok)
            ok = exec(db, sql, error);
    }
    if (!ok) {
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    return true;
}

void Journal::close()
{
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

bool Journal::append(const std::vector<TransferRecord> &records, QString *error)
{
    if (!db_) {
        if (error)
            *error = QStringLiteral("the journal is not open");
        return false;
    }
    if (records.empty())
        return true;
    // IMMEDIATE takes the write lock at once, so waiting on another writer happens here and not
    // halfway through the inserts.
    if (!exec(db_, "BEGIN IMMEDIATE", error))
        return false;
    Statement insert(db_, "INSERT INTO transfers (start_ms, end_ms, machine, kind, file, file_name,"
                          " bytes, lines, sha256, result, detail, origin, client, commit_id)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // If preparing failed the loop does nothing and the transaction is rolled back below.
    bool ok = bool(insert);
    for (const TransferRecord &r : records) {
        if (!ok)
            break;
        insert.bind(1, r.start.toMSecsSinceEpoch());
        insert.bind(2, r.end.toMSecsSinceEpoch());
        insert.bind(3, r.machine);
        insert.bind(4, transfer_kind_name(r.kind));
        insert.bind(5, r.file);
        // The bare name is stored in a column of its own so that a query by file name can use the
        // transfers_file_name index.
        insert.bind(6, file_name_of(r.file));
        insert.bind(7, r.bytes);
        insert.bind(8, r.lines);
        insert.bind(9, r.sha256);
        insert.bind(10, transfer_result_name(r.result));
        insert.bind(11, r.detail);
        insert.bind(12, transfer_origin_name(r.origin.kind));
        insert.bind(13, r.origin.client);
        insert.bind(14, r.commit);
        ok = sqlite3_step(insert.get()) == SQLITE_DONE;
        // Reset lets the same statement run for the next record; all fourteen values are bound
        // again each time.
        sqlite3_reset(insert.get());
    }
    // A failing COMMIT has already written its reason through exec; a failed insert takes the
    // connection's message. The ROLLBACK passes no error pointer so the first reason is kept.
    if (ok && exec(db_, "COMMIT", error))
        return true;
    if (error && ok == false)
        *error = last_error(db_);
    exec(db_, "ROLLBACK", nullptr);
    return false;
}

int Journal::remove_started_before(const QDateTime &before, QString *error)
{
    if (!db_) {
        if (error)
            *error = QStringLiteral("the journal is not open");
        return -1;
    }
    Statement remove(db_, "DELETE FROM transfers WHERE start_ms < ?");
    if (!remove) {
        if (error)
            *error = last_error(db_);
        return -1;
    }
    remove.bind(1, before.toMSecsSinceEpoch());
    if (sqlite3_step(remove.get()) != SQLITE_DONE) {
        if (error)
            *error = last_error(db_);
        return -1;
    }
    // The trigger fires only on UPDATE, so DELETE works; sqlite3_changes counts the rows this
    // statement removed.
    return sqlite3_changes(db_);
}

bool query_journal(const QString &path, const JournalQuery &query, std::vector<JournalRow> *rows,
                   QString *error)
{
    rows->clear();
    // A journal that was never written counts as empty, and no database file is created by
    // reading.
    if (!QFileInfo::exists(path))
        return true;
    sqlite3 *db = nullptr;
    const QByteArray name = QFileInfo(path).absoluteFilePath().toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = last_error(db);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // "WHERE 1" lets every condition below start with " AND".
    QByteArray sql = "SELECT id, start_ms, end_ms, machine, kind, file, bytes, lines, sha256,"
                     " result, detail, origin, client, commit_id FROM transfers WHERE 1";
    // The text conditions come first, then the numbers: their values are
    // bound in that order.
    QStringList texts;
    QList<qint64> numbers;
    QByteArray conditions;
    if (!query.machine.isEmpty()) {
        conditions += " AND machine = ? COLLATE NOCASE";
        texts << query.machine;
    }
    if (!query.file.isEmpty()) {
        const bool pattern =
            query.file.contains(QLatin1Char('*')) || query.file.contains(QLatin1Char('?'));
        // A query with "/" matches the full path, one without matches the bare name: "O1*" finds
        // "/nc/O1000.NC" through file_name.
        const char *column = query.file.contains(QLatin1Char('/')) ? "file" : "file_name";
        conditions += QByteArray(" AND ") + column +
                      (pattern ? " LIKE ? ESCAPE '\\'" : " = ? COLLATE NOCASE");
        texts << (pattern ? like_pattern(query.file) : query.file);
    }
    if (!query.kind.isEmpty()) {
        conditions += " AND kind = ? COLLATE NOCASE";
        texts << query.kind;
    }
    if (!query.result.isEmpty()) {
        conditions += " AND result = ? COLLATE NOCASE";
        texts << query.result;
    }
    if (query.since.isValid()) {
        conditions += " AND start_ms >= ?";
        numbers << query.since.toMSecsSinceEpoch();
    }
    if (query.until.isValid()) {
        conditions += " AND start_ms < ?";
        numbers << query.until.toMSecsSinceEpoch();
    }
    if (query.before_id > 0) {
        // The rows after that one in the order of the answer.
        conditions += " AND (start_ms, id) < (SELECT start_ms, id FROM transfers WHERE id = ?)";
        numbers << query.before_id;
    }
    sql += conditions;
    sql += " ORDER BY start_ms DESC, id DESC LIMIT ?";

    Statement select(db, sql);
    if (!select) {
        if (error)
            *error = last_error(db);
        sqlite3_close(db);
        return false;
    }
    // Text conditions are always appended before number conditions, so binding texts first, then
    // numbers, then the limit lines up with the "?" marks.
    int parameter = 1;
    for (const QString &text : texts)
        select.bind(parameter++, text);
    for (const qint64 number : numbers)
        select.bind(parameter++, number);
    // A limit of 0 or less asks for one row; one above kMaxJournalLimit asks for 100000.
    select.bind(parameter, qint64(std::clamp(query.limit, 1, kMaxJournalLimit)));

    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        JournalRow row;
        row.id = select.integer(0);
        TransferRecord &r = row.record;
        r.start = from_ms(select.integer(1));
        r.end = from_ms(select.integer(2));
        r.machine = select.text(3);
        // A name that no longer matches a kind or result reads back as Send or Done instead of
        // failing the query.
        r.kind = transfer_kind_from_name(select.text(4)).value_or(TransferKind::Send);
        r.file = select.text(5);
        r.bytes = select.integer(6);
        r.lines = select.integer(7);
        r.sha256 = select.text(8);
        r.result = transfer_result_from_name(select.text(9)).value_or(TransferResult::Done);
        r.detail = select.text(10);
        const QString origin = select.text(11);
        // An origin text that matches none of these names leaves the kind as TransferRecord sets
        // it by default.
        for (const auto kind :
             {TransferOrigin::Request, TransferOrigin::Window, TransferOrigin::WebRemote,
              TransferOrigin::Automation, TransferOrigin::Script, TransferOrigin::Server}) {
            if (origin == transfer_origin_name(kind))
                r.origin.kind = kind;
        }
        r.origin.client = select.text(12);
        r.commit = select.text(13);
        rows->push_back(std::move(row));
    }
    // On a failed step the rows read so far are dropped, so a caller never gets a partial answer
    // with a failure.
    const bool ok = step == SQLITE_DONE;
    if (!ok && error)
        *error = last_error(db);
    if (!ok)
        rows->clear();
    sqlite3_close(db);
    return ok;
}

} // namespace dnc
