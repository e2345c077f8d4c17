/*
 * Turns a RemoteSnapshot into the JSON the dashboard pages ask for, and serves the pages' files
 * from the compiled-in Qt resources by their web address. machines_json() and notes_json() pick a
 * machine's name from the snapshot's name list in the same way, and both write times through
 * time_value(), so every time leaves as ISO 8601 text with its UTC offset, or as null.
 */
#include "remote/dashboard.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dnc
{

namespace
{

// An invalid time, such as that of a machine that has made no transfer yet, becomes JSON null
// rather than an empty string.
QJsonValue time_value(const QDateTime &time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    // Recasting the time as a fixed offset from UTC, with the offset it already has, keeps the
    // same instant but makes the ISO text end in that offset, such as +01:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

// Any name other than the three tested, the engine's "normal" among them, falls through to the
// last colour.
QString status_colour_html(const QString &colour_name)
{
    if (colour_name == QStringLiteral("binary"))
        return QStringLiteral("#0DA60D");
    if (colour_name == QStringLiteral("mazatrol"))
        return QStringLiteral("#800094");
    if (colour_name == QStringLiteral("autoserve"))
        return QStringLiteral("#0000FF");
    return QStringLiteral("#FF0000");
}

std::optional<WebFile> dashboard_file(const std::string &path)
{
    // The address and the resource of each file: the pages under their
    // names without ".html", the script and styles as they are.
    static const struct {
        const char *path;
        const char *resource;
        const char *type;
    } files[] = {
        {"/dashboard", ":/dashboard/dashboard.html", "text/html; charset=utf-8"},
        {"/journal", ":/dashboard/journal.html", "text/html; charset=utf-8"},
        {"/dashboard.css", ":/dashboard/dashboard.css", "text/css; charset=utf-8"},
        {"/common.js", ":/dashboard/common.js", "text/javascript; charset=utf-8"},
        {"/dashboard.js", ":/dashboard/dashboard.js", "text/javascript; charset=utf-8"},
        {"/journal.js", ":/dashboard/journal.js", "text/javascript; charset=utf-8"},
    };
    // A linear search over the six entries; an address that matches none, or whose resource cannot
    // be opened, gives nothing.
    for (const auto &file : files) {
        if (path != file.path)
            continue;
        QFile resource(QString::fromLatin1(file.resource));
        if (!resource.open(QIODevice::ReadOnly))
            return std::nullopt;
        return WebFile{resource.readAll(), file.type};
    }
    return std::nullopt;
}

QByteArray machines_json(const RemoteSnapshot &snapshot)
{
    QJsonArray machines;
    for (size_t i = 0; i < snapshot.records.size(); ++i) {
        const RemoteMachineView &m = snapshot.records[i];
        // Single-machine mode: the one record serves the selected machine.
        const qsizetype name_index =
            snapshot.multi_machine ? qsizetype(i) : qsizetype(snapshot.selected_machine);
        QJsonObject o;
        // QStringList::value() gives an empty name, rather than failing, when the index lies
        // outside the list.
        o.insert(QStringLiteral("name"), snapshot.machine_names.value(name_index));
        o.insert(QStringLiteral("port"), m.port_name);
        o.insert(QStringLiteral("device"), m.port_device);
        o.insert(QStringLiteral("portOpen"), m.port_open);
        o.insert(QStringLiteral("trouble"),
                 m.trouble.isEmpty() ? QJsonValue() : QJsonValue(m.trouble));
        o.insert(QStringLiteral("status"), m.status_text);
        o.insert(QStringLiteral("colour"), status_colour_html(m.status_colour));
        o.insert(QStringLiteral("file"), m.nc_filename);
        o.insert(QStringLiteral("progress"), m.progress);
        o.insert(QStringLiteral("line"), m.line > 0 ? QJsonValue(m.line) : QJsonValue());
        o.insert(QStringLiteral("lines"), m.lines > 0 ? QJsonValue(m.lines) : QJsonValue());
        o.insert(QStringLiteral("sending"), m.sending);
        o.insert(QStringLiteral("autoServe"), m.auto_serve);
        o.insert(QStringLiteral("lastTransfer"), time_value(m.last_transfer));
        machines.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("machines"), machines);
    // serverTime is read from the clock as the JSON is built, not taken from the snapshot.
    root.insert(QStringLiteral("serverTime"), time_value(QDateTime::currentDateTime()));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray notes_json(const RemoteSnapshot &snapshot)
{
    QJsonArray notes;
    for (const RemoteNote &note : snapshot.notes) {
        QJsonObject o;
        o.insert(QStringLiteral("time"), time_value(note.time));
        o.insert(QStringLiteral("text"), note.text);
        o.insert(QStringLiteral("repeats"), note.repeats);
        notes.append(o);
    }
    // In multi-machine mode the notes belong to the record notes_record names; in single-machine
    // mode the one record is the selected machine, so the name comes from selected_machine.
    const qsizetype name_index =
        snapshot.multi_machine ? qsizetype(snapshot.notes_record) : qsizetype(snapshot.selected_machine);
    QJsonObject root;
    root.insert(QStringLiteral("machine"), snapshot.machine_names.value(name_index));
    root.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace dnc
