// The activation screen of a new till and the set-up wizard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, fail, deferred, config, station } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const fresh = (over = {}) => config({ apiKey: '', printers: [], onboarded: false, ...over });
const ONE_PRINTER = { queues: [], network: [{ address: '192.168.1.80:9100', status: null, identity: { maker: 'EPSON', model: 'TM-T88', serial: null }, confirmed_escpos: true }], builtin: false };
const READY = [{ code: 'noReceiptPrinter', args: [] }];

async function typeKey(p, key) {
  await p.page.fill('#activate-key', key);
}

test('a new till shows the activation screen in Mongolian, the button waits for a key', async () => {
  const p = await h.open({ load_config: ok(fresh()) });
  assert.equal(await p.visible('#activate'), true);
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'mn');
  assert.equal(await p.text('#activate h1'), 'Энэ компьютерийг ресторантайгаа холбоно уу');
  assert.equal(await p.page.getAttribute('#activate-key', 'type'), 'password');
  assert.equal(await p.page.getAttribute('#activate-key', 'placeholder'), 'Ресторанны түлхүүр');
  assert.equal(await p.page.locator('#activate-go').isDisabled(), true);
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'activate-key');
  await typeKey(p, '   ');
  assert.equal(await p.page.locator('#activate-go').isDisabled(), true);
  await typeKey(p, 'k');
  assert.equal(await p.page.locator('#activate-go').isDisabled(), false);
  await p.waitCall('take_activation_key');
  await p.screenshot('activation-mn');
  assert.deepEqual(await p.close(), []);
});

test('on a new till the language switch is in reach: English on the activation screen, then the wizard in English', async () => {
  // No stored choice, as in a fresh data directory.
  const p = await h.open({ load_config: ok(fresh()) });
  assert.equal(await p.text('#activate h1'), 'Энэ компьютерийг ресторантайгаа холбоно уу');
  // A click that reaches the button: a covered one makes the click wait and fail.
  await p.click('#lang-en');
  assert.equal(await p.text('#activate h1'), 'Connect this computer to your restaurant');
  assert.equal(await p.page.getAttribute('#activate-key', 'placeholder'), 'Restaurant key');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('zarvo.lang')), 'en');
  assert.equal(await p.page.getAttribute('#lang-en', 'aria-pressed'), 'true');
  await p.click('#activate-advanced');
  assert.equal(await p.visible('#setup'), true);
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await p.text('#setup h1'), 'Set up');
  assert.equal(await p.page.locator('#setup-steps li.current').innerText(), 'Connect');
  assert.deepEqual(await p.page.locator('#setup .setup-buttons button').allInnerTexts(), ['Back', 'Finish now', 'Next']);
  await p.screenshot('wizard-after-english', { fullPage: false });
  // And back from inside the wizard, which redraws in Mongolian and keeps that choice.
  await p.click('#lang-mn');
  assert.equal(await p.text('#setup-next'), 'Дараах');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('zarvo.lang')), 'mn');
  assert.deepEqual(await p.close(), []);
});

test('a typed key connects, saves, starts the agent, opens the control channel and sets up the one printer', async () => {
  const p = await h.open({
    load_config: ok(fresh()), test_connection: ok('Central'), save_config: ok(READY), detect_printers: ok(ONE_PRINTER),
    print_test_ticket: ok(null),
  }, { lang: 'en', clock: true });
  await typeKey(p, '  key-1  ');
  await p.page.press('#activate-key', 'Enter');
  assert.deepEqual(await p.waitCall('test_connection'), { apiUrl: 'https://api.zarvo.invalid/graphql', apiKey: 'key-1' });
  await p.waitText('#activate-status', 'Connected — Central');
  assert.equal(await p.page.getAttribute('#activate-status', 'data-state'), 'ok');
  const first = (await p.waitCall('save_config')).config;
  assert.equal(first.apiKey, 'key-1');
  assert.equal(first.onboarded, true);
  await p.waitCall('start_agent');
  await p.waitCall('ensure_control_channel');
  const order = (await p.calls()).map((c) => c.cmd);
  assert.ok(order.indexOf('ensure_control_channel') > order.indexOf('save_config'), 'the channel reads the saved file');

  const withTill = (await p.waitCall('save_config', 2)).config;
  assert.equal(withTill.printers.length, 1);
  const till = withTill.printers[0];
  assert.equal(till.collectionName, 'Till');
  assert.match(till.id, /^printer-[0-9a-z]+$/);
  assert.deepEqual(till.endpoint, { kind: 'socket', host: '192.168.1.80', port: 9100 });
  assert.equal(till.receivesReceipts, true);
  assert.deepEqual((await p.waitCall('print_test_ticket')).printer, till);
  await p.waitText('#problems', 'Set up “EPSON TM-T88”. Check that the test receipt came out.');

  await p.page.clock.runFor(1000);
  await p.page.locator('#activate').waitFor({ state: 'hidden' });
  assert.equal((await p.calls('open_pos_with_session')).length, 0, 'a typed key does not open a signed-in POS');
  assert.deepEqual(await p.close(), []);
});

test('in Mongolian the automatic station is called "Касс"', async () => {
  const p = await h.open({ load_config: ok(fresh()), test_connection: ok('Салбар'), detect_printers: ok(ONE_PRINTER), print_test_ticket: fail('printer `x` is unreachable: timed out') });
  await typeKey(p, 'key-1');
  await p.click('#activate-go');
  const cfg = (await p.waitCall('save_config', 2)).config;
  assert.equal(cfg.printers[0].collectionName, 'Касс');
  await p.waitCall('print_test_ticket');
  await p.waitText('#problems', '«EPSON TM-T88» хэвлэгчийг тохирууллаа, гэхдээ туршилтын баримт хэвлэгдсэнгүй.');
  assert.deepEqual(await p.close(), []);
});

test('a wrong key shows the key error and leaves the button enabled', async () => {
  const p = await h.open({ load_config: ok(fresh()), test_connection: fail('unauthorized — the device token was rejected') }, { lang: 'en' });
  await typeKey(p, 'bad');
  await p.click('#activate-go');
  await p.waitText('#activate-status', 'The restaurant key is wrong or no longer valid.');
  assert.equal(await p.page.getAttribute('#activate-status', 'data-state'), 'bad');
  assert.equal(await p.page.locator('#activate-go').isDisabled(), false);
  assert.equal((await p.calls('save_config')).length, 0);
  assert.deepEqual(await p.close(), []);
});

test('a failed save keeps the activation screen up and skips the follow-ups', async () => {
  const p = await h.open({ load_config: ok(fresh()), test_connection: ok('Central'), save_config: fail('configuration error: cannot save') }, { lang: 'en', clock: true });
  await typeKey(p, 'key-1');
  await p.click('#activate-go');
  await p.waitText('#activate-status', 'Could not save. Please try again.');
  await p.page.clock.runFor(2000);
  assert.equal(await p.visible('#activate'), true);
  for (const cmd of ['ensure_control_channel', 'detect_printers', 'start_agent', 'open_pos_with_session']) assert.equal((await p.calls(cmd)).length, 0, cmd);
  assert.equal(await p.page.locator('#activate-go').isDisabled(), false);
  assert.deepEqual(await p.close(), []);
});

test('a link key waits for the press unless the operator started the browser sign-in', async () => {
  // Not started here: the key fills the field and waits.
  let p = await h.open({ load_config: ok(fresh()), take_activation_key: { seq: [ok(null), ok('link-key')] }, test_connection: ok('Central'), open_pos_with_session: ok(true) }, { lang: 'en', clock: true });
  await p.emit('zarvo://activation-key', null);
  await p.waitCall('take_activation_key', 2);
  await p.page.waitForFunction(() => document.getElementById('activate-key').value === 'link-key');
  assert.equal((await p.calls('test_connection')).length, 0);
  assert.equal(await p.page.getAttribute('#activate-status', 'data-state'), 'idle');
  await p.click('#activate-go');
  await p.waitCall('save_config');
  await p.page.clock.runFor(1000);
  await p.waitCall('open_pos_with_session');
  assert.deepEqual(await p.close(), []);

  // Started here, and the screen hidden by the wizard: the link shows it and connects by itself.
  p = await h.open({ load_config: ok(fresh()), take_activation_key: { seq: [ok(null), ok('link-key')] }, test_connection: ok('Central'),
    open_connect_page: ok(null), open_pos_with_session: ok(true) }, { lang: 'en', clock: true });
  await p.click('#activate-browser');
  await p.waitText('#activate-status', 'Sign in in the browser and press “Connect the app”…');
  await p.click('#activate-advanced');
  assert.equal(await p.visible('#activate'), false);
  await p.emit('zarvo://activation-key', null);
  assert.deepEqual(await p.waitCall('test_connection'), { apiUrl: 'https://api.zarvo.invalid/graphql', apiKey: 'link-key' });
  assert.equal(await p.visible('#activate'), true);
  await p.waitCall('save_config');
  await p.page.clock.runFor(1000);
  await p.waitCall('open_pos_with_session');
  await p.page.locator('#activate').waitFor({ state: 'hidden' });
  assert.deepEqual(await p.close(), []);
});

test('a failed browser sign-in says so and focuses the key field', async () => {
  const p = await h.open({ load_config: ok(fresh()), open_connect_page: fail('could not open the browser: no opener') }, { lang: 'en' });
  await p.click('#activate-browser');
  await p.waitText('#activate-status', 'Could not open the browser. Enter the key below instead.');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'activate-key');
  assert.ok(p.console.some((m) => m.text.startsWith('[zarvo] could not open the browser:')));
  assert.deepEqual(await p.close(), []);
});

test('an onboarded till ignores link keys and a till with stations skips the automatic set-up', async () => {
  let p = await h.open({}, { lang: 'en' });
  await p.emit('zarvo://activation-key', null);
  await p.page.waitForTimeout(50);
  assert.equal((await p.calls('take_activation_key')).length, 0);
  assert.deepEqual(await p.close(), []);

  p = await h.open({ load_config: ok(fresh({ printers: [station()] })), test_connection: ok('Central') }, { lang: 'en' });
  await typeKey(p, 'key-1');
  await p.click('#activate-go');
  await p.waitCall('ensure_control_channel');
  assert.equal((await p.calls('detect_printers')).length, 0);
  assert.deepEqual(await p.close(), []);
});

test('"set up by hand" keeps the typed key in the wizard', async () => {
  const p = await h.open({ load_config: ok(fresh()) }, { lang: 'en' });
  await typeKey(p, ' typed-key ');
  await p.click('#activate-advanced');
  assert.equal(await p.visible('#setup'), true);
  assert.equal(await p.page.inputValue('#setup-key'), 'typed-key');
  assert.equal(await p.page.locator('#setup-next').isDisabled(), true, 'an unchecked key does not unlock the steps');
  assert.deepEqual(await p.close(), []);
});

test('rerun on an onboarded till: skip is enabled and highlighted, finishing keeps the stored key when the field is empty', async () => {
  const p = await h.open({ open_pos: ok('https://pos.zarvo.invalid') }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#rerun-setup');
  assert.equal(await p.visible('#setup'), true);
  assert.equal(await p.page.inputValue('#setup-env'), 'prod');
  assert.equal(await p.page.locator('#setup-skip').isDisabled(), false);
  assert.equal(await p.page.locator('#setup-skip').evaluate((b) => b.classList.contains('primary')), true);
  assert.equal(await p.page.locator('#setup-back').isDisabled(), true);
  assert.equal(await p.page.locator('#setup-steps li.current').innerText(), 'Connect');
  await p.click('#setup-next');
  await p.click('#setup-open-pos');
  await p.waitText('#setup-pos-result', 'Opened https://pos.zarvo.invalid. Sign in there, then come back to this window.');
  await p.click('#setup-next');
  assert.deepEqual(await p.page.locator('#setup-stations .row-title').allInnerTexts(), ['Kitchen', 'Till']);
  await p.click('#setup-next');
  assert.equal(await p.text('#setup-next'), 'Finish');
  await p.waitText('#setup-warn', '2 printer(s) have not printed successfully.');
  await p.page.evaluate(() => { document.getElementById('setup-key').value = ''; });
  await p.click('#setup-next');
  const cfg = (await p.waitCall('save_config')).config;
  assert.equal(cfg.apiKey, 'restaurant-key-123');
  assert.equal(cfg.onboarded, true);
  await p.page.locator('#setup').waitFor({ state: 'hidden' });
  assert.deepEqual(await p.close(), []);
});

test('wizard step 0: test, environments, custom addresses and candidates', async () => {
  const detected = { queues: ['TM_T20'], network: [ONE_PRINTER.network[0], { address: '192.168.1.50:9100', identity: {}, confirmed_escpos: false }], builtin: true };
  const p = await h.open({ is_dev: ok(true), test_connection: ok('Central'), detect_printers: ok(detected) }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#rerun-setup');
  assert.equal(await p.page.inputValue('#setup-env'), 'develop', 'a development build defaults to the develop preset');
  await p.click('#setup-advanced summary');
  await p.page.fill('#setup-api-url', 'https://api.example/graphql');
  assert.equal(await p.page.inputValue('#setup-env'), 'custom');
  await p.page.fill('#setup-key', ' new-key ');
  assert.equal(await p.page.locator('#setup-next').isDisabled(), true, 'typing a key clears the connection');
  await p.click('#setup-test');
  assert.deepEqual(await p.waitCall('test_connection'), { apiUrl: 'https://api.example/graphql', apiKey: 'new-key' });
  await p.waitText('#setup-result', 'Connected — Central');
  assert.equal(await p.page.locator('#setup-next').isDisabled(), false);
  assert.equal((await p.calls('detect_printers')).length, 0, 'stations exist: no automatic set-up');
  await p.click('#setup-next');
  await p.click('#setup-next');
  await p.click('#setup-scan');
  await p.waitCall('detect_printers');
  // The Kitchen station already reaches 192.168.1.50 and the Till station the TM_T20 queue.
  await p.page.waitForFunction(() => document.querySelectorAll('#setup-candidates li').length === 2);
  assert.deepEqual(await p.page.locator('#setup-candidates .row-title').allInnerTexts(), ['This device’s printer', 'EPSON TM-T88']);
  assert.deepEqual(await p.page.locator('#setup-candidates .row-detail').allInnerTexts(), ['This device’s printer', 'Network printer · 192.168.1.80']);
  await p.page.locator('#setup-candidates [data-action="add"]').nth(1).click();
  const cfg = (await p.waitCall('save_config')).config;
  assert.equal(cfg.printers[2].collectionName, 'EPSON TM-T88');
  assert.equal(cfg.printers[2].receivesReceipts, false, 'the Till station already prints receipts');
  await p.page.waitForFunction(() => document.querySelectorAll('#setup-candidates li').length === 1);
  await p.click('#setup-skip');
  const done = (await p.waitCall('save_config', 2)).config;
  assert.equal(done.apiUrl, 'https://api.example/graphql');
  assert.equal(done.apiKey, 'new-key');
  assert.deepEqual(await p.close(), []);
});

test('the wizard keeps a custom server address whose POS address is the default one', async () => {
  const p = await h.open({ load_config: ok(config({ apiUrl: 'https://staging.example/graphql' })) }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#rerun-setup');
  assert.equal(await p.page.inputValue('#setup-env'), 'custom');
  assert.equal(await p.page.inputValue('#setup-api-url'), 'https://staging.example/graphql');
  await p.click('#setup-skip');
  assert.equal((await p.waitCall('save_config')).config.apiUrl, 'https://staging.example/graphql');
  assert.deepEqual(await p.close(), []);
});

test('wizard test step prints each active station and records the outcome', async () => {
  const p = await h.open({ print_test_ticket: deferred() }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#rerun-setup');
  for (let i = 0; i < 3; i += 1) await p.click('#setup-next');
  const rows = p.page.locator('#setup-tests li');
  await rows.nth(0).locator('[data-action="test"]').click();
  await p.waitText('#setup-tests', 'Printing…');
  await p.settle('print_test_ticket', null);
  await p.waitText('#setup-tests', 'Printed');
  await rows.nth(1).locator('[data-action="test"]').click();
  await p.settle('print_test_ticket', null, 'printer `TM_T20` is unreachable');
  await p.waitText('#setup-tests', 'No response');
  await p.waitText('#setup-warn', '1 printer(s) have not printed successfully.');
  await p.screenshot('wizard-test-en');
  assert.deepEqual(await p.close(), []);
});
