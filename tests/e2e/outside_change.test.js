// The operator page against a placement file that another program (an
// engineer's editor, the plant control) rewrites while dosel runs: the page
// flags the change in an open dialog as it flags another browser's, and a
// fresh page saves on top of it.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { describe, it, beforeEach, afterEach } = require('node:test');
const {
  BASE_URL, Dosel, copyDemo, launchBrowser, readCp1250, iniSection, historyLines,
} = require('./dosel');

const card = (page, k) => page.locator(`button.silo[data-k="${k}"]`);

// Rewrites both sections of aggregate silo 1 in place, as a text editor
// saves a cp1250 file: 0/4 (Písek 0/4) becomes 4/8 (Štěrk 4/8).
function rewriteSilo1ByHand(ini) {
  const before = fs.readFileSync(ini).toString('latin1');
  const old = 'Name=0/4\r\nLongName=P\xEDsek 0/4\r\n';
  assert.equal(before.split(old).length, 3, 'both sections of silo 1 hold 0/4');
  const after = before.split(old).join('Name=4/8\r\nLongName=\x8At\xECrk 4/8\r\n');
  fs.writeFileSync(ini, Buffer.from(after, 'latin1'));
}

describe('placement file changed by another program', { concurrency: 1 }, () => {
  let dosel;
  let browser;
  let page;

  beforeEach(async () => {
    dosel = new Dosel(copyDemo());
    await dosel.start();
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(BASE_URL);
    await card(page, 'AggregateSilo1').waitFor();
  });

  afterEach(async () => {
    if (browser) await browser.close();
    const status = await dosel.stop();
    assert.equal(status, 0, `dosel's exit status\n${dosel.log}`);
    dosel.remove();
  });

  it('is flagged in an open dialog, and a fresh page saves on top of it', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    const history = dosel.file('dosel/placement_history.jsons');
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();

    const changedAt = Date.now() / 1000;
    rewriteSilo1ByHand(ini);
    const meanwhile = page.locator('#changed-meanwhile');
    await meanwhile.waitFor({ timeout: 10000 });
    assert.match(await meanwhile.textContent(), /nyní obsahuje: 4\/8 \(Štěrk 4\/8\)/);

    // The page loaded afresh saves the silo: never refused for ever.
    await page.reload();
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();
    await page.locator('#substitution').check();
    await page.locator('#save').click();
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#save-error').isVisible(), false);
    assert.deepEqual(iniSection(readCp1250(ini), 'AggregateSilo1'), {
      Name: '4/8', LongName: 'Štěrk 4/8', Type: 'Aggregate', Silo_Minor: '', Substitution: '1',
    });

    // The history tells the change found in the file, at the time it was
    // found, from the page's own.
    const lines = historyLines(history);
    const found = lines[lines.length - 2];
    const saved = lines[lines.length - 1];
    assert.equal(found.source, 'file');
    assert.equal(found.placements.AggregateSilo1.name, '4/8');
    assert.ok(found.t >= changedAt && found.t <= saved.t, `${found.t} ${saved.t}`);
    assert.equal(saved.source, undefined);
    assert.equal(saved.placements.AggregateSilo1.substitution, 1);
  });
});
