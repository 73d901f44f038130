// Settings tab, the save routine, error texts, the log dialog and the update flow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, fail, deferred, config } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

test('settings are drawn from the configuration and the key never shows', async () => {
  const p = await h.open({}, { lang: 'en' });
  await p.click('#tab-settings');
  assert.equal(await p.page.getAttribute('#api-key', 'type'), 'password');
  assert.equal(await p.page.inputValue('#api-key'), 'restaurant-key-123');
  assert.equal(await p.page.inputValue('#pos-domain'), 'https://pos.zarvo.invalid');
  assert.equal(await p.visible('#advanced-settings'), false, 'a release build hides the advanced section');
  assert.equal(await p.page.inputValue('#api-url'), 'https://api.zarvo.invalid/graphql');
  assert.deepEqual(await p.page.locator('#failover option').allInnerTexts(), ['None', 'Kitchen', 'Till']);
  assert.equal(await p.page.locator('#config-path').textContent(), 'Settings file: /home/till/.config/zarvo/config.json');
  const html = await p.page.content();
  assert.ok(!html.includes('ADMINSECRETKEY'), 'the admin key never reaches the DOM');
  assert.ok(!p.console.some((m) => m.text.includes('restaurant-key-123') || m.text.includes('ADMINSECRETKEY')));
  assert.deepEqual(await p.close(), []);
});

test('the POS version select shows the matching origin, or none', async () => {
  const cases = [['https://pos-retired.zarvo.invalid//', 'https://pos-retired.zarvo.invalid'], ['', 'https://pos.zarvo.invalid'], ['https://other.example', '']];
  for (const [posUrl, shown] of cases) {
    const p = await h.open({ load_config: ok(config({ posUrl })) });
    assert.equal(await p.page.inputValue('#pos-domain'), shown, `posUrl ${posUrl}`);
    assert.deepEqual(await p.close(), []);
  }
});

test('save sends the whole edited configuration, restarts the agent and shows the problems', async () => {
  const problems = [{ code: 'noReceiptPrinter', args: [] }];
  const p = await h.open({ save_config: ok(problems), restart_agent: deferred() }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.page.fill('#api-key', ' new key ');
  await p.page.evaluate(() => { document.getElementById('advanced-settings').hidden = false; document.getElementById('advanced-settings').open = true; });
  await p.page.fill('#api-url', '  https://api.example/graphql  ');
  await p.page.fill('#pos-url', ' https://pos.example ');
  await p.page.uncheck('#auto-open-pos');
  await p.page.selectOption('#failover', 'till-2');
  await p.click('#save-settings');
  const { config: saved } = await p.waitCall('save_config');
  assert.deepEqual(saved, config({ apiKey: ' new key ', apiUrl: 'https://api.example/graphql', posUrl: 'https://pos.example', autoOpenPos: false, failoverTo: 'till-2' }));
  await p.waitCall('restart_agent');
  await p.click('#tab-status');
  await p.waitText('#problems', 'No printer has "Prints the receipt" turned on.');
  await p.settle('restart_agent', null, 'The agent is not running.');
  await p.click('#tab-settings');
  await p.waitText('#connection-result', 'Saved.');
  const order = (await p.calls()).map((c) => c.cmd).filter((c) => ['save_config', 'restart_agent', 'agent_status'].includes(c));
  assert.deepEqual(order.slice(-3), ['save_config', 'restart_agent', 'agent_status']);
  assert.deepEqual(await p.close(), []);
});

test('a failed save shows "err.save", keeps the old copy and does not restart', async () => {
  const p = await h.open({ save_config: fail('configuration error: cannot save x: No space left on device (os error 28)') }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.page.fill('#api-key', 'other');
  await p.click('#save-settings');
  await p.waitText('#connection-result', 'Could not save. Please try again.');
  assert.equal(await p.page.getAttribute('#connection-result', 'data-tone'), 'alarm');
  assert.equal((await p.calls('restart_agent')).length, 0);
  assert.ok(p.console.some((m) => m.type === 'warning' && m.text.startsWith('[zarvo] save_config failed:')));
  await p.click('#tab-status');
  await p.waitText('#problems', 'Could not save. Please try again.');
  // The page's copy is still what is on disk: a later save of another field does not carry
  // the unsaved key along.
  await p.reply('save_config', ok([]));
  await p.click('#tab-printers');
  await p.page.locator('#yours-list [data-action="remove"]').first().click();
  const { config: saved } = await p.waitCall('save_config', 2);
  assert.equal(saved.apiKey, 'restaurant-key-123');
  assert.deepEqual(await p.close(), []);
});

test('after a failed load_config nothing is ever saved and no activation is shown', async () => {
  const p = await h.open({ load_config: fail('configuration error: /x/config.json is not valid config: EOF. Fix or delete it; it has not been overwritten.') }, { lang: 'en', clock: true });
  await p.waitText('#problems', 'Could not read the settings.');
  assert.equal(await p.visible('#activate'), false);
  await p.click('#tab-settings');
  await p.click('#save-settings');
  await p.waitText('#connection-result', 'Could not read the settings.');
  await p.page.clock.runFor(12000);
  await p.click('#tab-status');
  await p.waitText('#problems', 'Could not read the settings.');
  assert.equal((await p.calls('save_config')).length, 0);
  assert.deepEqual(await p.close(), []);
});

test('changing the POS version saves and reloads the POS window', async () => {
  const p = await h.open({ open_pos: ok('https://pos-retired.zarvo.invalid') });
  await p.click('#tab-settings');
  await p.page.selectOption('#pos-domain', 'https://pos-retired.zarvo.invalid');
  const { config: saved } = await p.waitCall('save_config');
  assert.equal(saved.posUrl, 'https://pos-retired.zarvo.invalid');
  assert.deepEqual(await p.waitCall('open_pos'), { reload: true });
  assert.equal(await p.page.inputValue('#pos-url'), 'https://pos-retired.zarvo.invalid');
  assert.deepEqual(await p.close(), []);
});

test('connection test sends the typed key, maps failures and disables itself', async () => {
  const p = await h.open({ test_connection: deferred() }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.page.fill('#api-key', ' spaced ');
  await p.click('#test-connection');
  assert.deepEqual(await p.waitCall('test_connection'), { apiUrl: 'https://api.zarvo.invalid/graphql', apiKey: ' spaced ' });
  assert.equal(await p.page.locator('#test-connection').isDisabled(), true);
  await p.waitText('#connection-result', 'Connecting…');
  await p.settle('test_connection', 'Central <b>branch</b>');
  await p.waitText('#connection-result', 'Connected — Central <b>branch</b>');
  await p.click('#test-connection');
  await p.settle('test_connection', null, 'unauthorized — the device token was rejected');
  await p.waitText('#connection-result', 'The restaurant key is wrong or no longer valid.');
  assert.equal(await p.page.getAttribute('#connection-result', 'data-tone'), 'alarm');
  assert.deepEqual(await p.close(), []);
});

const ERRORS = [
  ['unauthorized — the device token was rejected', 'The restaurant key is wrong'],
  ['printer `10.0.0.5:9100` reports: paper end', 'out of paper'],
  ['printer `x` reports: cover open', "cover is open"],
  ['printer `10.0.0.5:9100` is unreachable: Connection refused (os error 111)', "Can't reach the printer"],
  ['write to `x` failed after 0 bytes: connection timed out', "Can't reach the printer"],
  ['network: connection timed out', 'No internet connection'],
  ['network: Connection refused (os error 111)', 'No internet connection'],
  ['api configuration: could not resolve host', 'No internet connection'],
  ['`pos.example/x` is not a valid URL: relative URL without a base', "doesn't look right"],
  ['The agent is not running.', 'Printing is paused'],
  ['No second monitor detected.', 'No second monitor detected. Connect'],
  ['something odd', 'Something went wrong'],
];

test('failure texts map to the dictionary texts in order', async () => {
  const p = await h.open({}, { lang: 'en' });
  await p.click('#tab-settings');
  let n = 0;
  for (const [raw, wanted] of ERRORS) {
    n += 1;
    await p.reply('test_connection', fail(raw));
    await p.click('#test-connection');
    await p.waitCall('test_connection', n);
    await p.waitText('#connection-result', wanted);
  }
  assert.ok(p.console.some((m) => m.text === '[zarvo] unrecognised error: something odd'));
  assert.deepEqual(await p.close(), []);
});

test('admin test shows the device id, or the command text as it is', async () => {
  const p = await h.open({ test_admin_connection: ok('dev-42') }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#test-admin');
  await p.waitText('#admin-result', 'Admin channel connected — device dev-42');
  const raw = 'no admin address is configured — the control channel stays closed.';
  await p.reply('test_admin_connection', fail(raw));
  await p.click('#test-admin');
  await p.waitText('#admin-result', raw);
  assert.equal(await p.page.getAttribute('#admin-result', 'data-tone'), 'alarm');
  assert.deepEqual(await p.close(), []);
});

test('log dialog shows the tail as text, the empty text, errors and the folder button', async () => {
  const lines = '\n2026-12-21 10:00:00.000 INFO zarvo_core::client <script>alert(1)</script>\nsecond line\n\n';
  const p = await h.open({ tail_logs: ok(lines), open_logs: fail('could not open: No such file or directory (os error 2)') }, { lang: 'en' });
  await p.click('#tab-settings');
  await p.click('#open-logs');
  assert.deepEqual(await p.waitCall('tail_logs'), {});
  await p.waitText('#logs-body', '<script>alert(1)</script>\nsecond line');
  assert.equal(await p.page.locator('#logs-body script').count(), 0);
  await p.click('#logs-folder');
  await p.waitCall('open_logs');
  await p.waitText('#logs-result', 'Something went wrong');
  assert.equal(await p.page.getAttribute('#logs-result', 'data-tone'), 'warn');
  await p.reply('tail_logs', ok('  \n '));
  await p.click('#logs-refresh');
  await p.waitText('#logs-body', 'The log is empty.');
  await p.reply('tail_logs', fail('cannot read logs: Permission denied (os error 13)'));
  await p.click('#logs-refresh');
  await p.waitText('#logs-result', 'Something went wrong');
  assert.equal(await p.page.getAttribute('#logs-result', 'data-tone'), 'alarm');
  assert.equal(await p.page.locator('#logs-body').innerText(), '');
  await p.click('#logs-close');
  assert.equal(await p.visible('#logs-dialog'), false);
  assert.deepEqual(await p.close(), []);
});

test('an update waits for the gate, installs once printing is idle, and retries after a failed install', async () => {
  const p = await h.open({
    'updater.check': ok({ version: '0.1.56' }),
    'updater.download': ok(null),
    'updater.install': { seq: [fail('disk full'), ok(null)] },
    relaunch_for_update: ok(null),
    agent_status: ok({ running: true, queueDepth: 2, problems: [] }),
    update_gate: ok({ queueDepth: 2, reason: '2 tickets still waiting to print', safe: false }),
  }, { lang: 'en', clock: true });
  await p.waitText('#update-status', 'New version (0.1.56) is ready — it will update once printing is finished.');
  assert.equal(await p.page.getAttribute('#update-status', 'data-tone'), 'warn');
  // The 6-hourly check does not download again while one is pending.
  await p.page.clock.fastForward(21600000);
  assert.equal((await p.calls('android_update_check')).length, 1);
  assert.equal((await p.calls('updater.download')).length, 1);
  const gates = (await p.calls('update_gate')).length;
  await p.page.clock.runFor(4100);
  assert.equal((await p.calls('update_gate')).length, gates, 'no gate while tickets wait');

  await p.reply('agent_status', ok({ running: true, queueDepth: 0, problems: [] }));
  await p.reply('update_gate', ok({ queueDepth: 0, reason: '', safe: true }));
  await p.page.clock.runFor(4100);
  await p.waitCall('updater.install');
  await p.waitText('#update-status', 'The update did not work.');
  assert.equal((await p.calls('relaunch_for_update')).length, 0);
  await p.page.clock.runFor(4100);
  await p.waitCall('updater.install', 2);
  await p.waitCall('relaunch_for_update');
  await p.waitText('#update-status', 'Updating to 0.1.56 and restarting…');

  assert.deepEqual(await p.close(), []);
});

test('update checks: none found is quiet, a failed download says so, a dev build never checks', async () => {
  let p = await h.open({ 'updater.check': ok({ version: '0.2.0' }), 'updater.download': fail('http 500') }, { lang: 'en' });
  await p.waitText('#update-status', 'The update did not work. It will try again later.');
  assert.deepEqual(await p.close(), []);

  p = await h.open({ 'updater.check': fail('manifest unreachable') }, { lang: 'en' });
  await p.waitCall('updater.check');
  await p.page.waitForFunction(() => true);
  assert.equal(await p.visible('#update-status'), false);
  assert.deepEqual(await p.close(), []);

  p = await h.open({ is_dev: ok(true) }, { lang: 'en' });
  assert.equal((await p.calls('android_update_check')).length, 0);
  assert.equal((await p.calls('updater.check')).length, 0);
  assert.equal(await p.visible('#advanced-settings'), false, 'it sits on another tab');
  await p.click('#tab-settings');
  assert.equal(await p.visible('#advanced-settings'), true);
  assert.deepEqual(await p.close(), []);
});

test('the tablet path asks for permission, or installs and points at the installer', async () => {
  const info = { supported: true, available: true, version: '0.1.60', url: 'https://updates.example/app.apk' };
  let p = await h.open({ android_update_check: ok(info), android_update_can_install: ok(false), android_update_open_settings: ok(null) }, { lang: 'en' });
  await p.waitText('#update-status', 'New version (0.1.60) is ready — the tablet needs your permission to install it. Tap here.');
  await p.click('#update-status');
  await p.waitCall('android_update_open_settings');
  assert.equal((await p.calls('updater.check')).length, 0, 'the desktop path is not asked');
  assert.deepEqual(await p.close(), []);

  p = await h.open({ android_update_check: ok(info), android_update_can_install: ok(true), android_update_install: ok(null) }, { lang: 'en' });
  assert.deepEqual(await p.waitCall('android_update_install'), { url: info.url });
  await p.waitText('#update-status', 'New version (0.1.60) downloaded. Tap “Install” on the screen that appears.');
  assert.deepEqual(await p.close(), []);
});
