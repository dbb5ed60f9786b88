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

// A copy of the demo installation whose structure file describes a plant of
// 20 silos: 8 aggregate, 6 cement, 2 water and 4 admixture silos, two bins
// of each type (one for water).
function copyDemo20() {
  const root = copyDemo();
  const structure = { Mixer1: { _type: 'Mixer', sink: 'Final' }, Final: { _type: 'Final' } };
  for (const [type, silos, bins] of [['Aggregate', 8, 2], ['Cement', 6, 2], ['Water', 2, 1],
    ['Admixture', 4, 2]]) {
    for (let b = 1; b <= bins; b += 1) structure[`${type}Bin${b}`] = { _type: 'Bin', sink: 'Mixer1' };
    for (let s = 1; s <= silos; s += 1) {
      structure[`${type}Silo${s}`] = { _type: 'Silo', sink: `${type}Bin${((s - 1) % bins) + 1}` };
    }
  }
  fs.writeFileSync(path.join(root, 'set', 'structure.hjson'), JSON.stringify(structure, null, 2));
  return root;
}

class Dosel {
  constructor(root) {
    this.root = root;
    this.log = '';
  }

  file(rel) { return path.join(this.root, rel); }

  async start() {
    if (await portOpen()) throw new Error(`port ${PORT} is taken by another program`);
    this.proc = spawn(DOSEL_EXE, ['--kor400'], {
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

function historyLines(file) {
  return fs.readFileSync(file, 'ascii').split('\n').filter((l) => l !== '')
    .map((l) => JSON.parse(l));
}

module.exports = {
  BASE_URL, Dosel, copyDemo, copyDemo20, sleep, launchBrowser, readCp1250, iniSection, historyLines, ROOT,
};
