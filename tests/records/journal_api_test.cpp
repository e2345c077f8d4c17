// The journal as the web remote offers it: the parameters a client sends,
// the rows it may see with allowed folders, and the CSV a spreadsheet opens.
#include "records/journal_export.h"
#include "remote/journal_api.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// Builds RemoteParams from name and value pairs, added in the order given.
RemoteParams params(std::initializer_list<std::pair<const char *, const char *>> list)
{
    RemoteParams p;
    for (const auto &[name, value] : list)
        p.add(name, value);
    return p;
}

TEST(JournalApi, ParametersBecomeTheQueryOrAreRefusedWithAReason)
{
    const JournalRequest full = journal_request(params({{"machine", "Mill 1"},
                                                        {"file", "O1*"},
                                                        {"kind", "get"},
                                                        {"result", "line lost"},
                                                        {"since", "2026-03-02"},
                                                        {"until", "2026-03-03T14:30"},
                                                        {"limit", "7"},
                                                        {"before", "42"}}),
                                                false);
    EXPECT_TRUE(full.problem.isEmpty()) << full.problem.toStdString();
    EXPECT_EQ(full.query.machine, "Mill 1");
    EXPECT_EQ(full.query.file, "O1*");
    EXPECT_EQ(full.query.kind, "get");
    EXPECT_EQ(full.query.result, "line lost");
    // A date alone as "since" means midnight at the start of that day, and "until" also accepts a
    // time without seconds.
    EXPECT_EQ(full.query.since, QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
    EXPECT_EQ(full.query.until, QDateTime(QDate(2026, 3, 3), QTime(14, 30)));
    EXPECT_EQ(full.query.limit, 7);
    EXPECT_EQ(full.query.before_id, 42);

    // A date alone as "until" takes in the whole of that day.
    EXPECT_EQ(journal_request(params({{"until", "2026-03-02"}}), false).query.until,
              QDateTime(QDate(2026, 3, 3), QTime(0, 0)));
    // With no limit given, the second argument chooses the default: kJournalApiDefaultLimit when
    // false, kMaxJournalLimit when true. A limit above the maximum is held at kMaxJournalLimit
    // rather than refused, while 0 is refused.
    EXPECT_EQ(journal_request(params({}), false).query.limit, kJournalApiDefaultLimit);
    EXPECT_EQ(journal_request(params({}), true).query.limit, kMaxJournalLimit);
    EXPECT_EQ(journal_request(params({{"limit", "999999999"}}), false).query.limit,
              kMaxJournalLimit);

    struct Refused {
        const char *name;
        const char *value;
        const char *says;
    };
    for (const Refused &r :
         {Refused{"since", "yesterday", "since must be an ISO 8601 date"},
          Refused{"until", "2026-13-40", "until must be"},
          Refused{"kind", "punch", "kind must be one of"},
          Refused{"result", "ok", "result must be one of"}, Refused{"limit", "0", "limit must be"},
          Refused{"before", "x", "before must be"}}) {
        const JournalRequest request = journal_request(params({{r.name, r.value}}), false);
        // Each refusal text starts with the name of the parameter at fault, as the prefixes here
        // check.
        EXPECT_TRUE(request.problem.startsWith(r.says))
            << r.name << ": " << request.problem.toStdString();
    }
}

TEST(JournalApi, RowsAboutFilesOutsideTheAllowedFoldersAreLeftOut)
{
    QTemporaryDir dir;
    const QString allowed_folder = dir.path() + "/nc/";
    QDir().mkpath(allowed_folder);
    QDir().mkpath(dir.path() + "/private");
    Journal journal(dir.filePath("journal.db"));
    QString error;
    ASSERT_TRUE(journal.open(&error));
    std::vector<TransferRecord> records;
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    // Files where i is divisible by 5 (0, 5, 10, 15, 20, 25) lie in the allowed folder and the
    // rest in private; the last record, i = 29, then loses its file.
    for (int i = 0; i < 30; ++i) {
        TransferRecord r;
        r.start = start.addSecs(i);
        r.end = r.start;
        r.machine = "Mill";
        // Mostly files outside, so that the answer must page on.
        r.file = i % 5 == 0 ? allowed_folder + QString("P%1.NC").arg(i)
                            : dir.path() + QString("/private/S%1.NC").arg(i);
        records.push_back(r);
    }
    records.back().file.clear(); // a transfer without a file is shown
    ASSERT_TRUE(journal.append(records, &error));

    const AllowedFolders allowed({allowed_folder});
    JournalQuery query;
    query.limit = 4;
    std::vector<JournalRow> rows;
    bool more = false;
    ASSERT_TRUE(read_journal(journal.path(), query, allowed, &rows, &more, &error));
    QStringList files;
    for (const JournalRow &row : rows)
        files << QFileInfo(row.record.file).fileName();
    // Rows come newest first: the fileless i = 29, then 25, 20 and 15. `more` is true because P10,
    // P5 and P0 remain.
    EXPECT_EQ(files, (QStringList{"", "P25.NC", "P20.NC", "P15.NC"}));
    EXPECT_TRUE(more);

    query.limit = 10;
    ASSERT_TRUE(read_journal(journal.path(), query, allowed, &rows, &more, &error));
    // Ten rows are asked for but only seven pass the folder filter, so the reader went past the
    // filtered rows to the end of the journal and reports no more.
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_FALSE(more);
    // With no allowed folders nothing is filtered, so the first ten of thirty rows come back and
    // more remain.
    ASSERT_TRUE(read_journal(journal.path(), query, AllowedFolders(), &rows, &more, &error));
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_TRUE(more);
}

TEST(JournalExport, CsvQuotesWhatItMustAndDisarmsFormulas)
{
    JournalRow row;
    row.id = 7;
    row.record.start = QDateTime(QDate(2026, 3, 2), QTime(8, 0, 5, 120), QTimeZone(3600));
    row.record.end = row.record.start;
    row.record.machine = "Mill, \"big\"";
    row.record.kind = TransferKind::Save;
    row.record.file = "=HYPERLINK(\"x\")";
    row.record.result = TransferResult::SaveFailed;
    row.record.detail = "No space left on device";
    row.record.origin = {TransferOrigin::WebRemote, "10.0.0.5"};
    // Every row ends with CR LF, the last one too, so splitting leaves an empty third piece.
    const QStringList lines = QString::fromUtf8(journal_csv({row})).split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "id,start,end,machine,kind,file,bytes,lines,sha256,result,detail,origin,"
                        "client,commit");
    // Times keep their milliseconds and the +01:00 offset of the record's time zone. A field with
    // a comma or quote is quoted with inner quotes doubled, and a field starting with "=" also
    // gets an apostrophe in front. Empty bytes, lines, sha256 and commit appear as 0, 0 and empty
    // fields.
    EXPECT_EQ(lines[1], "7,2026-03-02T08:00:05.120+01:00,2026-03-02T08:00:05.120+01:00,"
                        "\"Mill, \"\"big\"\"\",save,\"'=HYPERLINK(\"\"x\"\")\",0,0,,save failed,"
                        "No space left on device,web remote,10.0.0.5,");
    EXPECT_EQ(lines[2], "");

    // The second argument of journal_json becomes the "more" flag, and resultText joins the
    // result's text and the detail with ": ".
    const QJsonObject json = QJsonDocument::fromJson(journal_json({row}, true)).object();
    EXPECT_TRUE(json["more"].toBool());
    const QJsonObject first = json["rows"].toArray().first().toObject();
    EXPECT_EQ(first["id"].toInt(), 7);
    EXPECT_EQ(first["file"].toString(), row.record.file) << "JSON keeps the text as it is";
    EXPECT_EQ(first["resultText"].toString(), "save failed: No space left on device");
    EXPECT_EQ(first["start"].toString(), "2026-03-02T08:00:05.120+01:00");
}

} // namespace
} // namespace dnc
