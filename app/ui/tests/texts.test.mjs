// The dictionary, the language switch and its persistence, placeholders, and the page's
// safe-text rules; screenshots of the main views in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Harness, ok, uiDir, config, station } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

// The page's script is its modules, the files ending in .js at the top of app/ui.
const modules = fs.readdirSync(uiDir).filter((f) => f.endsWith('.js')).sort();
const readUi = (name) => fs.readFileSync(path.join(uiDir, name), 'utf8');
const textsJs = readUi('texts.js');
const appJs = modules.map(readUi).join('\n');
const indexHtml = readUi('index.html');
const tableEnd = textsJs.indexOf('\n};', textsJs.indexOf('const TEXTS = {'));

function dictionary() {
  const start = textsJs.indexOf('const TEXTS = {');
  // eslint-disable-next-line no-new-func
  return new Function(`return ${textsJs.slice(start + 'const TEXTS = '.length, tableEnd + 2)}`)();
}

test('the dictionary holds every key in both languages, and every key the page uses', () => {
  const texts = dictionary();
  assert.equal(Object.keys(texts).length, 288);
  for (const [key, pair] of Object.entries(texts)) {
    assert.equal(pair.length, 2, key);
    assert.ok(pair.every((x) => typeof x === 'string' && x.length > 0), key);
  }
  for (const m of indexHtml.matchAll(/data-i18n(?:-ph|-label|-hint|-options)?="([^"]+)"/g)) {
    for (const key of m[1].split(' ')) assert.ok(texts[key], `index.html uses ${key}`);
  }
  const body = [textsJs.slice(tableEnd), ...modules.filter((f) => f !== 'texts.js').map(readUi)].join('\n');
  const notKeys = new Set(['zarvo.lang', 'updater.check', 'updater.download', 'updater.install']);
  for (const m of body.matchAll(/'([a-z0-9]+\.[A-Za-z0-9.]+)'/g)) {
    if (!notKeys.has(m[1]) && !/\.(js|json|html)$/.test(m[1])) assert.ok(texts[m[1]], `app.js uses ${m[1]}`);
  }
  assert.equal(texts['find.none'][0].split('\n').length, 2);
  assert.equal(texts['station.plusReceipts'][0], ' + Receipts');
});

test('no markup is ever built from text, and the page has no inline script or handler', () => {
  assert.doesNotMatch(appJs, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/);
  assert.doesNotMatch(indexHtml, /<script(?![^>]*\bsrc=)[^>]*>/);
  assert.doesNotMatch(indexHtml, /\son[a-z]+=/i);
  assert.doesNotMatch(indexHtml + fs.readFileSync(path.join(uiDir, 'style.css'), 'utf8'), /url\(\s*['"]?data:|src="data:/);
});

test('Mongolian by default; ENG switches every text, is kept under "zarvo.lang" and survives a reload', async () => {
  const p = await h.open();
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'mn');
  assert.equal(await p.text('#tab-settings'), 'Тохиргоо');
  assert.equal(await p.page.getAttribute('#lang-mn', 'aria-pressed'), 'true');
  await p.screenshot('home-mn');
  await p.click('#lang-en');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('zarvo.lang')), 'en');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await p.page.getAttribute('#lang-en', 'aria-pressed'), 'true');
  assert.equal(await p.text('#tab-settings'), 'Settings');
  assert.equal(await p.text('#state-label'), 'Paused');
  assert.equal(await p.text('#kitchen-toggle'), 'Stop kitchen printing');
  // No text of the other language is left behind in what is on screen.
  const shown = await p.page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(shown.replace('МОН', ''), /[А-Яа-яӨөҮүЁё]/);
  await p.page.reload();
  await p.booted();
  assert.equal(await p.text('#tab-status'), 'Home');
  await p.click('#lang-mn');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('zarvo.lang')), 'mn');
  assert.deepEqual(await p.close(), []);
});

test('unusable storage means Mongolian, and the switch still works', async () => {
  const p = await h.open({}, { initScript: () => Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } }) });
  assert.equal(await p.text('#tab-settings'), 'Тохиргоо');
  await p.click('#lang-en');
  assert.equal(await p.text('#tab-settings'), 'Settings');
  assert.deepEqual(await p.close(), []);
});

test('placeholders are filled once, as text, in both languages', async () => {
  const name = '{n} $& $1 <b>bold</b>';
  const cfg = config({ printers: [station({ collectionName: name })] });
  for (const [lang, wanted] of [['en', `Test ticket sent to ${name}.`], ['mn', `${name} руу туршилтын баримт илгээлээ.`]]) {
    const p = await h.open({ load_config: ok(cfg), print_test_ticket: ok(null), queue_list: ok([{ id: 'a', source: 'failed', station: 'x', queueName: null, orderNumber: '', summary: '', ageSecs: 0, attempts: 0 }]), queue_clear: ok(3) }, { lang });
    await p.click('#tab-printers');
    await p.page.locator('#yours-list [data-action="test"]').click();
    await p.waitText('#find-result', wanted);
    assert.equal(await p.page.locator('#find-result b').count(), 0);
    await p.click('#tab-status');
    await p.click('#stat-queue');
    await p.click('#queue-clear');
    await p.waitText('#queue-result', lang === 'en' ? 'Discarded 3 ticket(s).' : '3 баримтыг хаялаа.');
    assert.deepEqual(await p.close(), []);
  }
});

test('a touch device hides the second-monitor button and the plugged-in printers', async () => {
  const p = await h.open({}, { userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15' });
  assert.equal(await p.visible('#open-monitor2'), false);
  await p.click('#tab-printers');
  assert.equal(await p.visible('#local-section'), false);
  assert.deepEqual(await p.close(), []);
});

test('screenshots of the main views in both languages', async () => {
  const events = [
    { source: 'subscription', kind: 'connected', branchId: 'Төв салбар' },
    { source: 'subscription', kind: 'order', id: 'o1', number: '20241200017', createdAt: 'x', items: [] },
    { source: 'print', kind: 'printed', jobId: 'j', configId: 'kitchen-1', target: 't', attempts: 0, withSound: true, orderNumber: '17', summary: '2× Бууз, 1× Цай' },
    { source: 'print', kind: 'alert', configId: 'till-2', target: 't', message: 'printer `TM_T20` reports: paper end' },
  ];
  const problems = [{ code: 'noReceiptPrinter', args: [] }];
  for (const lang of ['mn', 'en']) {
    const p = await h.open({ agent_status: ok({ running: true, queueDepth: 2, problems }), load_config: ok(config({ kitchenPaused: true })) }, { lang });
    for (const e of events) await p.emit('zarvo://agent', e);
    await p.screenshot(`home-feed-${lang}`);
    await p.click('#tab-settings');
    await p.screenshot(`settings-${lang}`);
    await p.click('#tab-printers');
    await p.page.locator('#yours-list [data-action="edit"]').first().click();
    await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
    await p.screenshot(`editor-${lang}`);
    assert.deepEqual(await p.close(), []);
  }
});
