// The machines page: every machine's state, asked for once a second, its
// last transfers from the journal and the last program changes every few
// seconds. A machine whose port is not open is marked as in trouble
// whatever its mode; tapping a machine shows its notes with their times.
// With several servers on one message bus (MqttDashboard=1) the page shows
// every server's machines, grouped by server.
"use strict";

const list = document.getElementById("machines");
const state = document.getElementById("state");
const ask = document.getElementById("ask");
const changes = document.getElementById("changes");
const changeList = document.getElementById("change-list");
const view = document.getElementById("view");
const notesList = document.getElementById("notes");
let timer = null;
let viewed = -1;
let lastTransfers = {};
let slowCount = 0;

function row(label, value, title) {
  const r = el("div", "row");
  r.append(el("span", "label", label));
  const v = el("span", "value", value);
  if (title) v.title = title;
  r.append(v);
  return r;
}

function transfersList(rows) {
  const ul = el("ul", "transfers");
  for (const t of rows.slice(0, 3)) {
    const li = el("li");
    li.append(el("span", "t-when", when(t.end)));
    const what = el("span", "t-what", t.kind + (t.file ? " " + baseName(t.file) : ""));
    what.title = t.file;
    li.append(what);
    li.append(el("span", "t-result " + resultClass(t.result), t.resultText));
    ul.append(li);
  }
  return ul;
}

// A machine from this server (/api/machines, `index` its place there) or
// from the message bus (/api/servers, no index): the same card.
function card(m, index) {
  // The stripe says the mode; trouble (the port is not open) has a colour
  // and a sign of its own, whatever the mode.
  const c = el("section", m.trouble ? "machine trouble" : "machine");
  if (!m.trouble) c.style.borderLeftColor = m.colour || "#888";
  if (index !== undefined) {
    c.classList.add("opens");
    c.tabIndex = 0;
    c.setAttribute("role", "button");
    c.title = "Show the notes of " + m.name;
    c.addEventListener("click", () => openNotes(index));
    c.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); openNotes(index); }
    });
  }
  const head = el("div", "name");
  head.append(el("h2", "", m.name));
  head.append(el("span", "port " + (m.portOpen ? "open" : "closed"),
                 m.port + (m.portOpen ? " open" : " closed")));
  c.append(head);
  if (m.device !== undefined)
    c.append(el("div", "device", m.device + (m.autoServe ? " \u00b7 auto-serve" : "")));
  else if (m.autoServe)
    c.append(el("div", "device", "auto-serve"));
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
  if (m.transfers && m.transfers.length) c.append(transfersList(m.transfers));
  return c;
}

function showMachines(data) {
  list.className = "grid";
  list.replaceChildren(...data.machines.map((m, index) =>
    card(Object.assign({}, m, {transfers: lastTransfers[m.name] || []}), index)));
  if (!data.machines.length) list.append(el("div", "empty", "No machines are set up."));
}

// MQTT status objects of every server, as cards grouped by server.
function showServers(data) {
  list.className = "";
  const sections = data.servers.map((s) => {
    const section = el("section", "server");
    const h = el("h2", "", s.server + (s.self ? " (this server)" : ""));
    h.append(el("span", s.online ? "online" : "offline", s.online ? "online" : "offline"));
    section.append(h);
    const grid = el("div", "grid");
    for (const m of s.machines) {
      const last = m.lastTransfer;
      grid.append(card({
        name: m.machine, port: m.port, portOpen: m.portOpen, status: m.status, file: m.file,
        progress: m.progress, sending: m.sending, autoServe: m.autoServe,
        lastTransfer: last ? last.end : null, transfers: last ? [last] : [],
      }));
    }
    if (!s.machines.length) grid.append(el("div", "empty", "No machines reported."));
    section.append(grid);
    return section;
  });
  list.replaceChildren(...sections);
  if (!sections.length) list.append(el("div", "empty", "No server has reported yet."));
}

function showChanges(data) {
  changes.hidden = !data || !data.changes.length;
  if (changes.hidden) return;
  changeList.replaceChildren(...data.changes.slice(0, 10).map((c) => {
    const li = el("li");
    const file = el("span", "c-file", baseName(c.file));
    file.title = c.file;
    li.append(file);
    li.append(el("span", "c-meta", c.author + " \u00b7 " + when(c.when) + " \u00b7 " +
                                   c.commit.slice(0, 10)));
    li.append(el("span", "c-meta", c.message));
    return li;
  }));
}

// ---- a machine's notes, over the page ----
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
    if (n.repeats)
      text.append(el("span", "repeats", n.repeats === 1 ? "  (once more)" : "  (" + n.repeats + " more times)"));
    item.append(text);
    return item;
  }));
  if (!data.notes.length) notesList.append(el("li", "empty", "No notes yet."));
}

async function updateNotes() {
  if (viewed < 0) return;
  const data = await getJson("/api/notes?machine=" + viewed);
  if (data && viewed >= 0) showNotes(data);
}

function openNotes(index) {
  viewed = index;
  // The address names the view: it can be bookmarked or sent on.
  history.replaceState(null, "", "#notes-" + index);
  view.hidden = false;
  document.getElementById("viewName").textContent = "Notes";
  notesList.replaceChildren();
  updateNotes().catch(() => {});
}

function closeNotes() {
  viewed = -1;
  view.hidden = true;
  history.replaceState(null, "", location.pathname);
}

document.getElementById("viewClose").addEventListener("click", closeNotes);
view.addEventListener("click", (e) => { if (e.target === view) closeNotes(); });
document.addEventListener("keydown", (e) => { if (e.key === "Escape") closeNotes(); });

function askForToken() {
  clearTimeout(timer);
  list.replaceChildren();
  ask.hidden = false;
  state.textContent = "Access token needed";
  document.getElementById("token").focus();
}

async function update() {
  try {
    // The slower parts every fifth second: the journal and the history.
    if (slowCount++ % 5 === 0) {
      const last = await getJson("/api/journal/last");
      lastTransfers = last ? last.machines : {};
      showChanges(await getJson("/api/changes"));
    }
    const servers = await getJson("/api/servers");
    if (servers) showServers(servers);
    else showMachines(await getJson("/api/machines"));
    await updateNotes();
    state.className = "";
    state.textContent = "Live \u00b7 " + new Date().toLocaleTimeString();
  } catch (e) {
    if (e instanceof TokenNeeded) { askForToken(); return; }
    state.className = "lost";
    state.textContent = "No answer from the server \u2014 retrying";
  }
  timer = setTimeout(update, 1000);
}

setUpTokenForm(ask, () => {
  state.textContent = "Connecting\u2026";
  slowCount = 0;
  update();
});
const asked = /^#notes-(\d+)$/.exec(location.hash);
if (asked) openNotes(Number(asked[1]));
update();
