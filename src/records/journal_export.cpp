/*
 * Turns journal rows into JSON and CSV. transfer_record_json maps each field of a record to a
 * named value, journal_row_json adds the row's id, and journal_json wraps the rows together with
 * the "more" flag as compact JSON. journal_csv writes the same columns in the same order, one
 * CRLF-ended line per row, and passes the free-text fields through csv_field. Both forms write
 * times through journal_time_text.
 */
#include "records/journal_export.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace dnc
{

namespace
{

QString csv_field(QString text)
{
    // A leading tab or carriage return is treated like a formula sign: "-5" becomes "'-5", and
    // "=SUM(A1)" becomes "'=SUM(A1)".
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // Quoting comes after the prefix, and quotes inside are doubled: a,b becomes "a,b" and say
    // "hi" becomes "say ""hi""".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    return text;
}

} // namespace

QString journal_time_text(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // Converting to a fixed offset equal to the time's own offset makes the ISO text end in that
    // offset; an invalid time gives an empty string.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject transfer_record_json(const TransferRecord &r)
{
    return QJsonObject{
        {QStringLiteral("start"), journal_time_text(r.start)},
        {QStringLiteral("end"), journal_time_text(r.end)},
        {QStringLiteral("machine"), r.machine},
        {QStringLiteral("kind"), transfer_kind_name(r.kind)},
        {QStringLiteral("file"), r.file},
        {QStringLiteral("bytes"), r.bytes},
        {QStringLiteral("lines"), r.lines},
        {QStringLiteral("sha256"), r.sha256},
        {QStringLiteral("result"), transfer_result_name(r.result)},
        {QStringLiteral("detail"), r.detail},
        {QStringLiteral("resultText"), transfer_result_text(r)},
        {QStringLiteral("origin"), transfer_origin_name(r.origin.kind)},
        {QStringLiteral("client"), r.origin.client},
        {QStringLiteral("commit"), r.commit},
    };
}

QJsonObject journal_row_json(const JournalRow &row)
{
    QJsonObject object = transfer_record_json(row.record);
    object.insert(QStringLiteral("id"), row.id);
    return object;
}

// Compact JSON has no line breaks or indentation.
QByteArray journal_json(const std::vector<JournalRow> &rows, bool more)
{
    QJsonArray array;
    for (const JournalRow &row : rows)
        array.append(journal_row_json(row));
    return QJsonDocument(
               QJsonObject{{QStringLiteral("rows"), array}, {QStringLiteral("more"), more}})
        .toJson(QJsonDocument::Compact);
}

QByteArray journal_csv(const std::vector<JournalRow> &rows)
{
    QString text = QStringLiteral("id,start,end,machine,kind,file,bytes,lines,sha256,result,"
                                  "detail,origin,client,commit\r\n");
    for (const JournalRow &row : rows) {
        const TransferRecord &r = row.record;
        const QStringList fields{QString::number(row.id),
                                 journal_time_text(r.start),
                                 journal_time_text(r.end),
                                 csv_field(r.machine),
                                 transfer_kind_name(r.kind),
                                 csv_field(r.file),
                                 QString::number(r.bytes),
                                 QString::number(r.lines),
                                 r.sha256,
                                 transfer_result_name(r.result),
                                 csv_field(r.detail),
                                 transfer_origin_name(r.origin.kind),
                                 csv_field(r.origin.client),
                                 r.commit};
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

} // namespace dnc
