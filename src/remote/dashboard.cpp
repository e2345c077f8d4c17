#include "remote/dashboard.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dnc
{

namespace
{

QJsonValue time_value(const QDateTime &time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// The page. Script and styles live in it: the page must work on a shop
// network without internet, and one file is one request.
const char kPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Machines - Norvex Server</title>
<style>
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font-family: system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
       background: #eef0f3; color: #1d232b; }
header { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; align-items: baseline;
         gap: .25rem 1rem; padding: .7rem 1rem; background: #26313d; color: #fff; }
header h1 { margin: 0; font-size: 1.2rem; font-weight: 600; }
#state { font-size: .9rem; color: #c9d3dd; }
#state.lost { color: #ffb4a8; font-weight: 600; }
main { display: grid; gap: .8rem; padding: .8rem; grid-template-columns: repeat(auto-fill, minmax(19rem, 1fr)); }
.machine { background: #fff; border-radius: .5rem; padding: .8rem .9rem; border-left: .45rem solid #888;
           box-shadow: 0 1px 2px rgba(0,0,0,.12); min-width: 0; cursor: pointer; }
.machine:focus-visible { outline: 3px solid #2f7de1; outline-offset: 2px; }
.machine.trouble { background: #ffecc8; border-left-color: #a83c00; box-shadow: 0 0 0 2px #e06c00; }
.name { display: flex; justify-content: space-between; align-items: baseline; gap: .5rem; }
.name h2 { margin: 0; font-size: 1.25rem; overflow-wrap: anywhere; }
.port { font-size: .85rem; white-space: nowrap; padding: .1rem .45rem; border-radius: 1rem; background: #e3e7ec; }
.port.open { background: #d8f0dc; color: #145c22; }
.port.closed { background: #f6dcd8; color: #8a1f11; }
.device { font-size: .8rem; color: #5b6673; margin: .15rem 0 .5rem; overflow-wrap: anywhere; }
.status { font-size: 1.15rem; font-weight: 600; margin: .2rem 0 .5rem; overflow-wrap: anywhere; }
.status.trouble { color: #a83c00; }
.sign { display: inline-block; width: 1.3rem; height: 1.15rem; margin-right: .35rem; vertical-align: -.1rem;
        background: #e06c00; color: #fff; clip-path: polygon(50% 0, 100% 100%, 0 100%);
        font-size: .8rem; font-weight: 700; text-align: center; line-height: 1.35rem; }
.row { display: flex; gap: .5rem; font-size: .95rem; margin: .25rem 0; min-width: 0; }
.row .label { color: #5b6673; flex: 0 0 7.5rem; white-space: nowrap; }
.row .value { overflow-wrap: anywhere; min-width: 0; }
.bar { height: .9rem; background: #e3e7ec; border-radius: .45rem; overflow: hidden; margin: .5rem 0 .2rem; }
.bar > div { height: 100%; background: #2f7de1; width: 0; transition: width .4s; }
.percent { font-size: .85rem; color: #3d4753; display: flex; justify-content: space-between; }
form { max-width: 24rem; margin: 3rem auto; background: #fff; padding: 1.2rem; border-radius: .5rem;
       box-shadow: 0 1px 2px rgba(0,0,0,.12); }
form label { display: block; margin-bottom: .5rem; font-weight: 600; }
form input { width: 100%; font-size: 1.1rem; padding: .5rem; margin-bottom: .8rem; }
form button { font-size: 1.05rem; padding: .5rem 1.2rem; }
.empty { padding: 2rem 1rem; text-align: center; color: #5b6673; }
#view { position: fixed; inset: 0; z-index: 2; background: rgba(20,26,33,.45); display: flex;
        justify-content: center; align-items: flex-start; padding: 1rem .5rem; }
#view[hidden] { display: none; }
#view .panel { background: #fff; border-radius: .5rem; width: 100%; max-width: 46rem; max-height: 100%;
               display: flex; flex-direction: column; box-shadow: 0 4px 18px rgba(0,0,0,.3); }
#view .head { display: flex; justify-content: space-between; align-items: center; gap: 1rem;
              padding: .7rem .9rem; border-bottom: 1px solid #e3e7ec; }
#view h2 { margin: 0; font-size: 1.2rem; }
#view button { font-size: 1rem; padding: .35rem .9rem; }
#notes { list-style: none; margin: 0; padding: .3rem .9rem .9rem; overflow-y: auto; user-select: text; }
#notes li { display: flex; gap: .8rem; padding: .3rem 0; border-bottom: 1px solid #eef0f3; font-size: .95rem; }
#notes time { flex: 0 0 auto; color: #5b6673; font-variant-numeric: tabular-nums; }
#notes .repeats { color: #5b6673; }
</style>
</head>
<body>
<header><h1>Norvex Server &mdash; Machines</h1><span id="state">Connecting&hellip;</span></header>
<form id="ask" hidden>
  <label for="token">This server asks for its access token</label>
  <input id="token" type="password" autocomplete="current-password">
  <button type="submit">Show machines</button>
</form>
<main id="machines"></main>
<div id="view" hidden>
  <section class="panel" role="dialog" aria-labelledby="viewName">
    <div class="head"><h2 id="viewName"></h2><button type="button" id="viewClose">Close</button></div>
    <ol id="notes"></ol>
  </section>
</div>
<script>
"use strict";
const key = "dnc-dashboard-token";
const list = document.getElementById("machines");
const state = document.getElementById("state");
const ask = document.getElementById("ask");
const view = document.getElementById("view");
const notesList = document.getElementById("notes");
let timer = null;
let viewed = -1;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function row(label, value, title) {
  const r = el("div", "row");
  r.append(el("span", "label", label));
  const v = el("span", "value", value);
  if (title) v.title = title;
  r.append(v);
  return r;
}
function baseName(path) {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
function when(iso) {
  if (!iso) return "none yet";
  const t = new Date(iso);
  const now = new Date();
  const time = t.toLocaleTimeString([], {hour: "2-digit", minute: "2-digit", second: "2-digit"});
  if (t.toDateString() === now.toDateString()) return "today " + time;
  return t.toLocaleDateString() + " " + time;
}
function card(m, index) {
  // The stripe says the mode; trouble (the port is not open) has a colour
  // and a sign of its own, whatever the mode.
  const c = el("section", m.trouble ? "machine trouble" : "machine");
  if (!m.trouble) c.style.borderLeftColor = m.colour;
  c.tabIndex = 0;
  c.setAttribute("role", "button");
  c.title = "Show the notes of " + m.name;
  c.addEventListener("click", () => openNotes(index));
  c.addEventListener("keydown", (e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); openNotes(index); } });
  const head = el("div", "name");
  head.append(el("h2", "", m.name));
  head.append(el("span", "port " + (m.portOpen ? "open" : "closed"),
                 m.port + (m.portOpen ? " open" : " closed")));
  c.append(head);
  c.append(el("div", "device", m.device + (m.autoServe ? " \u00b7 auto-serve" : "")));
  if (m.trouble) {
    const trouble = el("div", "status trouble");
    trouble.append(el("span", "sign", "!"));
    trouble.append(document.createTextNode(m.trouble));
    c.append(trouble);
    if (m.status && m.status !== m.trouble) c.append(row("Last note", m.status));
  } else {
    c.append(el("div", "status", m.status || "\u2014"));
  }
  c.append(row("File", m.file ? baseName(m.file) : "none", m.file));
  if (m.progress >= 0) {
    const bar = el("div", "bar");
    const fill = el("div");
    fill.style.width = Math.min(100, m.progress) + "%";
    bar.append(fill);
    c.append(bar);
    const percent = el("div", "percent");
    percent.append(el("span", "activity", m.sending ? "Sending" : ""));
    percent.append(el("span", "amount", m.progress + " %"));
    c.append(percent);
  }
  if (m.line) c.append(row("Line", m.line.toLocaleString() + " of " + m.lines.toLocaleString()));
  c.append(row("Last transfer", when(m.lastTransfer)));
  return c;
}
function noteTime(iso) {
  const t = new Date(iso);
  const time = t.toLocaleTimeString([], {hour: "2-digit", minute: "2-digit", second: "2-digit"});
  return t.toDateString() === new Date().toDateString() ? time : t.toLocaleDateString() + " " + time;
}
function showNotes(data) {
  document.getElementById("viewName").textContent = "Notes \u2014 " + data.machine;
  notesList.replaceChildren(...data.notes.map((n) => {
    const item = el("li");
    const time = el("time", "", noteTime(n.time));
    time.dateTime = n.time;
    item.append(time);
    const text = el("span", "", n.text);
    if (n.repeats) text.append(el("span", "repeats", n.repeats === 1 ? "  (once more)" : "  (" + n.repeats + " more times)"));
    item.append(text);
    return item;
  }));
  if (!data.notes.length) notesList.append(el("li", "empty", "No notes yet."));
}
async function updateNotes(headers) {
  if (viewed < 0) return;
  const reply = await fetch("/api/notes?machine=" + viewed, {headers, cache: "no-store"});
  if (reply.ok && viewed >= 0) showNotes(await reply.json());
}
function openNotes(index) {
  viewed = index;
  // The address names the view: it can be bookmarked or sent on.
  history.replaceState(null, "", "#notes-" + index);
  view.hidden = false;
  document.getElementById("viewName").textContent = "Notes";
  notesList.replaceChildren();
  updateNotes(authHeaders()).catch(() => {});
}
function closeNotes() {
  viewed = -1;
  view.hidden = true;
  history.replaceState(null, "", location.pathname);
}
document.getElementById("viewClose").addEventListener("click", closeNotes);
view.addEventListener("click", (e) => { if (e.target === view) closeNotes(); });
document.addEventListener("keydown", (e) => { if (e.key === "Escape") closeNotes(); });
function show(data) {
  list.replaceChildren(...data.machines.map(card));
  if (!data.machines.length) list.append(el("div", "empty", "No machines are set up."));
  state.className = "";
  state.textContent = "Live \u00b7 " + new Date().toLocaleTimeString();
}
function askForToken() {
  clearTimeout(timer);
  list.replaceChildren();
  ask.hidden = false;
  state.textContent = "Access token needed";
  document.getElementById("token").focus();
}
function authHeaders() {
  const headers = {};
  const token = localStorage.getItem(key);
  if (token) headers["Authorization"] = "Bearer " + token;
  return headers;
}
async function update() {
  const headers = authHeaders();
  try {
    const reply = await fetch("/api/machines", {headers, cache: "no-store"});
    if (reply.status === 403) { localStorage.removeItem(key); askForToken(); return; }
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    show(await reply.json());
    await updateNotes(headers);
  } catch (e) {
    state.className = "lost";
    state.textContent = "No answer from the server \u2014 retrying";
  }
  timer = setTimeout(update, 1000);
}
ask.addEventListener("submit", (e) => {
  e.preventDefault();
  localStorage.setItem(key, document.getElementById("token").value.trim());
  ask.hidden = true;
  state.textContent = "Connecting\u2026";
  update();
});
const asked = /^#notes-(\d+)$/.exec(location.hash);
if (asked) openNotes(Number(asked[1]));
update();
</script>
</body>
</html>
)html";

} // namespace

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

QByteArray dashboard_page()
{
    return QByteArray(kPage, sizeof kPage - 1);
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
    const qsizetype name_index =
        snapshot.multi_machine ? qsizetype(snapshot.notes_record) : qsizetype(snapshot.selected_machine);
    QJsonObject root;
    root.insert(QStringLiteral("machine"), snapshot.machine_names.value(name_index));
    root.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace dnc
