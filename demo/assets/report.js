// Defect report form: prefilled from ?car=, posted to /api/reports, then the window closes.
"use strict";

const $ = (selector) => document.querySelector(selector);
const CLOSE_DELAY_MS = 1500;

function beacon(event, extra = {}) {
  fetch("/api/telemetry", {
    method: "POST",
    keepalive: true,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ event, page: "report", ...extra }),
  }).catch(() => {});
}

function showError(text) {
  const el = $("#form-error");
  el.textContent = text;
  el.hidden = !text;
}

$("#report-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const data = Object.fromEntries(new FormData(e.target));
  if (!data.car || !data.category || !data.severity) {
    showError("Please give the car, the defect category and the severity.");
    return;
  }
  showError("");
  $("#submit").disabled = true;
  try {
    const response = await fetch("/api/reports", {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(data),
    });
    const report = await response.json();
    if (!response.ok) throw new Error(report.error || `HTTP ${response.status}`);
    $("#report-id").textContent = report.id;
    $("#report-form").hidden = true;
    $("#confirmation").hidden = false;
    document.title = `Report ${report.id} saved · Corvenna`;
    if (window.opener && !window.opener.closed) {
      try {
        window.opener.postMessage({ type: "report-saved", report }, location.origin);
      } catch (err) {
        // The opener has moved to another site; it will see the report on its next load.
      }
    }
    beacon("report-saved", { id: report.id });
    setTimeout(() => window.close(), CLOSE_DELAY_MS);
  } catch (err) {
    showError(`The report could not be saved: ${err.message}`);
    $("#submit").disabled = false;
  }
});

$("#cancel").addEventListener("click", () => window.close());

(async () => {
  const car = new URLSearchParams(location.search).get("car");
  if (car) $("#car").value = car;
  try {
    const [fleet, session] = await Promise.all([
      fetch("/data/fleet.json").then((r) => r.json()),
      fetch("/api/session").then((r) => r.json()),
    ]);
    for (const c of fleet) {
      const option = document.createElement("option");
      option.value = c.id;
      option.label = `${c.type}, ${c.depot}`;
      $("#car-list").append(option);
    }
    $("#inspector-label").textContent = session.user ? `Inspector: ${session.user}` : "Not logged in";
  } catch (err) {
    showError(`Could not load the fleet: ${err.message}`);
  }
  (car ? $("#category") : $("#car")).focus();
  beacon("loaded");
})();
