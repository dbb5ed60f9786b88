// Pictures of the operator page on the demo installation for the README:
//   node tests/e2e/screenshot.js [folder]   (default: docs/)
// Writes operator-page-1920x1080.png, operator-page-1024x768.png and
// operator-page-390x844.png (the demo plant at a control desk's, an older
// panel's and a phone's size), operator-confirm.png (a change waiting for
// the operator's confirmation) and operator-plant20-1920x1080.png and
// operator-plant20-1024x768.png (a plant of 20 silos with 60-character
// names). Needs dosel built and port 7783 free.
'use strict';

const path = require('node:path');
const { BASE_URL, Dosel, ROOT, copyDemo, copyDemo20, launchBrowser } = require('./dosel');

async function plant20(out) {
  const dosel = new Dosel(copyDemo20());
  let browser;
  try {
    await dosel.start();
    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.goto(BASE_URL);
    await page.locator('button.silo[data-k="AdmixtureSilo4"]').waitFor();
    for (const [width, height] of [[1920, 1080], [1024, 768]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: path.join(out, `operator-plant20-${width}x${height}.png`) });
    }
  } finally {
    if (browser) await browser.close();
    await dosel.stop();
    dosel.remove();
  }
}

async function main() {
  const out = path.resolve(process.argv[2] || path.join(ROOT, 'docs'));
  await plant20(out);
  const dosel = new Dosel(copyDemo());
  let browser;
  try {
    await dosel.start();
    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.goto(BASE_URL);
    await page.locator('button.silo[data-k="AdmixtureSilo2"]').waitFor();
    for (const [width, height] of [[1920, 1080], [1024, 768], [390, 844]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: path.join(out, `operator-page-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.locator('button.silo[data-k="AggregateSilo3"]').click();
    await page.locator('#material').selectOption({ label: '8/16 – Štěrk 8/16' });
    await page.locator('#silo-minor').selectOption('4');
    await page.locator('#save').click();
    await page.locator('#confirm').waitFor();
    await page.screenshot({ path: path.join(out, 'operator-confirm.png') });
  } finally {
    if (browser) await browser.close();
    await dosel.stop();
    dosel.remove();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
