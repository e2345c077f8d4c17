// Reading the transfer journal when it is big: 1,000,000 rows (64
// machines, two years, 5,000 program names), then the queries the window's
// Journal page, the dashboard and /api/journal make, each timed as the
// median of five runs on a connection of its own (as each query opens one).
//
// Usage: bench_journal_query [rows]   (default 1000000)
// Target: every query answers in under 200 ms.
#include "records/journal.h"
#include "records/journal_export.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace dnc;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The row count has no lower bound here.
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir folder;
    const QString path = folder.filePath("journal.db");

    Journal journal(path);
    QString error;
    if (!journal.open(&error)) {
        std::printf("cannot open %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    // The fixed seed makes every run write the same rows.
    std::mt19937 random(42);
    const QDateTime now = QDateTime::currentDateTime();
    // Two years of 365 days is 63,072,000 seconds.
    const qint64 span_s = 2LL * 365 * 24 * 3600;
    // Get is listed three times, so about three rows in seven are gets.
    const TransferKind kinds[] = {TransferKind::Get, TransferKind::Get, TransferKind::Get,
                                  TransferKind::Save, TransferKind::Send, TransferKind::Receive,
                                  TransferKind::Log};
    QElapsedTimer filling;
    filling.start();
    constexpr int kBatch = 20000;
    std::vector<TransferRecord> batch;
    batch.reserve(kBatch);
    for (int n = 0; n < total; ++n) {
        TransferRecord r;
        // Oldest first, as they would have been written.
        r.start = now.addSecs(-span_s + span_s * n / total);
        // Each transfer lasts between 30 and 629 seconds.
        r.end = r.start.addSecs(30 + random() % 600);
        r.machine = QStringLiteral("Machine %1").arg(random() % 64 + 1);
        r.kind = kinds[random() % 7];
        // Names are zero-padded to four digits, so 42 becomes O0042.NC.
        r.file = QStringLiteral("/srv/nc/O%1.NC").arg(random() % 5000, 4, 10, QLatin1Char('0'));
        r.bytes = 1000 + random() % 200000;
        r.lines = r.bytes / 30;
        r.sha256 = QStringLiteral("%1").arg(random(), 64, 16, QLatin1Char('0'));
        // Out of 1000: 960 are done, 20 cancelled, 10 not found, 6 line lost and 4 save failed.
        const unsigned roll = random() % 1000;
        r.result = roll < 960   ? TransferResult::Done
                   : roll < 980 ? TransferResult::Cancelled
                   : roll < 990 ? TransferResult::NotFound
                   : roll < 996 ? TransferResult::LineLost
                                : TransferResult::SaveFailed;
        r.origin.kind = r.kind == TransferKind::Send ? TransferOrigin::WebRemote
                                                     : TransferOrigin::Request;
        batch.push_back(r);
        // Rows are written in batches of 20,000. The test on the last index flushes the final
        // partial batch.
        if (int(batch.size()) == kBatch || n == total - 1) {
            if (!journal.append(batch, &error)) {
                std::printf("cannot write: %s\n", qPrintable(error));
                return 1;
            }
            batch.clear();
        }
    }
    std::printf("%d rows written in %.1f s (%.0f rows/s)\n", total, filling.elapsed() / 1000.0,
                total / (filling.elapsed() / 1000.0));

    struct Query {
        const char *what;
        std::function<void(JournalQuery &)> set;
        bool csv = false;
    };
    // Two hundred days back lies well inside the two-year span, so the week holds rows.
    const QDateTime week_start = now.addDays(-200);
    const std::vector<Query> queries{
        {"newest 100 rows", [](JournalQuery &) {}},
        {"one machine, newest 100", [](JournalQuery &q) { q.machine = "Machine 17"; }},
        {"one file (name), newest 100", [](JournalQuery &q) { q.file = "O1234.NC"; }},
        {"a file pattern O12*", [](JournalQuery &q) { q.file = "O12*"; }},
        {"one machine, lost lines", [](JournalQuery &q) {
             q.machine = "Machine 3";
             q.result = "line lost";
         }},
        {"one week, every row", [week_start](JournalQuery &q) {
             q.since = week_start;
             q.until = week_start.addDays(7);
             // With the largest limit allowed, the query returns the whole week rather than a
             // default-sized page.
             q.limit = kMaxJournalLimit;
         }},
        {"the next page (before an id)", [](JournalQuery &q) { q.before_id = 500000; }},
        {"CSV of a machine's last 10,000", [](JournalQuery &q) {
             q.machine = "Machine 40";
             q.limit = 10000;
         },
         true},
    };
    bool all_met = true;
    for (const Query &query : queries) {
        // The query is set up once and reused unchanged for all five runs.
        JournalQuery q;
        query.set(q);
        std::vector<double> times;
        std::size_t found = 0;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            std::vector<JournalRow> rows;
            // query_journal is given the path rather than the open Journal, so each run opens a
            // connection of its own.
            if (!query_journal(path, q, &rows, &error)) {
                std::printf("%s: %s\n", query.what, qPrintable(error));
                return 1;
            }
            // The CSV text is discarded; only the time to build it is measured.
            if (query.csv)
                journal_csv(rows);
            // nsecsElapsed divided by 1e6 gives milliseconds with fractions.
            times.push_back(timer.nsecsElapsed() / 1e6);
            found = rows.size();
        }
        std::sort(times.begin(), times.end());
        // After sorting five times, index 2 is the median.
        const double median = times[2];
        all_met = all_met && median < 200;
        std::printf("%-34s %8.1f ms  (%zu rows; target: under 200 ms)\n", query.what, median,
                    found);
    }
    std::printf("%s\n", all_met ? "every query under 200 ms" : "SOME QUERIES TOOK 200 ms OR MORE");
    return all_met ? 0 : 1;
}
