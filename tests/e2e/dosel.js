// Helpers of the page tests: a throw-away copy of the demo installation,
// dosel --kor400 running in it on port 7783, and Debian's Chromium driven by
// playwright-core.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const DOSEL_EXE = process.env.DOSEL_EXE || path.join(ROOT, 'build', 'kordosel', 'dosel');
// kor of the same build, beside dosel's folder.
const KOR_EXE = process.env.KOR_EXE ||
  path.join(path.dirname(DOSEL_EXE), '..', 'tools', 'kor', 'kor');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const PORT = 7783;
const BASE_URL = `http://127.0.0.1:${PORT}/`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function portOpen() {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: PORT });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

// A copy of demo/ under a new temporary directory; returns its root.
function copyDemo() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'dosel-page-'));
  fs.cpSync(path.join(ROOT, 'demo'), root, { recursive: true });
  return root;
}

// cp1250 bytes of a text of Czech letters (and ASCII), for the plant's INI
// files.
const CP1250 = {
  'Á': 0xC1, 'Č': 0xC8, 'Ď': 0xCF, 'É': 0xC9, 'Ě': 0xCC, 'Í': 0xCD, 'Ň': 0xD2, 'Ó': 0xD3,
  'Ř': 0xD8, 'Š': 0x8A, 'Ť': 0x8D, 'Ú': 0xDA, 'Ů': 0xD9, 'Ý': 0xDD, 'Ž': 0x8E,
  'á': 0xE1, 'č': 0xE8, 'ď': 0xEF, 'é': 0xE9, 'ě': 0xEC, 'í': 0xED, 'ň': 0xF2, 'ó': 0xF3,
  'ř': 0xF8, 'š': 0x9A, 'ť': 0x9D, 'ú': 0xFA, 'ů': 0xF9, 'ý': 0xFD, 'ž': 0x9E,
};

function cp1250(text) {
  return Buffer.from([...text].map((c) => {
    if (c.charCodeAt(0) < 0x80) return c.charCodeAt(0);
    if (!(c in CP1250)) throw new Error(`no cp1250 byte for ${c}`);
    return CP1250[c];
  }));
}

// A long name of exactly 60 characters: `text` filled up with a supplier's
// remark, as real catalogues carry them.
function long60(text) {
  const filled = `${text}, dodavatel Těžební společnost Dolní Bučice a.s.`;
  return filled.slice(0, 60);
}

// The 20 silos of a real plant over the 4 material types (two bins each,
// one for water), every silo holding a material with a 60-character long
// name. [type, subtype, short name, long name] per silo, in silo order.
const PLANT20 = [
  ['Aggregate', 'Aggregate', '0/4 Luleč', 'Písek praný 0/4 Luleč'],
  ['Aggregate', 'Aggregate', '0/4 Bílčice', 'Písek praný 0/4 Bílčice'],
  ['Aggregate', 'Aggregate', '4/8 Luleč', 'Štěrk drcený 4/8 Luleč'],
  ['Aggregate', 'Aggregate', '4/8 Bílčice', 'Štěrk těžený 4/8 Bílčice'],
  ['Aggregate', 'Aggregate', '8/16 Luleč', 'Štěrk drcený 8/16 Luleč'],
  ['Aggregate', 'Aggregate', '8/16 Bílčice', 'Štěrk těžený 8/16 Bílčice'],
  ['Aggregate', 'Aggregate', '16/22 Luleč', 'Štěrk drcený 16/22 Luleč'],
  ['Aggregate', 'Aggregate', '16/22 Bílčice', 'Štěrk těžený 16/22 Bílčice'],
  ['Cement', 'Cement', 'CEM I 42,5 R', 'Portlandský cement CEM I 42,5 R Mokrá'],
  ['Cement', 'Cement', 'CEM II/A-S 42,5 R', 'Portlandský struskový cement CEM II/A-S 42,5 R'],
  ['Cement', 'Cement', 'CEM II/B-M 32,5 R', 'Směsný portlandský cement CEM II/B-M (S-LL) 32,5 R'],
  ['Cement', 'Cement', 'CEM III/A 42,5 N', 'Vysokopecní cement CEM III/A 42,5 N-LH Štramberk'],
  ['Cement', 'Addition', 'Popílek Dětmarovice', 'Elektrárenský popílek Dětmarovice'],
  ['Cement', 'Addition', 'Mikrosilika', 'Křemičitý úlet (mikrosilika) v suspenzi'],
  ['Water', 'CleanWater', 'Voda z řadu', 'Pitná voda z veřejného řadu'],
  ['Water', 'RecycledWater', 'Recyklovaná', 'Recyklovaná voda z odkalovací nádrže'],
  ['Admixture', 'Admixture', 'Plastifikátor PL1', 'Plastifikační přísada na bázi lignosulfonátů'],
  ['Admixture', 'Admixture', 'Superplast. SP2', 'Superplastifikační přísada na bázi polykarboxylátů'],
  ['Admixture', 'Admixture', 'Provzdušňovač', 'Provzdušňovací přísada pro betony odolné mrazu'],
  ['Admixture', 'Admixture', 'Zpomalovač', 'Zpomalovač tuhnutí pro betonáž za vysokých teplot'],
].map(([type, subtype, name, long]) => [type, subtype, name, long60(long)]);

// A copy of the demo installation turned into a plant of 20 silos: 8
// aggregate, 6 cement, 2 water and 4 admixture silos, two bins of each type
// (one for water), with a catalogue and a placement of real-length names.
function copyDemo20() {
  const root = copyDemo();
  const structure = { Mixer1: { _type: 'Mixer', sink: 'Final' }, Final: { _type: 'Final' } };
  const materials = [];
  const placements = [];
  const count = {};
  for (const [type, subtype, name, long] of PLANT20) {
    const bins = type === 'Water' ? 1 : 2;
    const s = (count[type] = (count[type] || 0) + 1);
    for (let b = 1; b <= bins; b += 1) structure[`${type}Bin${b}`] = { _type: 'Bin', sink: 'Mixer1' };
    structure[`${type}Silo${s}`] = { _type: 'Silo', sink: `${type}Bin${((s - 1) % bins) + 1}` };
    materials.push(`[${subtype}${materials.length + 1}]\r\nName=${name}\r\nLongName=${long}\r\n`);
    placements.push(`[${type}Silo${s}]\r\nName=${name}\r\nLongName=${long}\r\n` +
      `Type=${subtype}\r\nSilo_Minor=\r\nSubstitution=${s % 2}\r\n`);
  }
  fs.writeFileSync(path.join(root, 'set', 'structure.hjson'), JSON.stringify(structure, null, 2));
  fs.writeFileSync(path.join(root, 'comm', 'material.ini'), cp1250(materials.join('\r\n')));
  fs.writeFileSync(path.join(root, 'comm', 'placemnt.ini'), cp1250(placements.join('\r\n')));
  return root;
}

class Dosel {
  // `args`: options besides --kor400.
  constructor(root, args = []) {
    this.root = root;
    this.args = args;
    this.log = '';
  }

  file(rel) { return path.join(this.root, rel); }

  async start() {
    if (await portOpen()) throw new Error(`port ${PORT} is taken by another program`);
    this.proc = spawn(DOSEL_EXE, ['--kor400', ...this.args], {
      cwd: this.file('dosel'),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.proc.stderr.on('data', (d) => { this.log += d; });
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => resolve({ code, signal }));
      this.proc.on('error', (e) => resolve({ code: null, signal: null, error: e }));
    });
    const until = Date.now() + 20000;
    while (Date.now() < until) {
      if (this.log.includes('will listen on port 7783') && await portOpen()) return;
      const done = await Promise.race([this.exited, sleep(100)]);
      if (done) throw new Error(`dosel ended while starting: ${JSON.stringify(done)}\n${this.log}`);
    }
    throw new Error(`dosel did not listen on port ${PORT}\n${this.log}`);
  }

  // Creates the quit file and waits for dosel to end; its exit status.
  async stop() {
    if (!this.proc) return null;
    fs.writeFileSync(this.file('dosel/quit'), '');
    const done = await Promise.race([this.exited, sleep(20000)]);
    if (!done) {
      this.proc.kill('SIGKILL');
      await this.exited;
      throw new Error(`dosel did not end after the quit file\n${this.log}`);
    }
    this.proc = null;
    return done.code;
  }

  // Stops and continues the server process: a server that stops answering.
  pause() { this.proc.kill('SIGSTOP'); }

  resume() {
    if (this.proc) this.proc.kill('SIGCONT');
  }

  remove() { fs.rmSync(this.root, { recursive: true, force: true }); }
}

// A headless Chromium with a fresh profile and a touch screen.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dosel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    hasTouch: true,
    viewport: { width: 1280, height: 900 },
    locale: 'cs-CZ',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// cp1250 text of the INI files as a JavaScript string.
function readCp1250(file) {
  return new TextDecoder('windows-1250').decode(fs.readFileSync(file));
}

// The keys and values of one INI section.
function iniSection(text, name) {
  const out = {};
  const lines = text.split(/\r?\n/);
  let i = lines.indexOf(`[${name}]`);
  if (i < 0) return null;
  for (i += 1; i < lines.length && !lines[i].startsWith('['); i += 1) {
    const eq = lines[i].indexOf('=');
    if (eq > 0) out[lines[i].slice(0, eq)] = lines[i].slice(eq + 1);
  }
  return out;
}

// axe-core's findings on the page as it stands, every rule on (the
// experimental ones too); each as "rule: target, ...".
async function axeViolations(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) {
    // Evaluated, not added as a script tag: the page's content security
    // policy refuses inline scripts, and rightly so.
    await page.evaluate(fs.readFileSync(path.join(ROOT, 'tests/e2e/node_modules/axe-core/axe.min.js'), 'utf8'));
  }
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      rules: { 'label-content-name-mismatch': { enabled: true } },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

function historyLines(file) {
  return fs.readFileSync(file, 'ascii').split('\n').filter((l) => l !== '')
    .map((l) => JSON.parse(l));
}

module.exports = {
  BASE_URL, Dosel, KOR_EXE, PLANT20, copyDemo, copyDemo20, sleep, launchBrowser, readCp1250, iniSection, historyLines, ROOT,
  axeViolations,
};
