// Drives Debian's chromium (headless) through the plant view's three pages and prints what it saw as one JSON
// object; vur_plant_view_tests judges it. Screenshots go to the artifacts folder.
//
//   node check_page.mjs BASE_URL ARTIFACT_DIR
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";

const [base, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const seen = { console_errors: [], page_errors: [], dialogs: [], outside_requests: [], failed_responses: [] };

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on("console", (m) => { if (m.type() === "error") seen.console_errors.push(m.text()); });
  page.on("pageerror", (e) => seen.page_errors.push(String(e)));
  page.on("dialog", async (d) => { seen.dialogs.push(d.message()); await d.dismiss(); });
  page.on("request", (r) => { if (!r.url().startsWith(base) && !r.url().startsWith("data:")) seen.outside_requests.push(r.url()); });
  page.on("response", (r) => { if (r.status() >= 400) seen.failed_responses.push(r.status() + " " + r.url()); });
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name), fullPage: true });

  // At a glance.
  await page.goto(base + "/#glance");
  await page.waitForFunction(() => document.querySelectorAll("#glance-stations tbody tr").length >= 3, null, { timeout: 15000 });
  seen.stations = await page.$$eval("#glance-stations h2", (hs) => hs.map((h) => h.textContent));
  seen.devices = await page.$$eval("#glance-stations tbody tr td:first-child", (tds) => tds.map((td) => td.textContent));
  seen.images = await page.$$eval("#glance-stations img", (imgs) => imgs.length);
  seen.red_rows = await page.$$eval("#glance-stations tr.bad td:first-child", (tds) => tds.map((td) => td.textContent));
  seen.station_problems = await page.$$eval("#glance-stations .problem", (ps) => ps.map((p) => p.textContent));
  await shot("plant-view-glance.png");
  // It refreshes by itself: the status line's time moves on without a reload.
  const before = await page.textContent("#status");
  await page.waitForFunction((b) => document.getElementById("status").textContent !== b, before, { timeout: 12000 });
  seen.refreshed = true;
  // On a phone the rows stack: each cell a line with its label.
  await page.setViewportSize({ width: 390, height: 844 });
  seen.phone_cell_display = await page.$eval("#glance-stations tbody td", (td) => getComputedStyle(td).display);
  await shot("plant-view-glance-phone.png");
  await page.setViewportSize({ width: 1280, height: 900 });

  // A kiln charge: the newest of the kiln listed first.
  await page.click("#tab-charge");
  await page.waitForFunction(() => document.querySelectorAll("#charge-table tr.total").length === 1, null, { timeout: 15000 });
  await page.waitForSelector("#charge-trend canvas");
  seen.charge_title = await page.textContent("#charge-title");
  seen.charge_total = await page.$$eval("#charge-table tr.total td", (tds) => tds.map((td) => td.textContent));
  seen.charge_rows = await page.$$eval("#charge-table tbody tr", (trs) => trs.length);
  const href = await page.getAttribute("#charge-csv", "href");
  seen.csv_href = href;
  seen.csv = await page.evaluate(async (h) => (await fetch(h)).text(), href);
  await shot("plant-view-charge.png");

  // A device over time.
  await page.click("#tab-device");
  await page.selectOption("#device-which", { label: "planer-hall-1: Planer A" });
  await page.waitForFunction(() => /\(20 boards\)/.test(document.getElementById("device-title").textContent), null, { timeout: 15000 });
  await page.waitForSelector("#device-trend canvas");
  seen.device_title = await page.textContent("#device-title");
  seen.device_hours = await page.$$eval("#device-hours tbody tr", (trs) => trs.length);
  await shot("plant-view-device.png");
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(seen) + "\n");
