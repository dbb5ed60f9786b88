// Pictures of the operator page on the demo installation for the README:
//   node tests/e2e/screenshot.js [folder]   (default: docs/)
// Writes operator-page.png (the silos) and operator-edit.png (a silo being
// changed). Needs dosel built and port 7783 free.
'use strict';

const path = require('node:path');
const { BASE_URL, Dosel, ROOT, copyDemo, launchBrowser } = require('./dosel');

async function main() {
  const out = path.resolve(process.argv[2] || path.join(ROOT, 'docs'));
  const dosel = new Dosel(copyDemo());
  let browser;
  try {
    await dosel.start();
    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(BASE_URL);
    await page.locator('button.silo[data-k="AdmixtureSilo2"]').waitFor();
    await page.screenshot({ path: path.join(out, 'operator-page.png') });
    await page.locator('button.silo[data-k="AggregateSilo3"]').click();
    await page.locator('#material').selectOption({ label: '8/16 – Štěrk 8/16' });
    await page.locator('#silo-minor').selectOption('4');
    await page.screenshot({ path: path.join(out, 'operator-edit.png') });
  } finally {
    if (browser) await browser.close();
    await dosel.stop();
    dosel.remove();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
