// The operator page in a real Chromium against dosel --kor400 on a copy of
// the demo installation. The cases run one after another: dosel's port is
// fixed at 7783.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { describe, it, beforeEach, afterEach } = require('node:test');
const {
  BASE_URL, Dosel, copyDemo, launchBrowser, readCp1250, iniSection, historyLines,
} = require('./dosel');

const card = (page, k) => page.locator(`button.silo[data-k="${k}"]`);

describe('operator page', { concurrency: 1 }, () => {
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

  it('shows the silos grouped by material type with the captions', async () => {
    assert.deepEqual(await page.locator('section.group h2').allTextContents(),
      ['Kamenivo', 'Cement', 'Voda', 'Přísady']);
    assert.deepEqual(
      await page.locator('section.group[data-type="Aggregate"] .silo .title').allTextContents(),
      ['Kamenivo 1', 'Kamenivo 2', 'Kamenivo 3', 'Kamenivo 4']);
    const first = card(page, 'AggregateSilo1');
    assert.equal(await first.locator('.material').textContent(), '0/4');
    assert.equal(await first.locator('.long').textContent(), 'Písek 0/4');
    assert.equal(await card(page, 'AggregateSilo2').locator('.substitution').textContent(), 'ano');
    assert.equal(await card(page, 'CementSilo1').locator('.minor').textContent(), 'Cement 2');
    // Cement silo 2 backs silo 1: its material cannot be changed.
    assert.match(await card(page, 'CementSilo2').textContent(), /Slouží jako pomocný zásobník/);
    await card(page, 'CementSilo2').click();
    assert.equal(await page.locator('#material').isDisabled(), true);
    assert.equal(await page.locator('#material-locked').isVisible(), true);
  });

  it('saves a new material, minor silo and substitution', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    const history = dosel.file('dosel/placement_history.jsons');
    const linesBefore = historyLines(history).length;

    // Keyboard: focus the card and open it with Enter.
    await card(page, 'AggregateSilo3').focus();
    await page.keyboard.press('Enter');
    const material = page.locator('#material');
    await material.waitFor();
    assert.deepEqual(await material.locator('option').allTextContents(), [
      'prázdný (bez materiálu)', '0/4 – Písek 0/4', '4/8 – Štěrk 4/8',
      '8/16 – Štěrk 8/16', '16/22 – Štěrk 16/22']);
    await material.selectOption({ label: '8/16 – Štěrk 8/16' });
    await page.locator('#silo-minor').selectOption('4');
    await page.locator('#substitution').check();
    // Touch: the save button is tapped.
    await page.locator('#save').tap();
    await page.locator('#editor').waitFor({ state: 'hidden' });

    const third = card(page, 'AggregateSilo3');
    assert.equal(await third.locator('.material').textContent(), '8/16');
    assert.equal(await third.locator('.long').textContent(), 'Štěrk 8/16');
    assert.equal(await third.locator('.minor').textContent(), 'Kamenivo 4');
    assert.equal(await third.locator('.substitution').textContent(), 'ano');
    assert.match(await card(page, 'AggregateSilo4').textContent(), /Slouží jako pomocný zásobník/);

    const want = {
      Name: '8/16', LongName: 'Štěrk 8/16', Type: 'Aggregate', Silo_Minor: '4', Substitution: '1',
    };
    const text = readCp1250(ini);
    assert.deepEqual(iniSection(text, 'AggregateSilo3'), want);
    assert.deepEqual(iniSection(text, 'Aggregate_Bin2_Silo3'), want);
    const lines = historyLines(history);
    assert.equal(lines.length, linesBefore + 1);
    assert.deepEqual(lines.at(-1).placements.AggregateSilo3, {
      type: 'Aggregate', silo_minor: 4, substitution: 1,
      name: '8/16', name_long: 'Štěrk 8/16', subtype: 'Aggregate',
    });
    assert.deepEqual(Object.keys(lines.at(-1).placements), Object.keys(lines[0].placements)
      .concat(['AggregateSilo3']));

    // Choosing another material clears the minor silo; Escape leaves unsaved.
    await third.click();
    assert.equal(await page.locator('#silo-minor').inputValue(), '4');
    await material.selectOption({ label: '0/4 – Písek 0/4' });
    assert.equal(await page.locator('#silo-minor').inputValue(), '');
    await page.keyboard.press('Escape');
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await third.locator('.material').textContent(), '8/16');
    assert.equal(historyLines(history).length, linesBefore + 1);
  });

  it('tells the operator when a save fails and keeps the values', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    const history = dosel.file('dosel/placement_history.jsons');
    // The temporary placement file cannot be made: the save fails at its
    // first write, as with a locked file or a full disk.
    fs.mkdirSync(`${ini}_`);
    const iniBefore = fs.readFileSync(ini);
    const historyBefore = fs.readFileSync(history);

    await card(page, 'AggregateSilo1').click();
    await page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' });
    await page.locator('#save').click();
    const error = page.locator('#save-error');
    await error.waitFor();
    assert.match(await error.textContent(), /Uložení se nezdařilo \(server odpověděl chybou 500\)/);
    assert.match(await error.textContent(), /Kamenivo 1 zůstává beze změny/);
    assert.equal(await page.locator('#editor').isVisible(), true);
    await page.locator('#cancel').click();
    assert.equal(await card(page, 'AggregateSilo1').locator('.material').textContent(), '0/4');
    assert.deepEqual(fs.readFileSync(ini), iniBefore);
    assert.deepEqual(fs.readFileSync(history), historyBefore);
    assert.match(dosel.log, /ERROR: request POST \/save_new_placement\/AggregateSilo1 failed/);
  });

  it('shows a change made to the placement file behind its back', async () => {
    await page.evaluate(() => { window.stillTheSamePage = true; });
    const ini = dosel.file('comm/placemnt.ini');
    // Another program puts 4/8 into silo 1 and allows substitution (cp1250
    // bytes kept as they are: latin1 maps each byte to one character).
    const text = fs.readFileSync(ini, 'latin1').replace(
      /\[AggregateSilo1\]\r\nName=0\/4\r\nLongName=[^\r]*\r\nType=Aggregate\r\nSilo_Minor=\r\nSubstitution=0/,
      '[AggregateSilo1]\r\nName=4/8\r\nLongName=\u008at\u00ecrk 4/8\r\nType=Aggregate\r\n' +
      'Silo_Minor=\r\nSubstitution=1');
    assert.notEqual(text, fs.readFileSync(ini, 'latin1'));
    fs.writeFileSync(`${ini}.new`, text, 'latin1');
    fs.renameSync(`${ini}.new`, ini);

    const first = card(page, 'AggregateSilo1');
    await page.waitForFunction(
      () => document.querySelector('button.silo[data-k="AggregateSilo1"] .material')
        ?.textContent === '4/8', null, { timeout: 15000 });
    assert.equal(await first.locator('.long').textContent(), 'Štěrk 4/8');
    assert.equal(await first.locator('.substitution').textContent(), 'ano');
    assert.equal(await page.evaluate(() => window.stillTheSamePage), true);
  });
});
