// The transfer journal while the machines work: 64 machines each send a
// program at 19200 baud (software XON/XOFF, the server paces the line) for
// about ten seconds, once without the records and once with them while
// 10,000 journal rows are written (other machines' transfers ending). The
// records must cost the sends little CPU and never hold a line: the longest
// time any machine's line stood still is shown for both runs.
//
// Usage: bench_journal_write [machines] [rows] [baud]   (default 64, 10000
// and 19200)
// Targets: the rows add under 5 % of one core; no line stands still longer
// with them than without (a stall would show as a gap of tens of ms).
#include "send_bench.h"

#include "records/journal.h"
#include "records/records.h"
#include "records/record_keeper.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

using namespace dnc;
using namespace dnc::bench;

namespace
{

struct Run {
    double wall = 0;
    double cpu = 0;
    double longest_gap_ms = 0;
    int exact = 0;
    std::size_t rows = 0;
};

Run send_all(int machines, int baud, int rows, bool with_records, const QString &folder)
{
    std::vector<std::unique_ptr<FastReader>> readers;
    QMap<int, QString> devices;
    for (int i = 0; i < machines; ++i) {
        readers.push_back(std::make_unique<FastReader>());
        devices.insert(i + 1, readers.back()->device());
    }
    BenchEngine bench(machines, baud, HandshakeXonXoff);
    bench.set_devices(devices);
    std::shared_ptr<Records> records;
    if (with_records) {
        RecordsOptions options;
        options.user_data_folder = folder;
        records = install_records(bench.engine(), options);
    }
    // About ten seconds of sending (baud / 10 characters a second, 32 a
    // line).
    const int lines = baud / 32;
    std::vector<QByteArray> expected;
    for (int i = 0; i < machines; ++i) {
        const QStringList program = numbered_program(lines, 30);
        expected.push_back(program_bytes(program));
        bench.set_program(i, program);
        bench.machine(i).record().send_char_or_line = 1;
    }

    // Transfers of other machines end while these send: their rows come
    // from threads of their own at an even pace.
    std::atomic<bool> sending{true};
    std::thread ending([&] {
        if (!records)
            return;
        const auto start = Clock::now();
        for (int n = 0; n < rows && sending; ++n) {
            TransferRecord r;
            r.start = QDateTime::currentDateTime();
            r.end = r.start;
            r.machine = QStringLiteral("Other %1").arg(n % 200);
            r.kind = TransferKind::Get;
            r.file = QStringLiteral("/nc/O%1.NC").arg(n % 5000, 4, 10, QLatin1Char('0'));
            r.bytes = 4096;
            r.lines = 120;
            r.sha256 = QStringLiteral("0123456789abcdef").repeated(4);
            r.origin.kind = TransferOrigin::Request;
            records->add(r);
            std::this_thread::sleep_until(start + std::chrono::microseconds(800 * (n + 1)));
        }
    });

    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    for (int i = 0; i < machines; ++i)
        frame_send(bench.machine(i));
    run_until(
        [&] {
            for (int i = 0; i < machines; ++i) {
                if (readers[std::size_t(i)]->bytes() < expected[std::size_t(i)].size() ||
                    !bench.finished(i))
                    return false;
            }
            return true;
        },
        120);
    Run run;
    run.wall = seconds_since(start);
    sending = false;
    ending.join();
    if (records)
        records->keeper().wait_idle(std::chrono::seconds(30));
    run.cpu = process_cpu_seconds() - cpu_before;
    for (int i = 0; i < machines; ++i) {
        FastReader &reader = *readers[std::size_t(i)];
        run.longest_gap_ms = std::max(run.longest_gap_ms, reader.longest_gap_ms());
        if (reader.bytes() == expected[std::size_t(i)].size() &&
            reader.hash() == fnv1a(expected[std::size_t(i)]))
            ++run.exact;
    }
    // The readers play the machines: their CPU is not the server's.
    for (auto &reader : readers)
        run.cpu -= reader->cpu_seconds();
    if (records) {
        std::vector<JournalRow> found;
        QString error;
        JournalQuery all;
        all.limit = kMaxJournalLimit;
        query_journal(records->journal_path(), all, &found, &error);
        run.rows = found.size();
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int machines = argc > 1 ? std::atoi(argv[1]) : 64;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int baud = argc > 3 ? std::atoi(argv[3]) : 19200;
    QTemporaryDir folder;

    std::printf("%d machines sending at %d baud for about 10 s\n", machines, baud);
    const Run plain = send_all(machines, baud, rows, false, folder.path());
    const Run recorded = send_all(machines, baud, rows, true, folder.path());
    const auto show = [&](const char *what, const Run &r) {
        std::printf("%-28s %.2f s, server CPU %.2f s (%.1f%% of one core), longest stand-still "
                    "%.1f ms, %d of %d programs byte-exact\n",
                    what, r.wall, r.cpu, 100.0 * r.cpu / r.wall, r.longest_gap_ms, r.exact,
                    machines);
    };
    show("sends alone:", plain);
    show("sends with the records:", recorded);
    std::printf("journal rows written: %zu (%d other transfers and the %d sends)\n",
                recorded.rows, rows, machines);
    const double added = 100.0 * (recorded.cpu / recorded.wall - plain.cpu / plain.wall);
    std::printf("CPU the records add: %.1f%% of one core (target: under 5%%)\n", added);
    std::printf("longest stand-still: %.1f ms with the records, %.1f ms without (target: no "
                "stall)\n",
                recorded.longest_gap_ms, plain.longest_gap_ms);
    return plain.exact == machines && recorded.exact == machines ? 0 : 1;
}
