// The transfer journal on the web remote: GET /api/journal (JSON) and
// /api/journal.csv, under the remote's access token. Parameters, all
// optional:
//   machine=  the machine's name          kind=    send, get, save, ...
//   file=     a file name or full path,   result=  done, cancelled, ...
//             "*" and "?" as wildcards    limit=   rows, newest first
//   since=, until=  an ISO 8601 date ("2026-03-02": from the start of that
//             day / to the end of it) or date and time
//   before=   a row id: the page of older rows
// With allowed folders a row about a file outside them is left out, as the
// remote shows nothing else of such files.
#pragma once

#include "config/lock_down.h"
#include "records/journal.h"
#include "remote/remote_request.h"

#include <QString>
#include <vector>

namespace dnc
{

// Rows a JSON answer gives unless asked for fewer or more, and at most.
inline constexpr int kJournalApiDefaultLimit = 100;

struct JournalRequest {
    JournalQuery query;
    QString problem; // why the parameters are refused (400); empty: fine
};

// The query the request's parameters ask for; `csv`: the export, whose
// default is every row (up to kMaxJournalLimit).
JournalRequest journal_request(const RemoteParams &params, bool csv);

// Runs the query on the journal at `path`, leaving out rows about files
// outside `allowed`, and says whether older rows match too.
bool read_journal(const QString &path, const JournalQuery &query, const AllowedFolders &allowed,
                  std::vector<JournalRow> *rows, bool *more, QString *error);

} // namespace dnc
