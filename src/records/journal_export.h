// The journal's rows as other programs read them: JSON for the web remote
// and the dashboard, CSV for a spreadsheet (the window's "Save as CSV" and
// /api/journal.csv). Times are ISO 8601 in local time with the offset from
// UTC ("2026-03-02T08:00:05.120+01:00").
#pragma once

#include "records/journal.h"

#include <QByteArray>
#include <QJsonObject>
#include <vector>

namespace dnc
{

// One row: {"id", "start", "end", "machine", "kind", "file", "bytes",
// "lines", "sha256", "result", "detail", "resultText", "origin", "client",
// "commit"}.
QJsonObject journal_row_json(const JournalRow &row);
QJsonObject transfer_record_json(const TransferRecord &record);

// {"rows": [...], "more": true when older rows match too}
QByteArray journal_json(const std::vector<JournalRow> &rows, bool more);

// A header line and one line per row, the columns of the JSON form, CRLF
// line ends, fields quoted where they must be. A field that a spreadsheet
// would take for a formula (it starts with "=", "+", "-", "@") gets a "'"
// in front, so that a file name a control sent cannot run anything.
QByteArray journal_csv(const std::vector<JournalRow> &rows);

// The time as the exports write it.
QString journal_time_text(const QDateTime &time);

} // namespace dnc
