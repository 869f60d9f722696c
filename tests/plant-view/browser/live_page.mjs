// Watches the plant page at a glance while a test feeds the monitor behind it, and says what it saw, one
// JSON line per event, on standard output; the test answers on standard input when it has sent a board.
//
//   node live_page.mjs BASE_URL ARTIFACT_DIR
//   -> {"event":"shown","boards":"2"}        the device's row, with the boards of its package
//   <- any line                              a board was sent to the meter
//   -> {"event":"changed","boards":"3",...}  the row changed without a reload
//   -> {"event":"red","state":"...",...}     the device turned red for its silence
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

const [base, artifacts] = process.argv.slice(2);
fs.mkdirSync(artifacts, { recursive: true });
const input = readline.createInterface({ input: process.stdin });
const nextLine = () => new Promise((resolve) => input.once("line", resolve));
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const cell = "#glance-stations tbody tr td:nth-child(5)";

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  let loads = 0;
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("dialog", async (d) => { errors.push("dialog: " + d.message()); await d.dismiss(); });
  page.on("load", () => { loads += 1; });
  await page.goto(base + "/#glance");
  await page.waitForSelector(cell, { timeout: 30000 });
  const before = await page.textContent(cell);
  say({ event: "shown", boards: before });

  await nextLine();
  await page.waitForFunction(([c, b]) => document.querySelector(c).textContent !== b, [cell, before], { timeout: 30000 });
  say({ event: "changed", boards: await page.textContent(cell), loads });
  await page.screenshot({ path: path.join(artifacts, "plant-view-live.png"), fullPage: true });

  await page.waitForSelector("#glance-stations tr.bad", { timeout: 150000 });
  say({ event: "red", state: await page.textContent("#glance-stations tr.bad td:last-child"), loads, errors });
  await page.screenshot({ path: path.join(artifacts, "plant-view-silent.png"), fullPage: true });
} finally {
  input.close();
  await browser.close();
}
