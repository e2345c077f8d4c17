/*
 * Turns the web remote's journal parameters into a JournalQuery, checking each one, and runs that
 * query page by page so that rows about files outside the allowed folders can be left out without
 * cutting the answer short. journal_request() only checks and fills the query; read_journal()
 * reads the journal through query_journal().
 */
#include "remote/journal_api.h"

#include <QDate>
#include <algorithm>

namespace dnc
{

namespace
{

// An ISO 8601 date or date and time (local time unless it names an
// offset); a date alone is the start of that day, or with `end_of_day` the
// start of the next.
std::optional<QDateTime> parse_time(const QString &text, bool end_of_day)
{
    // Only a ten-character text is tried as a bare date; it becomes local midnight of that day, or
    // of the next day for until, so until=YYYY-MM-DD reaches to the end of that day.
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (date.isValid())
        return QDateTime(end_of_day ? date.addDays(1) : date, QTime(0, 0));
    // Anything else must parse as an ISO date and time; text that parses neither way gives nothing
    // and the caller reports it.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid())
        return time;
    return std::nullopt;
}

} // namespace

JournalRequest journal_request(const RemoteParams &params, bool csv)
{
    JournalRequest request;
    JournalQuery &q = request.query;
    q.machine = params.text("machine");
    q.file = params.text("file");
    q.kind = params.text("kind");
    q.result = params.text("result");
    // Each failing check overwrites problem, so when several parameters are wrong only the last
    // one's message is returned; any non-empty problem refuses the request.
    if (!q.kind.isEmpty() && !transfer_kind_from_name(q.kind))
        request.problem = QStringLiteral("kind must be one of send, receive, get, save, log, list, "
                                         "compare, binary, mazatrol, direct");
    if (!q.result.isEmpty() && !transfer_result_from_name(q.result))
        request.problem = QStringLiteral("result must be one of done, cancelled, line lost, "
                                         "refused, not found, save failed");
    for (const auto &[name, end_of_day, target] :
         {std::tuple{"since", false, &q.since}, std::tuple{"until", true, &q.until}}) {
        const QString text = params.text(name);
        if (text.isEmpty())
            continue;
        const std::optional<QDateTime> time = parse_time(text, end_of_day);
        if (time)
            *target = *time;
        else
            request.problem = QStringLiteral("%1 must be an ISO 8601 date or date and time, "
                                             "such as 2026-03-02 or 2026-03-02T14:30")
                                  .arg(QLatin1String(name));
    }
    // An explicit limit above kMaxJournalLimit is cut down to it rather than refused; 0, a
    // negative number or text that is no number is refused.
    q.limit = csv ? kMaxJournalLimit : kJournalApiDefaultLimit;
    const QString limit = params.text("limit");
    if (!limit.isEmpty()) {
        bool ok = false;
        const int n = limit.toInt(&ok);
        if (ok && n > 0)
            q.limit = std::min(n, kMaxJournalLimit);
        else
            request.problem = QStringLiteral("limit must be a number above 0");
    }
    const QString before = params.text("before");
    if (!before.isEmpty()) {
        bool ok = false;
        q.before_id = before.toLongLong(&ok);
        if (!ok || q.before_id <= 0)
            request.problem = QStringLiteral("before must be a row id");
    }
    return request;
}

bool read_journal(const QString &path, const JournalQuery &query, const AllowedFolders &allowed,
                  std::vector<JournalRow> *rows, bool *more, QString *error)
{
    rows->clear();
    *more = false;
    // One more row than asked for tells whether there are more.
    JournalQuery page = query;
    // With limit 100 the page asks for 101; if 101 come back the last is cut and more is set. The
    // cap keeps that extra row even when limit is already the maximum.
    page.limit = std::min(query.limit + 1, kMaxJournalLimit + 1);
    if (!allowed.restricted()) {
        if (!query_journal(path, page, rows, error))
            return false;
        if (int(rows->size()) > query.limit) {
            rows->resize(std::size_t(query.limit));
            *more = true;
        }
        return true;
    }
    // Rows about files outside the allowed folders are left out: page on
    // until there are enough of the others or no more rows.
    std::vector<JournalRow> found;
    // Each pass fetches the page older than the last one's final row, keeps rows with no file or
    // an allowed file, and stops once a kept row would go past limit, which sets more.
    for (;;) {
        if (!query_journal(path, page, &found, error))
            return false;
        for (JournalRow &row : found) {
            if (!row.record.file.isEmpty() && !allowed.allows(row.record.file))
                continue;
            if (int(rows->size()) == query.limit) {
                *more = true;
                return true;
            }
            rows->push_back(std::move(row));
        }
        // A page shorter than asked for is the journal's end; this also returns before back() of
        // an empty page would be read.
        if (int(found.size()) < page.limit)
            return true;
        page.before_id = found.back().id;
    }
}

} // namespace dnc
