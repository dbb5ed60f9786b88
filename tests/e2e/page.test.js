// The operator page in a real Chromium against dosel --kor400 on a copy of
// the demo installation. The cases run one after another: dosel's port is
// fixed at 7783.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { describe, it, beforeEach, afterEach } = require('node:test');
const {
  BASE_URL, Dosel, copyDemo, copyDemo20, launchBrowser, readCp1250, iniSection, historyLines,
  sleep,
} = require('./dosel');

const card = (page, k) => page.locator(`button.silo[data-k="${k}"]`);
const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();

// Opens silo k, lets `choose` set the fields, asks to save and returns the
// confirmation's lines (old → new); does not confirm yet.
async function editAndAsk(page, k, choose) {
  await card(page, k).click();
  await page.locator('#editor').waitFor();
  await choose();
  await page.locator('#save').click();
  await page.locator('#confirm').waitFor();
  return Promise.all((await page.locator('#confirm-list li').all()).map(text));
}

async function startPage(dosel, viewport) {
  await dosel.start();
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(BASE_URL);
  await card(page, 'AggregateSilo1').waitFor();
  return { browser, page };
}

describe('operator page', { concurrency: 1 }, () => {
  let dosel;
  let browser;
  let page;

  beforeEach(async () => {
    dosel = new Dosel(copyDemo());
    ({ browser, page } = await startPage(dosel));
  });

  afterEach(async () => {
    dosel.resume();
    if (browser) await browser.close();
    const status = await dosel.stop();
    assert.equal(status, 0, `dosel's exit status\n${dosel.log}`);
    dosel.remove();
  });

  it('shows the silos grouped by material type in the desktop window\'s terms', async () => {
    assert.deepEqual(await page.locator('section.group h2').allTextContents(),
      ['Kamenivo', 'Cement', 'Voda', 'Přísada']);
    assert.deepEqual(
      await page.locator('section.group[data-type="Aggregate"] .silo .title').allTextContents(),
      ['Zásobník 1', 'Zásobník 2', 'Zásobník 3', 'Zásobník 4']);
    assert.deepEqual(
      await page.locator('section.group[data-type="Aggregate"] .silo .bin').allTextContents(),
      ['váha 1', 'váha 1', 'váha 2', 'váha 2']);
    const first = card(page, 'AggregateSilo1');
    assert.equal(await first.locator('.material').textContent(), '0/4');
    assert.equal(await first.locator('.long').textContent(), 'Písek 0/4');
    assert.equal(await first.locator('.substitution').textContent(), 'ne');
    assert.equal(await card(page, 'AggregateSilo2').locator('.substitution').textContent(), 'ano');
    assert.equal(await card(page, 'CementSilo1').locator('.minor').textContent(), 'Zásobník 2');
    // Cement silo 2 backs silo 1: it says so, and its material cannot change.
    assert.equal(await card(page, 'CementSilo2').locator('.minor-badge').textContent(),
      'Slouží jako pomocný zásobník pro Zásobník 1');
    await card(page, 'CementSilo2').click();
    assert.equal(await page.locator('#editor-title').textContent(), 'Cement – Zásobník 2');
    assert.equal(await page.locator('#material').isDisabled(), true);
    assert.equal(await page.locator('#material-locked').isVisible(), true);
    assert.match(await page.locator('#updated').textContent(), /^aktualizováno \d\d:\d\d:\d\d$/);
  });

  it('confirms old → new, saves, and highlights the changed silo', async () => {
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
    // Touch: the save button is tapped; the change is shown before it is made.
    await page.locator('#save').tap();
    await page.locator('#confirm').waitFor();
    assert.deepEqual(await Promise.all((await page.locator('#confirm-list li').all()).map(text)), [
      'Materiál: prázdný → 8/16 (Štěrk 8/16)',
      'Pomocný zásobník: žádný → Zásobník 4',
      'Možnost náhrady: ne → ano']);
    assert.equal(historyLines(history).length, linesBefore);
    await page.locator('#confirm-save').tap();
    await page.locator('#editor').waitFor({ state: 'hidden' });

    const third = card(page, 'AggregateSilo3');
    assert.equal(await third.locator('.material').textContent(), '8/16');
    assert.equal(await third.locator('.long').textContent(), 'Štěrk 8/16');
    assert.equal(await third.locator('.minor').textContent(), 'Zásobník 4');
    assert.equal(await third.locator('.substitution').textContent(), 'ano');
    assert.match(await third.getAttribute('class'), /\bsaved\b/);
    assert.equal(await page.locator('#status').textContent(), 'Uloženo: Kamenivo – Zásobník 3');
    assert.match(await text(card(page, 'AggregateSilo4')),
      /Slouží jako pomocný zásobník pro Zásobník 3/);
    // The highlight passes.
    await page.waitForFunction(() => !document.querySelector('button.silo.saved'), null,
      { timeout: 10000 });

    const want = {
      Name: '8/16', LongName: 'Štěrk 8/16', Type: 'Aggregate', Silo_Minor: '4', Substitution: '1',
    };
    const iniText = readCp1250(ini);
    assert.deepEqual(iniSection(iniText, 'AggregateSilo3'), want);
    assert.deepEqual(iniSection(iniText, 'Aggregate_Bin2_Silo3'), want);
    const lines = historyLines(history);
    assert.equal(lines.length, linesBefore + 1);
    assert.deepEqual(lines.at(-1).placements.AggregateSilo3, {
      type: 'Aggregate', silo_minor: 4, substitution: 1,
      name: '8/16', name_long: 'Štěrk 8/16', subtype: 'Aggregate',
    });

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

  it('refuses a save over a change made meanwhile on another page, and loses nothing', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    // Page 1 opens Kamenivo 1 (0/4) and leaves the dialog open.
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();

    // Page 2 puts 4/8 into the same silo.
    const other = await browser.context.newPage();
    await other.goto(BASE_URL);
    await editAndAsk(other, 'AggregateSilo1',
      () => other.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await other.locator('#confirm-save').click();
    await other.locator('#editor').waitFor({ state: 'hidden' });

    // Page 1 keeps refreshing under its dialog and marks the changed field.
    const meanwhile = page.locator('#changed-meanwhile');
    await meanwhile.waitFor({ timeout: 10000 });
    assert.match(await meanwhile.textContent(), /nyní obsahuje: 4\/8 \(Štěrk 4\/8\)/);
    assert.equal(await page.locator('.field[data-field="material"]').getAttribute('class'),
      'field changed');
    assert.equal(await text(page.locator('.field[data-field="material"] .now')),
      'Nyní: 4/8 (Štěrk 4/8)');

    // Page 1 allows substitution and saves on top of what it showed: refused.
    await page.locator('#substitution').check();
    await page.locator('#save').click();
    await page.locator('#confirm-save').click();
    const error = page.locator('#save-error');
    await error.waitFor();
    assert.equal(await text(error.locator('.reason')),
      'Uložení se nezdařilo: Zásobník mezitím změnil někdo jiný.');
    assert.match(await text(error.locator('.outcome')),
      /^Nic se neuložilo\. Zásobník nyní obsahuje: 4\/8 \(Štěrk 4\/8\), pomocný zásobník žádný, možnost náhrady ne\./);
    assert.deepEqual(iniSection(readCp1250(ini), 'AggregateSilo1'), {
      Name: '4/8', LongName: 'Štěrk 4/8', Type: 'Aggregate', Silo_Minor: '', Substitution: '0',
    });

    // The dialog now stands on the new state with the operator's own change
    // kept; saving again stores both.
    assert.equal(await page.locator('#material option:checked').textContent(), '4/8 – Štěrk 4/8');
    assert.equal(await page.locator('#substitution').isChecked(), true);
    await page.locator('#save').click();
    assert.deepEqual(await Promise.all((await page.locator('#confirm-list li').all()).map(text)),
      ['Možnost náhrady: ne → ano']);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.deepEqual(iniSection(readCp1250(ini), 'AggregateSilo1'), {
      Name: '4/8', LongName: 'Štěrk 4/8', Type: 'Aggregate', Silo_Minor: '', Substitution: '1',
    });
  });

  it('disables the dialog while a slow save runs', async () => {
    // The save's answer is held back for two seconds.
    await page.route('**/save_new_placement/**', async (route) => {
      await sleep(2000);
      await route.continue();
    });
    await editAndAsk(page, 'AggregateSilo1',
      () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await page.locator('#confirm-save').click();
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Ukládám…');
    assert.equal(await page.locator('#confirm-save').textContent(), 'Ukládám…');
    for (const id of ['#cancel', '#back', '#confirm-save', '#material', '#silo-minor',
      '#substitution']) {
      assert.equal(await page.locator(id).isDisabled(), true, id);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#editor').isVisible(), true);
    await page.locator('#editor').waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal(await card(page, 'AggregateSilo1').locator('.material').textContent(), '4/8');
  });

  it('shows a server that stops answering within the time limit and recovers', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    dosel.pause();
    const banner = page.locator('#load-error');
    const stoppedAt = Date.now();
    await banner.waitFor({ timeout: 10000 });
    assert.ok(Date.now() - stoppedAt < 9000, 'noticed within a refresh and a time limit');
    assert.match(await banner.textContent(),
      /^Server dosel neodpověděl včas\. Údaje na stránce nemusí být aktuální \(naposledy načteny v \d\d:\d\d:\d\d\)/);
    assert.equal(await page.locator('#status').textContent(), 'Bez spojení se serverem dosel');
    // The banner stays in view on a scrolled phone; the cards are dimmed and
    // cannot be opened.
    const box = await banner.boundingBox();
    assert.ok(box.y >= 0 && box.y < 844, `banner at ${box.y}`);
    assert.equal(await card(page, 'AdmixtureSilo2').isDisabled(), true);

    dosel.resume();
    await banner.waitFor({ state: 'hidden', timeout: 15000 });
    assert.equal(await card(page, 'AdmixtureSilo2').isDisabled(), false);
    assert.equal(await page.locator('#status').textContent(),
      'Vyberte zásobník, který chcete změnit.');
  });

  it('explains in Czech why a save failed and what the silo now holds', async (t) => {
    const ini = dosel.file('comm/placemnt.ini');
    const history = dosel.file('dosel/placement_history.jsons');
    try {
      execFileSync('chattr', ['+i', ini], { stdio: 'ignore' });
    } catch (e) {
      t.skip('the immutable attribute is not available here');
      return;
    }
    try {
      const iniBefore = fs.readFileSync(ini);
      const historyBefore = fs.readFileSync(history);
      await editAndAsk(page, 'AggregateSilo1',
        () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
      await page.locator('#confirm-save').click();
      const error = page.locator('#save-error');
      await error.waitFor();
      assert.equal(await text(error.locator('.reason')),
        'Uložení se nezdařilo: Soubor s umístěním materiálů je uzamčen nebo jen pro čtení.');
      assert.equal(await text(error.locator('.outcome')),
        'Nic se neuložilo. Zásobník nyní obsahuje: 0/4 (Písek 0/4), pomocný zásobník žádný, ' +
        'možnost náhrady ne.');
      // The technical detail below names the file; no browser text anywhere.
      assert.match(await text(error.locator('.detail')), /^Podrobnosti: .*placemnt\.ini/);
      assert.doesNotMatch(await text(error), /Failed to fetch|HTTP|500/);
      assert.equal(await page.locator('#status').textContent(), 'Uložení se nezdařilo');
      await page.locator('#cancel').click();
      assert.equal(await page.locator('#status').textContent(),
        'Vyberte zásobník, který chcete změnit.');
      assert.equal(await card(page, 'AggregateSilo1').locator('.material').textContent(), '0/4');
      assert.deepEqual(fs.readFileSync(ini), iniBefore);
      assert.deepEqual(fs.readFileSync(history), historyBefore);
    } finally {
      execFileSync('chattr', ['-i', ini]);
    }
  });

  it('lists the latest changes and undoes one', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    await editAndAsk(page, 'AggregateSilo1',
      () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });

    // The silo's own dialog lists its change.
    await card(page, 'AggregateSilo1').click();
    const own = page.locator('#silo-history > li').first();
    await own.locator('button.undo').waitFor();
    assert.match(await text(own), /Materiál: 0\/4 \(Písek 0\/4\) → 4\/8 \(Štěrk 4\/8\)/);
    await page.locator('#cancel').click();

    // The plant's panel lists it first; "Vrátit" asks before it restores.
    await page.locator('#history-open').click();
    const latest = page.locator('#plant-history > li').first();
    await latest.locator('button.undo').waitFor();
    assert.match(await text(latest), /· Kamenivo – Zásobník 1\s*Materiál: 0\/4 \(Písek 0\/4\) → 4\/8 \(Štěrk 4\/8\)/);
    await latest.locator('button.undo').click();
    await page.locator('#confirm').waitFor();
    assert.match(await text(page.locator('#confirm-title')), /^Vrátit změnu z /);
    assert.deepEqual(await Promise.all((await page.locator('#confirm-list li').all()).map(text)),
      ['Materiál: 4/8 (Štěrk 4/8) → 0/4 (Písek 0/4)']);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await card(page, 'AggregateSilo1').locator('.material').textContent(), '0/4');
    assert.equal(iniSection(readCp1250(ini), 'AggregateSilo1').Name, '0/4');

    // Only a silo's latest change can be undone from the panel.
    await page.locator('#history-open').click();
    await page.locator('#plant-history > li').first().locator('button.undo').waitFor();
    assert.equal(await page.locator('#plant-history > li').count(), 2);
    assert.equal(await page.locator('#plant-history > li').nth(1).locator('button.undo').count(), 0);
  });
});

describe('a plant of 20 silos', { concurrency: 1 }, () => {
  let dosel;
  let browser;

  beforeEach(() => { dosel = new Dosel(copyDemo20()); });

  afterEach(async () => {
    if (browser) await browser.close();
    browser = null;
    assert.equal(await dosel.stop(), 0, dosel.log);
    dosel.remove();
  });

  // The silos whose card lies wholly inside the window.
  const visibleSilos = (page) => page.evaluate(() => [...document.querySelectorAll('button.silo')]
    .filter((b) => {
      const r = b.getBoundingClientRect();
      return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
    }).length);

  it('fits 1920x1080 whole and shows at least 12 silos at 1024x768', async () => {
    let page;
    ({ browser, page } = await startPage(dosel, { width: 1920, height: 1080 }));
    assert.equal(await page.locator('button.silo').count(), 20);
    assert.equal(await visibleSilos(page), 20);
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight),
      true, 'no scrolling at 1920x1080');
    await page.setViewportSize({ width: 1024, height: 768 });
    const shown = await visibleSilos(page);
    assert.ok(shown >= 12, `${shown} of 20 silos visible at 1024x768`);
  });
});
