// The plant view: three views of the plant database's JSON, refreshed every 5 s without reloading. Every
// text from a workstation (station and device names) goes in as text, never as markup.
"use strict";

const refreshMs = 5000;
const state = { view: "glance", kiln: null, charge: null, device: null, charts: {} };

function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (className) e.className = className;
  return e;
}

function fixed(v, decimals) {
  return typeof v === "number" ? v.toFixed(decimals) : "-";
}

function timeText(ms) {
  return new Date(ms).toLocaleString();
}

function setStatus(text, bad) {
  const s = document.getElementById("status");
  s.textContent = text;
  s.className = bad ? "bad" : "";
}

async function getJson(url) {
  const r = await fetch(url, { cache: "no-store" });
  if (!r.ok) throw new Error((await r.text()).trim() || "HTTP " + r.status);
  return r.json();
}

// A table from a header and rows of cells; each cell carries its header for the stacked layout.
function fillTable(table, header, rows) {
  table.replaceChildren();
  table.classList.add("stack");
  const head = el("thead");
  const tr = el("tr");
  for (const h of header) tr.append(el("th", h));
  head.append(tr);
  const body = el("tbody");
  for (const row of rows) {
    const line = el("tr", null, row.className || "");
    row.cells.forEach((c, i) => {
      const td = el("td", c, i < (row.textCells || 0) ? "text" : "");
      td.dataset.label = header[i];
      line.append(td);
    });
    body.append(line);
  }
  table.append(head, body);
}

function chartWidth(target) {
  return Math.max(280, Math.min(900, target.parentElement.clientWidth - 10));
}

function drawChart(key, target, opts, data) {
  const old = state.charts[key];
  if (old) old.destroy();
  target.replaceChildren();
  opts.width = chartWidth(target);
  opts.height = 260;
  state.charts[key] = new uPlot(opts, data, target);
}

function limitSeries(limits) {
  return [
    { label: "wet limit", stroke: "#c62828", dash: [6, 4], points: { show: false } },
    { label: "dry limit", stroke: "#ef6c00", dash: [6, 4], points: { show: false } },
  ];
}

function trendChart(key, target, trend, limits) {
  const xs = trend.t.map((t) => t / 1000);
  const wet = xs.map(() => limits.wet);
  const dry = xs.map(() => limits.dry);
  drawChart(key, target, {
    scales: { x: { time: true } },
    series: [{}, { label: "moisture %", stroke: "#1565c0", width: 0, points: { show: true, size: 4, fill: "#1565c0" } }].concat(limitSeries(limits)),
  }, [xs, trend.v, wet, dry]);
}

// --- the plant at a glance -------------------------------------------------------------------------------

async function loadGlance() {
  const data = await getJson("/api/overview");
  document.getElementById("glance-limits").textContent = "Wet and dry shares: " + data.limits.note + ". Silent after " + data.silence_minutes + " min.";
  const box = document.getElementById("glance-stations");
  box.replaceChildren();
  const header = ["Device", "Kiln", "Run", "Package", "Boards (package)", "Boards (run)", "Mean %", "SD", "Wet %", "Dry %", "Last board", "State"];
  for (const st of data.stations) {
    const part = el("div", null, "station");
    const title = el("h2", st.name);
    part.append(title);
    for (const p of st.problems) part.append(el("p", p, "problem"));
    const table = el("table");
    fillTable(table, header, st.devices.map((d) => ({
      className: d.problems.length ? "bad" : "",
      textCells: 1,
      cells: [d.name, d.kiln ?? "-", d.run ?? "-", d.package ?? "-", d.package_boards ?? "-", d.run_boards ?? "-", fixed(d.mean, 2),
              fixed(d.sd, 2), fixed(d.wet_pct, 1), fixed(d.dry_pct, 1), d.last_ms ? timeText(d.last_ms) : "-",
              d.problems.length ? d.problems.join("; ") : "ok"],
    })));
    const scroll = el("div", null, "scroll");
    scroll.append(table);
    part.append(scroll);
    box.append(part);
  }
  if (!data.stations.length) box.append(el("p", "No station has forwarded boards yet."));
}

// --- a kiln charge ---------------------------------------------------------------------------------------

function fillSelect(select, items, valueOf, textOf, keep) {
  const old = keep ?? select.value;
  select.replaceChildren();
  for (const it of items) {
    const o = el("option", textOf(it));
    o.value = valueOf(it);
    select.append(o);
  }
  if ([...select.options].some((o) => o.value === old)) select.value = old;
}

function chargeQuery() {
  const [run, start] = document.getElementById("charge-which").value.split("/");
  return "kiln=" + encodeURIComponent(document.getElementById("charge-kiln").value) + "&run=" + encodeURIComponent(run) + "&start=" + encodeURIComponent(start);
}

async function loadCharge() {
  const kilnSelect = document.getElementById("charge-kiln");
  const kilns = await getJson("/api/kilns");
  fillSelect(kilnSelect, kilns, String, (k) => "Kiln " + k);
  if (!kilnSelect.value) return;
  const charges = await getJson("/api/charges?kiln=" + encodeURIComponent(kilnSelect.value));
  const which = document.getElementById("charge-which");
  fillSelect(which, charges, (c) => c.run + "/" + c.first_ms, (c) => "Run " + c.run + " from " + timeText(c.first_ms) + " (" + c.boards + " boards)");
  if (!which.value) return;
  const q = chargeQuery();
  document.getElementById("charge-csv").href = "/api/charge.csv?" + q;
  const c = await getJson("/api/charge?" + q);
  document.getElementById("charge-limits").textContent = "Wet and dry shares: " + c.limits.note + ".";
  document.getElementById("charge-title").textContent = "Kiln " + c.kiln + ", run " + c.run + ": " + timeText(c.first_ms) + " to " + timeText(c.last_ms);
  const row = (label, f, extra) => [f.boards, fixed(f.mean, 2), fixed(f.sd, 2), fixed(f.p5, 2), fixed(f.p50, 2), fixed(f.p95, 2), fixed(f.wet_pct, 1), fixed(f.dry_pct, 1)].concat(extra);
  const rows = c.rows.map((r) => ({ textCells: 2, cells: [r.station, r.device].concat(row(r.device, r, ["-", "-"])) }));
  rows.push({ className: "total", textCells: 2, cells: ["all", "all"].concat(row("all", c.total, [fixed(c.total.baseline, 2), fixed(c.total.sd_over_baseline, 2)])) });
  fillTable(document.getElementById("charge-table"),
            ["Station", "Device", "Boards", "Mean %", "SD", "P5", "P50", "P95", "Wet %", "Dry %", "Baseline SD", "SD / baseline"], rows);
  const bins = c.histogram.map((_, i) => i + 8);
  drawChart("histogram", document.getElementById("charge-histogram"), {
    scales: { x: { time: false } },
    axes: [{ label: "moisture % (bin from)" }, { label: "boards" }],
    series: [{ label: "%" }, { label: "boards", fill: "#90caf9", stroke: "#1565c0", paths: uPlot.paths.bars({ size: [0.8] }), points: { show: false } }],
  }, [bins, c.histogram]);
  trendChart("charge-trend", document.getElementById("charge-trend"), c.trend, c.limits);
}

// --- a device over time ----------------------------------------------------------------------------------

async function loadDevice() {
  const select = document.getElementById("device-which");
  const devices = await getJson("/api/devices");
  fillSelect(select, devices, (d) => String(d.id), (d) => d.station + ": " + d.name);
  if (!select.value) return;
  const hours = Number(document.getElementById("device-span").value);
  const to = Date.now();
  const d = await getJson("/api/device?id=" + encodeURIComponent(select.value) + "&from=" + (to - hours * 3600000) + "&to=" + to);
  document.getElementById("device-limits").textContent = "Limits: " + d.limits.note + "." + (d.truncated ? " Only the first boards of the span are shown." : "");
  document.getElementById("device-title").textContent = d.station + ": " + d.name + " (" + d.trend.t.length + " boards)";
  trendChart("device-trend", document.getElementById("device-trend"), d.trend, d.limits);
  fillTable(document.getElementById("device-hours"), ["Hour", "Boards", "Mean %", "Wet %"],
            d.hours.map((h) => ({ textCells: 1, cells: [timeText(h.hour_ms), h.boards, fixed(h.mean, 2), fixed(h.wet_pct, 1)] })));
}

// --- the views -------------------------------------------------------------------------------------------

const loaders = { glance: loadGlance, charge: loadCharge, device: loadDevice };
let busy = false;

async function refresh() {
  if (busy) return;
  busy = true;
  try {
    await loaders[state.view]();
    setStatus("Updated " + new Date().toLocaleTimeString(), false);
  } catch (e) {
    setStatus("Not updated: " + e.message, true);
  } finally {
    busy = false;
  }
}

function show(view) {
  if (!loaders[view]) view = "glance";
  state.view = view;
  for (const name of Object.keys(loaders)) {
    document.getElementById("view-" + name).hidden = name !== view;
    document.getElementById("tab-" + name).setAttribute("aria-pressed", String(name === view));
  }
  if (location.hash !== "#" + view) history.replaceState(null, "", "#" + view);
  refresh();
}

document.addEventListener("DOMContentLoaded", () => {
  for (const b of document.querySelectorAll("nav button")) b.addEventListener("click", () => show(b.dataset.view));
  for (const id of ["charge-kiln", "charge-which", "device-which", "device-span"])
    document.getElementById(id).addEventListener("change", refresh);
  for (const f of document.querySelectorAll("form")) f.addEventListener("submit", (e) => e.preventDefault());
  show(location.hash.slice(1));
  setInterval(refresh, refreshMs);
});
