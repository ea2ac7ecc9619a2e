// Fleet overview: session, fleet table, report pop-ups, photo drop zone.
"use strict";

const STATUS = {
  "in-service": { label: "In service", cn: "运用" },
  due: { label: "Inspection due", cn: "待检" },
  workshop: { label: "In workshop", cn: "检修中" },
  defect: { label: "Defect reported", cn: "有缺陷" },
};
const DUE_WINDOW_DAYS = 14;

const $ = (selector) => document.querySelector(selector);
let fleet = [];

function beacon(event, extra = {}) {
  fetch("/api/telemetry", {
    method: "POST",
    keepalive: true,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ event, page: "overview", ...extra }),
  }).catch(() => {});
}

function toast(text) {
  const el = $("#toast");
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => (el.hidden = true), 4000);
}

async function getJSON(url) {
  const response = await fetch(url, { headers: { Accept: "application/json" } });
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.json();
}

// Session.

async function showSession() {
  const { user } = await getJSON("/api/session");
  $("#login-form").hidden = !!user;
  $("#logout-form").hidden = !user;
  $("#user-label").textContent = user ? `Logged in as ${user}` : "";
  document.body.dataset.user = user || "";
}

async function postForm(form) {
  const response = await fetch(form.action, {
    method: "POST",
    headers: { Accept: "application/json" },
    body: new URLSearchParams(new FormData(form)),
  });
  if (!response.ok) throw new Error((await response.json()).error || `HTTP ${response.status}`);
}

for (const form of [$("#login-form"), $("#logout-form")]) {
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      await postForm(form);
      form.reset();
    } catch (err) {
      toast(`Could not ${form.id === "login-form" ? "log in" : "log out"}: ${err.message}`);
    }
    await showSession();
  });
}

// Fleet.

function dueDate(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return d.toISOString().slice(0, 10);
}

function renderFleet() {
  const needle = $("#filter").value.trim().toLowerCase();
  const body = $("#fleet-table tbody");
  body.replaceChildren();
  for (const car of fleet) {
    const text = `${car.id} ${car.type} ${car.depot}`.toLowerCase();
    if (needle && !text.includes(needle)) continue;
    const status = STATUS[car.status];
    const row = document.createElement("tr");
    row.dataset.car = car.id;
    row.innerHTML = `
      <td class="mono"></td><td></td><td></td>
      <td><span class="badge ${car.status}"></span></td>
      <td class="${car.dueInDays <= DUE_WINDOW_DAYS ? "soon" : ""}"></td>
      <td><button type="button" class="new-report">New report</button></td>`;
    const cells = row.querySelectorAll("td");
    cells[0].textContent = car.id;
    cells[1].textContent = car.type;
    cells[2].textContent = car.depot;
    cells[3].firstElementChild.textContent = `${status.label} · ${status.cn}`;
    cells[4].textContent = dueDate(car.dueInDays);
    row.querySelector("button").addEventListener("click", () => openReport(car.id));
    body.append(row);
  }
}

function showCounts() {
  $("#count-total").textContent = fleet.length;
  $("#count-due").textContent = fleet.filter((c) => c.dueInDays <= DUE_WINDOW_DAYS).length;
  $("#count-workshop").textContent = fleet.filter((c) => c.status === "workshop").length;
}

async function showReports() {
  const reports = await getJSON("/api/reports");
  $("#count-reports").textContent = reports.length;
  const list = $("#recent-reports");
  list.replaceChildren();
  for (const r of reports.slice(-5).reverse()) {
    const item = document.createElement("li");
    item.textContent = `${r.id} · ${r.car} · ${r.category} (${r.severity})`;
    list.append(item);
  }
  if (!reports.length) list.innerHTML = '<li class="muted">None yet.</li>';
}

// Report forms open in windows of their own; docked ones sit right of this window.
function openReport(carId) {
  const url = `/report.html?car=${encodeURIComponent(carId)}`;
  let features = "";
  if ($("#dock-forms").checked) {
    const left = window.screenX + window.outerWidth + 8;
    features = `left=${left},top=${window.screenY},width=1000,height=880`;
  }
  const form = window.open(url, "_blank", features);
  if (!form) toast("The report form could not be opened.");
  return !!form;
}

window.addEventListener("message", (e) => {
  if (e.origin !== location.origin || e.data?.type !== "report-saved") return;
  toast(`Report ${e.data.report.id} saved for ${e.data.report.car}.`);
  showReports();
});

// Photos: the page lists what it is given; the desktop app keeps file drops to itself.
const zone = $("#drop-zone");
zone.addEventListener("dragover", (e) => {
  e.preventDefault();
  zone.classList.add("over");
});
zone.addEventListener("dragleave", () => zone.classList.remove("over"));
zone.addEventListener("drop", (e) => {
  e.preventDefault();
  zone.classList.remove("over");
  for (const file of e.dataTransfer.files) {
    const item = document.createElement("li");
    item.textContent = `${file.name} (${file.size} bytes)`;
    $("#dropped").append(item);
  }
});

// Footer: the colour scheme the page is shown in and the viewport width (changes on zoom).
const dark = matchMedia("(prefers-color-scheme: dark)");
function showEnvironment() {
  $("#scheme-label").textContent = `Theme: ${dark.matches ? "dark" : "light"}`;
  $("#viewport-label").textContent = `Viewport: ${innerWidth} × ${innerHeight}`;
}
dark.addEventListener("change", showEnvironment);
addEventListener("resize", showEnvironment);

$("#filter").addEventListener("input", renderFleet);

// Native functions: what the desktop app's bridge answers a few calls of this page.
const NATIVE_CALLS = ["plugin:app|version", "plugin:window|title", "version"];
async function showNative() {
  const bridge = window.__TARVISK_BRIDGE__;
  if (!bridge) return;
  const list = $("#native-panel");
  list.replaceChildren();
  const where = document.createElement("li");
  where.textContent = `Window “${bridge.windowLabel}”, web view “${bridge.webviewLabel}”`;
  list.append(where);
  for (const command of NATIVE_CALLS) {
    const item = document.createElement("li");
    const name = document.createElement("code");
    name.textContent = command;
    const answer = document.createElement("span");
    item.append(name, " → ", answer);
    list.append(item);
    answer.textContent = await bridge.invoke(command).then(
      (value) => `answered ${JSON.stringify(value)}`,
      (reason) => `refused: ${reason}`);
    item.dataset.answer = answer.textContent;
  }
}
// Asks for notifications (the desktop app shows its prompt in this window), then shows one.
async function showNotifyState(permission) {
  $("#notify-state").textContent = `Notifications: ${permission}`;
}
if ("Notification" in window) {
  showNotifyState(Notification.permission);
  $("#notify-button").addEventListener("click", async () => {
    const permission = await Notification.requestPermission();
    showNotifyState(permission);
    if (permission !== "granted") return;
    const due = fleet.filter((c) => c.dueInDays <= DUE_WINDOW_DAYS);
    new Notification("Inspections due · Corvenna", {
      body: due.length ? `Due within ${DUE_WINDOW_DAYS} days: ${due.map((c) => c.id).join(", ")}`
                       : "No inspection is due.",
      icon: "/assets/logo.svg",
    });
  });
} else {
  $("#notify-button").disabled = true;
  showNotifyState("not supported here");
}

// The demo server refuses connections for a while; reloading then shows what the desktop app
// does while the dashboard is down, and how it comes back by itself.
$("#outage").addEventListener("click", async () => {
  try {
    const r = await fetch("/api/outage", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ seconds: 20 }),
    });
    if (!r.ok) throw new Error(`HTTP ${r.status}`);
    toast("The dashboard is down for 20 s. Reloading…");
    setTimeout(() => location.reload(), 1500);
  } catch (err) {
    toast(`The outage could not be started: ${err.message}`);
  }
});

(async () => {
  showEnvironment();
  showNative();
  try {
    fleet = await getJSON("/data/fleet.json");
    renderFleet();
    showCounts();
    const due = fleet.filter((c) => c.dueInDays <= DUE_WINDOW_DAYS).length;
    document.title = `(${due} due) Fleet overview · Corvenna`;
    await Promise.all([showSession(), showReports()]);
  } catch (err) {
    toast(`The dashboard could not load: ${err.message}`);
  }
  beacon("loaded");
})();
