// The operator page in a real Chromium against dosel --kor400 on a copy of
// the demo installation. The cases run one after another: dosel's port is
// fixed at 7783.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { describe, it, beforeEach, afterEach } = require('node:test');
const {
  BASE_URL, Dosel, PLANT20, axeViolations, copyDemo, copyDemo20, launchBrowser, readCp1250, iniSection,
  historyLines, sleep,
} = require('./dosel');

const card = (page, k) => page.locator(`button.silo[data-k="${k}"]`);

// Every control the operator can touch in the page's present state that is
// smaller than 44x44 px (a check box counts with its label).
function smallTargets(page) {
  return page.evaluate(() => {
    const top = document.querySelector('dialog[open]') || document;
    return [...top.querySelectorAll('button, select, label.check, input:not([type="checkbox"])')]
      .filter((n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden')
      .map((n) => [n.id || n.className || n.tagName, n.getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`);
  });
}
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
  // Whatever the page does must stay within its content security policy.
  page.policyViolations = [];
  page.on('console', (m) => {
    if (m.text().includes('Content Security Policy')) page.policyViolations.push(m.text());
  });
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
    const violations = page ? page.policyViolations : [];
    if (browser) await browser.close();
    const status = await dosel.stop();
    assert.equal(status, 0, `dosel's exit status\n${dosel.log}`);
    dosel.remove();
    assert.deepEqual(violations, []);
  });

  it('shows the silos grouped by material type in the desktop window\'s terms', async () => {
    assert.deepEqual(await page.locator('section.group h2').allTextContents(),
      ['Kamenivo', 'Cement', 'Voda', 'Přísada']);
    assert.deepEqual(
      await page.locator('section.group[data-type="Aggregate"] .silo .title').allTextContents(),
      ['Zásobník 1', 'Zásobník 2', 'Zásobník 3', 'Zásobník 4']);
    assert.deepEqual(
      await page.locator('section.group[data-type="Aggregate"] .silo .bin').allTextContents(),
      ['1', '1', '2', '2']);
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

  it('puts an open dialog on top of a change made meanwhile on another page', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    // Page 1 opens Kamenivo 1 (0/4) and leaves the dialog open.
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();
    await page.locator('#substitution').check();

    // Page 2 puts 4/8 into the same silo.
    const other = await browser.context.newPage();
    await other.goto(BASE_URL);
    await editAndAsk(other, 'AggregateSilo1',
      () => other.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await other.locator('#confirm-save').click();
    await other.locator('#editor').waitFor({ state: 'hidden' });

    // Page 1 keeps refreshing under its dialog and marks the changed field;
    // the operator's own choice stays.
    const meanwhile = page.locator('#changed-meanwhile');
    await meanwhile.waitFor({ timeout: 10000 });
    assert.match(await meanwhile.textContent(), /nyní obsahuje: 4\/8 \(Štěrk 4\/8\)/);
    assert.equal(await page.locator('.field[data-field="material"]').getAttribute('class'),
      'field changed');
    assert.equal(await text(page.locator('.field[data-field="material"] .now')),
      'Nyní: 4/8 (Štěrk 4/8)');
    assert.equal(await page.locator('#material option:checked').textContent(), '4/8 – Štěrk 4/8');
    assert.equal(await page.locator('#substitution').isChecked(), true);

    // The confirmation shows what the silo holds now, and the save goes
    // through on top of it.
    await page.locator('#save').click();
    assert.deepEqual(await Promise.all((await page.locator('#confirm-list li').all()).map(text)),
      ['Možnost náhrady: ne → ano']);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#alarms').isVisible(), false);
    assert.deepEqual(iniSection(readCp1250(ini), 'AggregateSilo1'), {
      Name: '4/8', LongName: 'Štěrk 4/8', Type: 'Aggregate', Silo_Minor: '', Substitution: '1',
    });
  });

  it('refuses a save over a change it had not seen yet, and loses nothing', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    // Page 1 keeps seeing the silo as it was until its save goes out.
    const before = await page.evaluate(() => fetch('/get_fill_data').then((r) => r.text()));
    await page.route('**/get_fill_data', (route) => route.fulfill({
      contentType: 'application/json', body: before,
    }));
    await page.route('**/save_new_placement/**', async (route) => {
      await page.unroute('**/get_fill_data');
      await route.continue();
    });
    await editAndAsk(page, 'AggregateSilo1', () => page.locator('#substitution').check());
    const other = await browser.context.newPage();
    await other.goto(BASE_URL);
    await editAndAsk(other, 'AggregateSilo1',
      () => other.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await other.locator('#confirm-save').click();
    await other.locator('#editor').waitFor({ state: 'hidden' });

    await page.locator('#confirm-save').click();
    const error = page.locator('#save-error');
    await error.waitFor();
    assert.equal(await text(error.locator('.reason')),
      'Uložení se nezdařilo: Zásobník mezitím změnil někdo jiný.');
    assert.match(await text(error.locator('.outcome')),
      /^Nic se neuložilo\. Zásobník nyní obsahuje: 4\/8 \(Štěrk 4\/8\), pomocný zásobník žádný, možnost náhrady ne\./);
    assert.equal(await page.locator('#changed-meanwhile').isVisible(), false);
    assert.equal(await error.locator('.detail').isVisible(), false);
    // The dialog stands on the new state with the operator's own change kept;
    // saving again stores both.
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

  it('takes back a confirmation whose old values changed meanwhile', async () => {
    await editAndAsk(page, 'AggregateSilo1', () => page.locator('#substitution').check());
    const other = await browser.context.newPage();
    await other.goto(BASE_URL);
    await editAndAsk(other, 'AggregateSilo1',
      () => other.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    await other.locator('#confirm-save').click();
    await other.locator('#editor').waitFor({ state: 'hidden' });
    // The confirmation of page 1 named 0/4 as the old material: it goes.
    await page.locator('#confirm').waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal(await page.locator('#changed-meanwhile').isVisible(), true);
    await page.locator('#save').click();
    assert.deepEqual(await Promise.all((await page.locator('#confirm-list li').all()).map(text)),
      ['Možnost náhrady: ne → ano']);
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
      // The technical detail below names the file, in Czech; no browser or
      // log text anywhere.
      assert.equal(await text(error.locator('.detail')),
        'Podrobnosti: Soubor: ../comm/placemnt.ini. Přesný popis chyby je v protokolu programu dosel ' +
        '(dosel.log).');
      assert.doesNotMatch(await text(error), /Failed to fetch|HTTP|500|cannot|refused/);
      assert.equal(await page.locator('#status').textContent(), 'Uložení se nezdařilo');
      await page.locator('#cancel').click();
      assert.equal(await page.locator('#status').textContent(),
        'Vyberte zásobník, který chcete změnit.');
      // The failure stays in the page's head, red, with its time.
      const alarm = page.locator('#alarms .alarm[data-k="AggregateSilo1"]');
      assert.match(await text(alarm.locator('p')), /^\d\d:\d\d:\d\d · Kamenivo – Zásobník 1: Uložení se nezdařilo: Soubor s umístěním materiálů je uzamčen nebo jen pro čtení\. Nic se neuložilo\./);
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
    // Without operators.ini the change names the client it came from.
    assert.match(await text(latest), /· Kamenivo – Zásobník 1 · počítač 127\.0\.0\.1\s*Materiál: 0\/4 \(Písek 0\/4\) → 4\/8 \(Štěrk 4\/8\)/);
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

  it('keeps a failed save in view until the silo saves or the line is dismissed', async () => {
    const ask = (k, choose) => editAndAsk(page, k, choose);
    const to48 = () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' });
    // The request never reaches dosel: nothing was saved, and the page says
    // so plainly.
    await page.route('**/save_new_placement/**', (route) => route.abort('connectionrefused'));
    await ask('AggregateSilo1', to48);
    await page.locator('#confirm-save').click();
    const error = page.locator('#save-error');
    await error.waitFor();
    assert.equal(await text(error.locator('.reason')),
      'Uložení se nezdařilo: Server dosel není dostupný.');
    assert.match(await text(error.locator('.outcome')),
      /^Nic se neuložilo\. Zásobník nyní obsahuje: 0\/4 \(Písek 0\/4\)/);
    await page.locator('#cancel').click();

    const alarm = page.locator('#alarms .alarm');
    assert.equal(await alarm.count(), 1);
    assert.match(await text(alarm.locator('p')),
      /^\d\d:\d\d:\d\d · Kamenivo – Zásobník 1: Uložení se nezdařilo: Server dosel není dostupný\. Nic se neuložilo\.$/);
    assert.deepEqual(await alarm.evaluate((n) => [getComputedStyle(n).color,
      getComputedStyle(n.parentElement).backgroundColor]), ['rgb(138, 17, 17)', 'rgb(253, 232, 232)']);
    assert.deepEqual(await smallTargets(page), []);
    assert.deepEqual(await axeViolations(page), []);

    // It outlasts refreshes and a save of another silo; the silo's own next
    // save clears it.
    await page.unroute('**/save_new_placement/**');
    await ask('AggregateSilo2', () => page.locator('#substitution').uncheck());
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await alarm.count(), 1);
    await ask('AggregateSilo1', to48);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#alarms').isVisible(), false);

    // Or the operator dismisses it.
    await page.route('**/save_new_placement/**', (route) => route.abort('connectionrefused'));
    await ask('AggregateSilo1', () => page.locator('#substitution').check());
    await page.locator('#confirm-save').click();
    await error.waitFor();
    await page.locator('#cancel').click();
    await alarm.locator('button.dismiss').click();
    assert.equal(await page.locator('#alarms').isVisible(), false);
  });

  it('says above an open dialog that dosel does not answer, and saving waits', async () => {
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();
    await page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' });
    dosel.pause();
    const stale = page.locator('#editor-stale');
    await stale.waitFor({ timeout: 10000 });
    assert.match(await text(stale), /^Server dosel neodpověděl včas\. .*Uložit lze, až server opět odpoví\.$/);
    // On top of everything: the point in its middle belongs to it.
    assert.equal(await stale.evaluate((n) => {
      const r = n.getBoundingClientRect();
      return n.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    }), true);
    assert.equal(await page.locator('#save').isDisabled(), true);
    assert.deepEqual(await axeViolations(page), []);
    // Not even a submit by the keyboard's Enter gets through to the
    // confirmation.
    await page.locator('#editor-form').evaluate((f) => f.requestSubmit());
    assert.equal(await page.locator('#confirm').isVisible(), false);

    dosel.resume();
    await stale.waitFor({ state: 'hidden', timeout: 15000 });
    assert.equal(await page.locator('#save').isDisabled(), false);
    assert.equal(await page.locator('#material option:checked').textContent(), '4/8 – Štěrk 4/8');
  });

  it('takes a save whose answer was lost, and which went through, as saved', async () => {
    const ini = dosel.file('comm/placemnt.ini');
    // dosel stops as the save reaches it and goes on once the page gave up.
    await page.route('**/save_new_placement/**', async (route) => {
      dosel.pause();
      await route.continue();
    });
    await editAndAsk(page, 'AggregateSilo1',
      () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    // Whether the red error and the yellow "changed meanwhile" ever show
    // together.
    await page.evaluate(() => {
      const both = () => !document.getElementById('save-error').hidden &&
        !document.getElementById('changed-meanwhile').hidden;
      window.bothShown = false;
      new MutationObserver(() => { window.bothShown = window.bothShown || both(); })
        .observe(document.getElementById('editor'), { attributes: true, subtree: true });
    });
    await page.locator('#confirm-save').click();
    const error = page.locator('#save-error');
    await error.waitFor({ timeout: 20000 });
    assert.match(await text(error.locator('.outcome')), /^Není jisté, zda se změna uložila\./);
    dosel.resume();

    await page.locator('#editor').waitFor({ state: 'hidden', timeout: 20000 });
    assert.equal(await page.evaluate(() => window.bothShown), false);
    assert.equal(await page.locator('#status').textContent(),
      'Uloženo (potvrzeno dodatečně): Kamenivo – Zásobník 1');
    assert.equal(await card(page, 'AggregateSilo1').locator('.material').textContent(), '4/8');
    assert.equal(await page.locator('#alarms').isVisible(), false);
    assert.equal(iniSection(readCp1250(ini), 'AggregateSilo1').Name, '4/8');

    // The same with the dialog closed meanwhile: the red line goes once the
    // silo is seen holding what was sent.
    await editAndAsk(page, 'AggregateSilo2',
      () => page.locator('#material').selectOption({ label: '16/22 – Štěrk 16/22' }));
    await page.locator('#confirm-save').click();
    await error.waitFor({ timeout: 20000 });
    await page.locator('#cancel').click();
    const alarm = page.locator('#alarms .alarm[data-k="AggregateSilo2"]');
    assert.match(await text(alarm.locator('p')), /Není jisté, zda se změna uložila\.$/);
    dosel.resume();
    await alarm.waitFor({ state: 'detached', timeout: 20000 });
    assert.equal(await card(page, 'AggregateSilo2').locator('.material').textContent(), '16/22');
  });

  it('keeps Tab inside the dialog and takes Escape one step back', async () => {
    const inside = (id) => page.evaluate((d) =>
      document.getElementById(d).contains(document.activeElement), id);
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();
    await page.locator('#silo-history > li').first().waitFor();
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 1; i <= 12; i += 1) {
        await page.keyboard.press(key);
        assert.equal(await inside('editor'), true, `${key} pressed ${i} times`);
      }
    }
    await page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' });
    await page.locator('#save').click();
    await page.locator('#confirm').waitFor();
    for (let i = 1; i <= 6; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await inside('editor'), true, `Tab at the confirmation ${i} times`);
    }
    // Escape at the confirmation goes back to the fields, with the choice.
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#editor').isVisible(), true);
    assert.equal(await page.locator('#confirm').isVisible(), false);
    assert.equal(await page.locator('#material option:checked').textContent(), '4/8 – Štěrk 4/8');
    await page.keyboard.press('Escape');
    await page.locator('#editor').waitFor({ state: 'hidden' });

    // The plant's history panel keeps Tab too.
    await page.locator('#history-open').click();
    await page.locator('#history').waitFor();
    for (let i = 1; i <= 6; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await inside('history'), true, `Tab in the history ${i} times`);
    }
  });

  it('has no axe findings and no touch target under 44x44 px in any state', async () => {
    const check = async (state) => {
      assert.deepEqual(await axeViolations(page), [], `axe-core, ${state}`);
      assert.deepEqual(await smallTargets(page), [], `touch targets, ${state}`);
    };
    await check('the silos');
    await card(page, 'AggregateSilo1').click();
    await page.locator('#editor').waitFor();
    await check('the dialog');
    await page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' });
    await page.locator('#save').click();
    await page.locator('#confirm').waitFor();
    await check('the confirmation');
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    await page.locator('#history-open').click();
    await page.locator('#plant-history button.undo').waitFor();
    await check('the history with an undo');
    await page.locator('#history-close').click();
    dosel.pause();
    await page.locator('#load-error').waitFor({ timeout: 10000 });
    await check('stale');
  });

  it('explains a refused value in Czech, with the letters as letters', async () => {
    const catalogue = dosel.file('comm/material.ini');
    await editAndAsk(page, 'AggregateSilo1',
      () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
    // The catalogue loses 4/8 while the confirmation is shown.
    const bytes = fs.readFileSync(catalogue, 'latin1').replace(/\[Aggregate2\][^[]*/, '');
    fs.writeFileSync(catalogue, bytes, 'latin1');
    await page.locator('#confirm-save').click();
    const error = page.locator('#save-error');
    await error.waitFor();
    assert.equal(await text(error.locator('.reason')), 'Uložení se nezdařilo: ' +
      'Zvolený materiál už v katalogu materiálů pro tento zásobník není.');
    assert.equal(await text(error.locator('.detail')),
      'Podrobnosti: Katalog materiálů (material.ini) nemá pro typ Kamenivo materiál „4/8“.');
    assert.doesNotMatch(await text(error), /\\u[0-9a-f]{4}|refused|catalogue/i);
  });
});

describe('a change found in the placement file', { concurrency: 1 }, () => {
  it('shows in the history as a change made outside dosel, with the time it was found', async (t) => {
    const dosel = new Dosel(copyDemo());
    let browser;
    try {
      // A first run writes the history's start; then, with dosel stopped,
      // somebody allows substitution for cement silo 1 by hand, and the
      // history carries the change as dosel records one it finds in the
      // file.
      await dosel.start();
      assert.equal(await dosel.stop(), 0, dosel.log);
      const ini = dosel.file('comm/placemnt.ini');
      const history = dosel.file('dosel/placement_history.jsons');
      fs.writeFileSync(ini, fs.readFileSync(ini, 'latin1').replace(
        /(\[(?:CementSilo1|Cement_Bin1_Silo1)\][^[]*Substitution=)0/g, '$11'), 'latin1');
      const last = historyLines(history).at(-1);
      const found = Math.floor(last.t) + 3600;
      last.placements.CementSilo1.substitution = 1;
      fs.appendFileSync(history,
        `${JSON.stringify({ t: found, placements: last.placements, source: 'file' })}\n`);

      let page;
      ({ browser, page } = await startPage(dosel));
      const answer = await page.evaluate(() => fetch('/history?limit=5').then((r) => r.json()));
      if (!answer.some((c) => c.source === 'file')) {
        // A dosel that does not report where a change came from yet: the
        // page is checked against the answer such a dosel gives.
        t.diagnostic('dosel does not report "source"; the page is checked on its own');
        await page.route('**/history?**', async (route) => {
          const changes = await (await route.fetch()).json();
          for (const c of changes) if (c.t === found) c.source = 'file';
          await route.fulfill({ json: changes });
        });
      }
      const shown = new Date(found * 1000);
      const pad = (n) => String(n).padStart(2, '0');
      const time = `${shown.getDate()}. ${shown.getMonth() + 1}. ${shown.getFullYear()} ` +
        `${pad(shown.getHours())}:${pad(shown.getMinutes())}:${pad(shown.getSeconds())}`;

      await page.locator('#history-open').click();
      const first = page.locator('#plant-history > li').first();
      await first.locator('.source').waitFor();
      assert.equal(await text(first.locator('.when')), `${time} · Cement – Zásobník 1 · změna mimo dosel`);
      assert.equal(await text(first.locator('ul')), 'Možnost náhrady: ne → ano');
      await page.locator('#history-close').click();
      // A change made on the page carries no such mark.
      await editAndAsk(page, 'AggregateSilo1',
        () => page.locator('#material').selectOption({ label: '4/8 – Štěrk 4/8' }));
      await page.locator('#confirm-save').click();
      await page.locator('#editor').waitFor({ state: 'hidden' });
      await page.locator('#history-open').click();
      await page.locator('#plant-history > li').nth(1).locator('.source').waitFor();
      assert.equal(await page.locator('#plant-history > li').first().locator('.source').count(), 0);
    } finally {
      if (browser) await browser.close();
      assert.equal(await dosel.stop(), 0, dosel.log);
      dosel.remove();
    }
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

  // Per card: whether its silo number stands on one line, uncut, and is the
  // largest text after the material.
  const numberFaults = (page) => page.evaluate(() => [...document.querySelectorAll('button.silo')]
    .flatMap((b) => {
      const title = b.querySelector('.title');
      const size = (n) => parseFloat(getComputedStyle(n).fontSize);
      const lineHeight = title.getBoundingClientRect().height;
      const faults = [];
      if (title.getClientRects().length !== 1 || lineHeight > size(title) * 1.6) faults.push('wraps');
      if (title.scrollWidth > title.clientWidth || title.getBoundingClientRect().right >
        b.getBoundingClientRect().right) faults.push('is cut');
      if (!(size(b.querySelector('.material')) > size(title))) faults.push('outgrows the material');
      for (const n of b.querySelectorAll('.long, .facts, .minor-badge')) {
        if (!(size(title) > size(n))) faults.push(`is not larger than ${n.className}`);
      }
      return faults.map((f) => `${b.dataset.k}: the number ${f}`);
    }));

  it('fits 1920x1080 whole and shows every type at 1024x768', async () => {
    let page;
    ({ browser, page } = await startPage(dosel, { width: 1920, height: 1080 }));
    assert.equal(await page.locator('button.silo').count(), 20);
    // The fixture is what a real plant carries: 60-character long names.
    assert.equal(await card(page, 'CementSilo2').locator('.long').textContent(), PLANT20[9][3]);
    assert.equal(PLANT20[9][3].length, 60);
    assert.equal(await visibleSilos(page), 20);
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight),
      true, 'no scrolling at 1920x1080');
    assert.deepEqual(await numberFaults(page), []);
    // The whole names are the card's tooltip.
    assert.equal(await card(page, 'CementSilo2').getAttribute('title'),
      `${PLANT20[9][2]} (${PLANT20[9][3]})`);

    // A low panel, and desk screens under a browser's bars: compact, whole.
    for (const [width, height] of [[1024, 768], [1366, 768], [1280, 900], [1600, 900]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await visibleSilos(page), 20, `all 20 silos at ${width}x${height}`);
      assert.deepEqual(await numberFaults(page), [], `${width}x${height}`);
      assert.equal(await page.locator('#below').isVisible(), false, `${width}x${height}`);
    }
  });

  it('names the groups that lie below the window\'s edge', async () => {
    let page;
    ({ browser, page } = await startPage(dosel, { width: 800, height: 500 }));
    const below = page.locator('#below');
    await below.waitFor();
    // Exactly the groups that reach below the bar are named, with their
    // silo counts.
    const hidden = await page.evaluate(() => {
      const edge = document.getElementById('below').getBoundingClientRect().top;
      return [...document.querySelectorAll('section.group')]
        .filter((g) => g.getBoundingClientRect().bottom > edge + 1)
        .map((g) => `${g.querySelector('h2').textContent} (${g.querySelectorAll('button.silo').length})`);
    });
    assert.ok(hidden.length > 0);
    assert.equal(await text(below), `Níže jsou další zásobníky: ${hidden.join(', ')} ↓`);
    assert.deepEqual((await below.boundingBox()).height >= 44, true);
    // Scrolled to the end, nothing lies below.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await below.waitFor({ state: 'hidden' });
  });
});
