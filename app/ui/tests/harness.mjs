// Serves the page on 127.0.0.1 with the content security policy the application sends, and opens
// it in Debian's chromium (driven by playwright-core from tests/peers/browser) with a stand-in
// bridge at window.zarvo that records every call and answers from a per-test table.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '..');
const repo = path.resolve(uiDir, '..', '..');
const require = createRequire(path.join(repo, 'tests', 'peers', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

// The build's version as the shell reports it (ctest passes it); any value serves the stand-in.
export const APP_VERSION = process.env.ZARVO_APP_VERSION || '0.0.0';
export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";
export const SETTINGS_FALLBACK = `globalThis.ZARVO_SETTINGS = Object.freeze({
  apiUrl: "https://api.zarvo.invalid/graphql",
  posUrl: "https://pos.zarvo.invalid",
  retiredPosUrl: "https://pos-retired.zarvo.invalid",
});\n`;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The shipped files are those at the top of app/ui; settings.js comes from the build tree.
function startServer() {
  const settingsPath = process.env.ZARVO_UI_SETTINGS;
  const settings = settingsPath ? fs.readFileSync(settingsPath) : Buffer.from(SETTINGS_FALLBACK);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '') || 'index.html';
    let body = null;
    if (name === 'settings.js') body = settings;
    else if (/^[A-Za-z0-9_.-]+$/.test(name) && fs.existsSync(path.join(uiDir, name)) && fs.statSync(path.join(uiDir, name)).isFile()) {
      body = fs.readFileSync(path.join(uiDir, name));
    }
    if (!body) { res.writeHead(404, { 'Content-Security-Policy': CSP }); res.end(); return; }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export const ok = (value) => ({ value });
export const fail = (error) => ({ error });
export const deferred = () => ({ deferred: true });

export const CODEPAGES = [['mongolian', 'CP1251-MN (Mongolian)'], ['pc866', 'PC866 (Russian)'], ['pc437', 'PC437 (US)'], ['pc850', 'PC850 (Western)']];

export function station(over = {}) {
  return {
    id: 'kitchen-1', endpoint: { kind: 'socket', host: '192.168.1.50', port: 9100 }, channelId: '*', channelName: '',
    collectionIds: ['cat-hot'], collectionName: 'Kitchen', multiple: false, type: 'normal', withPrice: false,
    markAdditions: false, withSound: true, active: true, receivesReceipts: false, fontSize: 'normal', language: 'mongolian',
    paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null, raster: true, rasterCommand: 'gsV0',
    density: 'printer', ticketGap: 'normal', ...over,
  };
}

export function config(over = {}) {
  return {
    apiUrl: 'https://api.zarvo.invalid/graphql', apiKey: 'restaurant-key-123',
    printers: [station(), station({ id: 'till-2', collectionName: 'Till', collectionIds: [], type: 'receipt', receivesReceipts: true, endpoint: { kind: 'spooler', name: 'TM_T20' } })],
    failoverTo: null, http: { enabled: true, port: 5001 }, posUrl: 'https://pos.zarvo.invalid', posCacheHours: 2,
    autoOpenPos: true, autoStart: true, adminUrl: 'https://admin.zarvo.invalid/graphql', adminKey: 'ADMINSECRETKEY0000000000000000000000000000000000000',
    onboarded: true, posDomainMigrated: true, kitchenPaused: false, ...over,
  };
}

export const CATALOG = {
  categories: [{ id: 'cat-hot', name: 'Hot dishes' }, { id: 'cat-drinks', name: 'Drinks' }, { id: 'cat-salad', name: 'Salads' }],
  channels: [{ id: 'ch-dine', name: 'Dine in' }, { id: 'ch-deliv', name: 'Delivery' }],
};

export function defaultReplies() {
  return {
    is_dev: ok(false),
    app_version: ok(APP_VERSION),
    codepages: ok(CODEPAGES),
    android_update_check: ok({ supported: false, available: false, version: '', url: '' }),
    list_spooler_printers: ok([]),
    agent_status: ok({ running: false, queueDepth: 0, problems: [] }),
    load_catalog: ok(CATALOG),
    load_config: ok(config()),
    config_location: ok('/home/till/.config/zarvo/config.json'),
    save_config: ok([]),
    restart_agent: ok(null),
    start_agent: ok(null),
    stop_agent: ok(null),
    has_builtin_printer: ok(false),
    take_activation_key: ok(null),
    ensure_control_channel: ok(true),
    'updater.check': ok(null),
  };
}

// Runs in the page before its own scripts.
function bridgeScript(replies) {
  const b = {
    calls: [], replies, pending: {}, listeners: {}, dialogs: [],
    answer(cmd, args) {
      const r = b.replies[cmd];
      if (r === undefined) return Promise.reject(`command ${cmd} not found`);
      let entry = r;
      if (r.seq) entry = r.seq.length > 1 ? r.seq.shift() : r.seq[0];
      if (entry.deferred) return new Promise((resolve, reject) => { (b.pending[cmd] ||= []).push({ resolve, reject, args }); });
      if (entry.error !== undefined) return Promise.reject(entry.error);
      return Promise.resolve(entry.value === undefined ? null : structuredClone(entry.value));
    },
    call(cmd, args) {
      b.calls.push({ cmd, args: args === undefined ? {} : structuredClone(args) });
      return b.answer(cmd, args);
    },
    settle(cmd, value, error) {
      const p = (b.pending[cmd] || []).shift();
      if (!p) throw new Error(`no pending call of ${cmd}`);
      if (error !== undefined) p.reject(error); else p.resolve(value);
    },
    emit(event, payload) { for (const cb of b.listeners[event] || []) cb(structuredClone(payload)); },
  };
  window.__bridge = b;
  window.zarvo = Object.freeze({
    invoke: (cmd, args) => b.call(cmd, args),
    listen: (event, cb) => { (b.listeners[event] ||= []).push(cb); return Promise.resolve(() => {}); },
    updater: Object.freeze({
      check: () => b.call('updater.check', {}),
      download: () => b.call('updater.download', {}),
      install: () => b.call('updater.install', {}),
    }),
  });
}

export class Harness {
  async start() {
    this.server = await startServer();
    const exe = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    this.browser = await chromium.launch({
      executablePath: exe,
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    this.url = `http://127.0.0.1:${this.server.address().port}/index.html`;
  }

  async stop() {
    await this.browser?.close();
    await new Promise((r) => (this.server ? this.server.close(r) : r()));
  }

  // Opens the page with the given replies (merged over the defaults). Options: lang (stored
  // before load), clock (install playwright's fake clock), userAgent, waitBoot (default true).
  async open(replies = {}, opts = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1040, height: 760 }, userAgent: opts.userAgent });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    const p = new PageUnderTest(page, context);
    if (opts.clock) await page.clock.install();
    if (opts.initScript) await page.addInitScript(opts.initScript);
    if (opts.lang) await page.addInitScript((l) => localStorage.setItem('zarvo.lang', l), opts.lang);
    await page.addInitScript(bridgeScript, { ...defaultReplies(), ...replies });
    await page.goto(this.url);
    if (opts.waitBoot !== false) await p.booted();
    return p;
  }
}

export class PageUnderTest {
  constructor(page, context) {
    this.page = page;
    this.context = context;
    this.problems = [];
    this.console = [];
    page.on('pageerror', (e) => this.problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      this.console.push({ type: m.type(), text: m.text() });
      if (/Content.Security.Policy|Refused to/i.test(m.text())) this.problems.push(`csp: ${m.text()}`);
    });
    page.on('dialog', (d) => {
      this.dialogs.push(d.message());
      (this.acceptDialogs ? d.accept() : d.dismiss()).catch(() => {});
    });
    this.dialogs = [];
    this.acceptDialogs = true;
  }

  async booted() { await this.page.locator('#boot').waitFor({ state: 'hidden', timeout: 15000 }); }

  calls(cmd) {
    return this.page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.cmd === c), cmd);
  }

  async waitCall(cmd, count = 1) {
    await this.page.waitForFunction(([c, n]) => window.__bridge.calls.filter((x) => x.cmd === c).length >= n, [cmd, count], { timeout: 10000 })
      .catch(async () => { throw new Error(`${cmd} was called ${(await this.calls(cmd)).length} times, wanted ${count}`); });
    return (await this.calls(cmd)).slice(-1)[0].args;
  }

  reply(cmd, entry) { return this.page.evaluate(([c, e]) => { window.__bridge.replies[c] = e; }, [cmd, entry]); }
  emit(event, payload) { return this.page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]); }
  async settle(cmd, value, error) {
    await this.page.waitForFunction((c) => (window.__bridge.pending[c] || []).length > 0, cmd, { timeout: 10000 });
    await this.page.evaluate(([c, v, e]) => window.__bridge.settle(c, v, e === null ? undefined : e), [cmd, value ?? null, error ?? null]);
  }

  text(selector) { return this.page.locator(selector).first().innerText(); }
  click(selector) { return this.page.locator(selector).first().click(); }
  visible(selector) { return this.page.locator(selector).first().isVisible(); }

  // Waits until the element's text contains the wanted text; fails with the text it had.
  async waitText(selector, wanted, timeout = 5000) {
    try {
      await this.page.waitForFunction(([s, w]) => {
        const el = document.querySelector(s);
        return el && !el.closest('[hidden]') && el.innerText.includes(w);
      }, [selector, wanted], { timeout });
    } catch {
      const had = await this.page.evaluate((s) => document.querySelector(s)?.innerText ?? '(missing)', selector);
      throw new Error(`${selector}: wanted "${wanted}", had "${had}"`);
    }
  }

  // The whole page, or with { fullPage: false } only what the window shows (a full-window screen
  // covers the window, not the page below it).
  async screenshot(name, { fullPage = true } = {}) {
    const dir = process.env.ZARVO_UI_ARTIFACTS || path.join(repo, 'build', 'artifacts', 'ui');
    fs.mkdirSync(dir, { recursive: true });
    await this.page.screenshot({ path: path.join(dir, `${name}.png`), fullPage });
  }

  async close() {
    await this.context.close();
    return this.problems;
  }
}
