// The journal's search page: the filters become /api/journal's parameters,
// the rows come newest first, a page at a time; "CSV" downloads every row
// the filters find.
"use strict";

const search = document.getElementById("search");
const rowsBody = document.getElementById("rows");
const more = document.getElementById("more");
const state = document.getElementById("state");
const ask = document.getElementById("ask");
const csv = document.getElementById("csv");
let lastId = 0;

function filters() {
  const params = new URLSearchParams();
  for (const [name, value] of new FormData(search)) {
    if (value) params.set(name, value);
  }
  return params;
}

function origin(r) {
  if (r.origin === "request") return "the control";
  return r.client ? r.origin + " " + r.client : r.origin;
}

function tableRow(r) {
  const tr = el("tr");
  const cell = (text, cls, title) => {
    const td = el("td", cls || "", text);
    if (title) td.title = title;
    tr.append(td);
  };
  cell(when(r.start), "", r.start);
  cell(r.machine);
  cell(r.kind);
  cell(r.file ? baseName(r.file) : "", "file", r.file);
  cell(String(r.lines), "num");
  cell(String(r.bytes), "num");
  cell(r.resultText, resultClass(r.result));
  cell(origin(r));
  cell(r.commit.slice(0, 10), "hash", r.commit);
  cell(r.sha256.slice(0, 12), "hash", r.sha256);
  return tr;
}

async function load(older) {
  const params = filters();
  if (older) params.set("before", lastId);
  try {
    const data = await getJson("/api/journal?" + params.toString());
    if (!older) rowsBody.replaceChildren();
    rowsBody.append(...data.rows.map(tableRow));
    if (data.rows.length) lastId = data.rows[data.rows.length - 1].id;
    more.hidden = !data.more;
    const shown = rowsBody.children.length;
    state.className = "";
    state.textContent = shown ? shown + (data.more ? " rows shown, more match" : " rows")
                              : "No transfers match";
  } catch (e) {
    if (e instanceof TokenNeeded) {
      ask.hidden = false;
      state.textContent = "Access token needed";
      return;
    }
    state.className = "lost";
    state.textContent = "The journal cannot be read: " + e.message;
  }
}

async function loadMachineNames() {
  try {
    const data = await getJson("/api/machines");
    document.getElementById("machine-names").replaceChildren(
      ...data.machines.map((m) => { const o = el("option"); o.value = m.name; return o; }));
  } catch (e) { /* the search works without the suggestions */ }
}

search.addEventListener("submit", (e) => { e.preventDefault(); load(false); });
more.addEventListener("click", () => load(true));
// The download carries the filters, and the token as a parameter (a link
// cannot send a header).
csv.addEventListener("click", () => {
  const params = filters();
  const token = localStorage.getItem(tokenKey);
  if (token) params.set("token", token);
  csv.href = "/api/journal.csv?" + params.toString();
});
setUpTokenForm(ask, () => { load(false); loadMachineNames(); });
// Filters given in the page's address ("journal?machine=Mill%201") are used.
for (const [name, value] of new URLSearchParams(location.search)) {
  const field = search.elements.namedItem(name);
  if (field) field.value = value;
}
load(false);
loadMachineNames();
