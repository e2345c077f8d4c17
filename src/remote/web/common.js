// What the dashboard's pages share: building elements, times as a person
// reads them, and asking the server for data with the access token the
// operator typed in once (kept in this browser).
"use strict";

const tokenKey = "dnc-dashboard-token";

class TokenNeeded extends Error {}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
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

// How a transfer's result looks: trouble in red, a stop in amber.
function resultClass(result) {
  if (result === "done") return "";
  if (result === "cancelled" || result === "not found") return "stopped";
  return "bad";
}

function authHeaders() {
  const headers = {};
  const token = localStorage.getItem(tokenKey);
  if (token) headers["Authorization"] = "Bearer " + token;
  return headers;
}

// The JSON at `url`; null when the server does not offer it (404).
async function getJson(url) {
  const reply = await fetch(url, {headers: authHeaders(), cache: "no-store"});
  if (reply.status === 403) {
    localStorage.removeItem(tokenKey);
    throw new TokenNeeded();
  }
  if (reply.status === 404) return null;
  if (!reply.ok) throw new Error("HTTP " + reply.status);
  return reply.json();
}

// The form that asks for the access token; `then` runs once it is given.
function setUpTokenForm(form, then) {
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    localStorage.setItem(tokenKey, form.querySelector("input").value.trim());
    form.hidden = true;
    then();
  });
}
