// The demo's pictures of the plant view: the page at a glance and the newest kiln charge, taken with Debian's
// chromium (headless) through playwright-core, as the browser tests drive it.
//
//   NODE_PATH=tests/plant-view/browser/node_modules node demo_screenshots.cjs BASE_URL FOLDER
const { chromium } = require("playwright-core");
const path = require("node:path");

const [base, folder] = process.argv.slice(2);

(async () => {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(base + "#glance");
    // Both stations: the recorded one and the demo's monitor, live.
    await page.waitForFunction(() => document.querySelectorAll("#glance-stations h2").length >= 2, null, { timeout: 30000 });
    const glance = path.join(folder, "plant-view.png");
    await page.screenshot({ path: glance, fullPage: true });
    await page.click("#tab-charge");
    await page.waitForFunction(() => document.querySelectorAll("#charge-table tr.total").length === 1, null, { timeout: 30000 });
    await page.waitForSelector("#charge-trend canvas");
    const charge = path.join(folder, "plant-view-charge.png");
    await page.screenshot({ path: charge, fullPage: true });
    console.log("Plant view screenshots: " + glance + " and " + charge);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
