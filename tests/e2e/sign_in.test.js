// Operator sign-in on the page: a plant whose set/ holds operators.ini lets
// only signed-in operators save. The operators are added with kor as an
// engineer adds them, the PIN typed on the page's keypad.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { describe, it, afterEach } = require('node:test');
const {
  BASE_URL, Dosel, KOR_EXE, copyDemo, launchBrowser, historyLines, axeViolations,
} = require('./dosel');

const card = (page, k) => page.locator(`button.silo[data-k="${k}"]`);

function smallTargets(page) {
  return page.evaluate(() => {
    const top = document.querySelector('dialog#sign-in[open]') || document;
    return [...top.querySelectorAll('button, select, input')]
      .filter((n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden')
      .map((n) => [n.id || n.textContent, n.getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`);
  });
}

// A demo plant with the operators Novák (PIN 2468) and Svoboda (PIN 13579),
// added with kor from dosel's working folder, and dosel on it.
async function plantWithOperators(args = []) {
  const dosel = new Dosel(copyDemo(), args);
  for (const [name, pin] of [['Novák', '2468'], ['Svoboda', '13579']]) {
    execFileSync(KOR_EXE, ['operators', 'add', name], {
      cwd: dosel.file('dosel'), input: `${pin}\n${pin}\n`,
    });
  }
  await dosel.start();
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(BASE_URL);
  await card(page, 'AggregateSilo1').waitFor();
  return { dosel, browser, page };
}

async function typePin(page, pin) {
  for (const d of pin) await page.locator(`#keypad button[data-digit="${d}"]`).tap();
}

async function signIn(page, name, pin) {
  await page.locator('#operator-name').selectOption(name);
  await typePin(page, pin);
  await page.locator('#sign-in-submit').tap();
}

// Opens aggregate silo 3, chooses 8/16 with substitution and asks to save.
async function chooseAndConfirm(page) {
  await card(page, 'AggregateSilo3').click();
  await page.locator('#material').selectOption({ label: '8/16 – Štěrk 8/16' });
  await page.locator('#substitution').check();
  await page.locator('#save').click();
  await page.locator('#confirm-save').click();
}

describe('operator sign-in', { concurrency: 1 }, () => {
  let run;

  afterEach(async () => {
    if (!run) return;
    await run.browser.close();
    const status = await run.dosel.stop();
    assert.equal(status, 0, `dosel's exit status\n${run.dosel.log}`);
    run.dosel.remove();
    run = null;
  });

  it('asks for a sign-in before a save, keeps the choice, and names the operator', async () => {
    run = await plantWithOperators();
    const { page, dosel } = run;
    const history = dosel.file('dosel/placement_history.jsons');
    const before = historyLines(history).length;
    assert.equal(await page.locator('#operator-now').textContent(), 'Nikdo nepřihlášen');

    await chooseAndConfirm(page);
    const dialog = page.locator('#sign-in');
    await dialog.waitFor();
    assert.deepEqual(await page.locator('#operator-name option').allTextContents(),
      ['Novák', 'Svoboda']);
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(await smallTargets(page), []);

    await signIn(page, 'Novák', '1111');
    await page.locator('#sign-in-error', { hasText: 'Nesprávná obsluha nebo PIN.' }).waitFor();
    assert.equal(await page.locator('#pin').inputValue(), '', 'a wrong PIN is cleared');
    assert.equal(historyLines(history).length, before);

    await signIn(page, 'Novák', '2468');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#operator-now').textContent(), 'Přihlášen(a): Novák');
    // The confirmation still shows what the operator chose.
    assert.match(await page.locator('#confirm-list').textContent(), /8\/16/);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    const last = historyLines(history).at(-1);
    assert.deepEqual(Object.keys(last), ['t', 'placements', 'operator', 'client']);
    assert.equal(last.operator, 'Novák');
    assert.equal(last.client, '127.0.0.1');
    assert.equal(last.placements.AggregateSilo3.name, '8/16');
    assert.equal(last.placements.AggregateSilo3.substitution, 1);

    await page.locator('#history-open').click();
    await page.locator('#plant-history .who', { hasText: 'Novák, počítač 127.0.0.1' }).waitFor();
    await page.locator('#history-close').click();

    await page.locator('#sign-out').tap();
    await page.locator('#sign-in-open').waitFor();
    assert.equal(await page.locator('#operator-now').textContent(), 'Nikdo nepřihlášen');
    const saved = await page.request.post(`${BASE_URL}save_new_placement/AggregateSilo3`, {
      data: { type: 'Aggregate', silo_minor: null, substitution: 0, name: null, name_long: null, subtype: null },
    });
    assert.equal(saved.status(), 401);
    assert.equal((await saved.json()).reason, 'signed_out');
  });

  it('locks an operator after five wrong PINs, not the others', async () => {
    run = await plantWithOperators();
    const { page, dosel } = run;
    await page.locator('#sign-in-open').tap();
    for (let i = 1; i <= 4; i += 1) {
      await signIn(page, 'Svoboda', '0000');
      await page.locator('#sign-in-error', { hasText: 'Nesprávná' }).waitFor();
      await page.locator('#sign-in-submit:enabled').waitFor();
    }
    await signIn(page, 'Svoboda', '0000');
    await page.locator('#sign-in-error', { hasText: 'zablokována na 5 min' }).waitFor();
    // The right PIN does not help while the lock lasts.
    await page.locator('#sign-in-submit:enabled').waitFor();
    await signIn(page, 'Svoboda', '13579');
    await page.locator('#sign-in-error', { hasText: 'zablokována' }).waitFor();
    assert.match(dosel.log, /operator Svoboda locked for 300 s after 5 wrong PINs/);
    assert.doesNotMatch(dosel.log, /13579|0000/);

    await page.locator('#sign-in-submit:enabled').waitFor();
    await signIn(page, 'Novák', '2468');
    await page.locator('#sign-in').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#operator-now').textContent(), 'Přihlášen(a): Novák');
  });

  it('a session that ended on the server asks again and keeps the choice', async () => {
    // Sessions end after 3 s without activity.
    run = await plantWithOperators(['--session-minutes', '0.05']);
    const { page, dosel } = run;
    const history = dosel.file('dosel/placement_history.jsons');
    await page.locator('#sign-in-open').tap();
    await signIn(page, 'Novák', '2468');
    await page.locator('#sign-in').waitFor({ state: 'hidden' });

    await card(page, 'AggregateSilo3').click();
    await page.locator('#material').selectOption({ label: '8/16 – Štěrk 8/16' });
    await page.locator('#substitution').check();
    await page.locator('#save').click();
    await page.waitForTimeout(3500);
    const before = historyLines(history).length;
    await page.locator('#confirm-save').click();
    await page.locator('#sign-in-why', { hasText: 'Přihlášení skončilo' }).waitFor();
    assert.equal(historyLines(history).length, before, 'nothing is stored');
    assert.match(dosel.log, /refused to save the placement of AggregateSilo3: no operator is signed in/);

    await signIn(page, 'Novák', '2468');
    await page.locator('#sign-in').waitFor({ state: 'hidden' });
    assert.match(await page.locator('#confirm-list').textContent(), /8\/16/);
    await page.locator('#confirm-save').click();
    await page.locator('#editor').waitFor({ state: 'hidden' });
    assert.equal(historyLines(history).at(-1).placements.AggregateSilo3.name, '8/16');
  });

  it('without operators.ini anyone saves, and dosel warns at start', async () => {
    const dosel = new Dosel(copyDemo());
    await dosel.start();
    run = { dosel, browser: await launchBrowser() };
    assert.match(dosel.log, /WARNING: no operators.ini file: anyone who reaches port 7783 can change placements/);
    const page = await run.browser.context.newPage();
    await page.goto(BASE_URL);
    await card(page, 'AggregateSilo1').waitFor();
    assert.equal(await page.locator('#who').isHidden(), true);
  });
});
