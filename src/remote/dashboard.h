// The live dashboard on the web remote's port: the machines' page (GET
// /dashboard) that shows every machine, kept up to date by asking GET
// /api/machines once a second over its kept-alive connection, and the
// journal's search page (GET /journal). A machine whose port is not open is
// marked as in trouble whatever its mode; tapping a machine shows its notes
// with their times (GET /api/notes). The pages, their script and styles are
// web files in src/remote/web/, compiled in as a Qt resource (nothing is
// fetched from elsewhere: the shop's network often has no internet); they
// fit a phone's screen.
#pragma once

#include "remote/remote_host.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace dnc
{

// The colour of a machine's status note, as the window shows it: green for
// binary, purple for Mazatrol, blue with auto-serve, red otherwise.
QString status_colour_html(const QString &colour_name);

// One of the dashboard's web files by its address ("/dashboard",
// "/dashboard.js", ...); nothing for any other address.
struct WebFile {
    QByteArray content;
    const char *type; // the Content-Type
};
std::optional<WebFile> dashboard_file(const std::string &path);

// Every machine of the snapshot as JSON: {"machines":[{"name", "port",
// "device", "portOpen", "trouble" (why the port is not open, or null),
// "status", "colour", "file", "progress" (-1: none),
// "line" and "lines" (the line a running send has reached and its
// program's lines, null when no send runs),
// "sending", "autoServe", "lastTransfer" (ISO 8601 local time with its
// offset, or null)}], "serverTime"}.
QByteArray machines_json(const RemoteSnapshot &snapshot);

// The notes the snapshot carries (GET /api/notes?machine=<n>, n as the
// machine's place in /api/machines): {"machine": name, "notes":
// [{"time", "text", "repeats"}]}, the newest first.
QByteArray notes_json(const RemoteSnapshot &snapshot);

} // namespace dnc
