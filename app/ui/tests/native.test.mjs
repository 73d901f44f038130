// The page against the real shell core (ui_native_bridge: the named commands on a headless
// shell, in a data directory of the test's own): what the operator does reaches config.json and
// a printer on 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { Harness, PageUnderTest, config, station, APP_VERSION } from './harness.mjs';

const bridgePath = process.env.ZARVO_UI_NATIVE_BRIDGE;
const h = new Harness();
before(() => h.start());
after(() => h.stop());

// A printer on 127.0.0.1 that keeps what it receives.
function loopbackPrinter() {
  const received = [];
  const server = net.createServer((sock) => { sock.on('data', (d) => received.push(d)); sock.on('error', () => {}); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    bytes: () => Buffer.concat(received),
    close: () => new Promise((r) => server.close(r)),
  })));
}

class Native {
  constructor(dataHome) {
    this.child = spawn(bridgePath, [], {
      env: { ...process.env, XDG_CONFIG_HOME: dataHome, HOME: dataHome, ASAN_OPTIONS: 'detect_leaks=0', ZARVO_LOG: 'zarvo_core=warn,zarvo_pos=warn' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.pending = new Map();
    this.next = 1;
    this.onEvent = () => {};
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const [kind, a, b, c] = line.split('\t');
      if (kind === 'R') {
        const p = this.pending.get(a);
        this.pending.delete(a);
        if (p) p({ ok: b === '1', json: c });
      } else if (kind === 'E') {
        this.onEvent(a, b);
      }
    });
  }

  call(cmd, argsJson) {
    const id = String(this.next++);
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(`${id}\t${cmd}\t${argsJson}\n`);
    });
  }

  stop() {
    this.child.stdin.end();
    return new Promise((r) => { if (this.child.exitCode !== null) r(); else this.child.on('exit', r); });
  }
}

// In the page: the same bridge shape the application injects, forwarding to the real core.
function pageBridge() {
  const listeners = {};
  window.__dispatch = (event, payloadText) => { for (const cb of listeners[event] || []) cb(JSON.parse(payloadText)); };
  window.zarvo = Object.freeze({
    invoke: async (cmd, args) => {
      const reply = await window.__native(cmd, JSON.stringify(args === undefined ? {} : args));
      const value = JSON.parse(reply.json);
      if (!reply.ok) throw value;
      return value;
    },
    listen: (event, cb) => { (listeners[event] ||= []).push(cb); return Promise.resolve(() => {}); },
    updater: Object.freeze({ check: async () => null, download: async () => null, install: async () => null }),
  });
}

async function openNative(t, { lang, cfg } = {}) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-ui-'));
  t.after(() => fs.rmSync(dataHome, { recursive: true, force: true }));
  if (cfg) {
    fs.mkdirSync(path.join(dataHome, 'zarvo'), { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dataHome, 'zarvo', 'config.json'), JSON.stringify(cfg, null, 2), { mode: 0o600 });
  }
  const native = new Native(dataHome);
  const context = await h.browser.newContext({ viewport: { width: 1040, height: 760 } });
  context.setDefaultTimeout(20000);
  const page = await context.newPage();
  const p = new PageUnderTest(page, context);
  native.onEvent = (event, payload) => { page.evaluate(([e, x]) => window.__dispatch(e, x), [event, payload]).catch(() => {}); };
  await page.exposeFunction('__native', (cmd, argsJson) => native.call(cmd, argsJson));
  if (lang) await page.addInitScript((l) => localStorage.setItem('zarvo.lang', l), lang);
  await page.addInitScript(pageBridge);
  await page.goto(h.url);
  await p.booted();
  t.after(async () => {
    await context.close();
    await native.stop();
  });
  const configFile = path.join(dataHome, 'zarvo', 'config.json');
  return { p, page, native, configFile, readConfig: () => JSON.parse(fs.readFileSync(configFile, 'utf8')) };
}

const ready = (t) => {
  if (!bridgePath) { t.skip('ZARVO_UI_NATIVE_BRIDGE is not set (run through ctest)'); return false; }
  return true;
};

test('a fresh data directory shows the activation screen in Mongolian and writes nothing', async (t) => {
  if (!ready(t)) return;
  const { p, configFile } = await openNative(t);
  assert.equal(await p.visible('#activate'), true);
  assert.equal(await p.text('#activate-go'), 'Холбох');
  await p.waitText('#app-version', `v${APP_VERSION}`);
  await p.screenshot('native-activation-mn');
  assert.equal(fs.existsSync(configFile), false, 'looking is not saving');
  assert.deepEqual(p.problems, []);
});

test('a test print reaches the printer, and the kitchen toggle and the editor write config.json', async (t) => {
  if (!ready(t)) return;
  const printer = await loopbackPrinter();
  t.after(() => printer.close());
  const kitchen = station({ endpoint: { kind: 'socket', host: '127.0.0.1', port: printer.port }, raster: false });
  const cfg = config({ printers: [kitchen] });
  delete cfg.http;
  const { p, page, readConfig, configFile } = await openNative(t, { cfg });

  await p.click('#tab-printers');
  await page.locator('#yours-list [data-action="test"]').click();
  await p.waitText('#find-result', 'Kitchen руу туршилтын баримт илгээлээ.', 20000);
  const bytes = printer.bytes();
  assert.deepEqual([...bytes.subarray(0, 2)], [0x1b, 0x40], 'the ticket starts by initialising the printer');

  await p.click('#tab-status');
  await p.click('#kitchen-toggle');
  await p.waitText('#kitchen-state', 'Гал тогооны хэвлэлт зогссон байна.');
  assert.equal(readConfig().kitchenPaused, true);

  await p.click('#tab-printers');
  await page.locator('#yours-list [data-action="edit"]').click();
  await page.waitForFunction(() => !document.getElementById('p-save').disabled);
  await page.fill('#p-name', 'Гал тогоо');
  await p.click('#p-save');
  await page.locator('#printer-dialog').waitFor({ state: 'hidden' });
  const saved = readConfig();
  assert.equal(saved.printers[0].collectionName, 'Гал тогоо');
  assert.equal(saved.printers[0].endpoint.port, printer.port);
  assert.equal(saved.adminKey, cfg.adminKey, 'the admin key goes back unchanged');
  assert.equal(fs.statSync(configFile).mode & 0o777, 0o600);
  assert.deepEqual(p.problems, []);
});
