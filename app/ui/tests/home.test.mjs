// Home tab: start-up order, status lamp and problems, header buttons, kitchen card, activity feed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, fail, deferred, config, station, APP_VERSION } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

test('start-up asks in order and draws the header', async () => {
  const p = await h.open();
  const order = (await p.calls()).map((c) => c.cmd);
  const want = ['is_dev', 'codepages', 'load_catalog', 'load_config', 'list_spooler_printers', 'agent_status', 'app_version'];
  const positions = want.map((c) => order.indexOf(c));
  assert.deepEqual([...positions].sort((a, b) => a - b), positions, `order was ${order.join(', ')}`);
  assert.ok(positions.every((i) => i >= 0));
  await p.waitText('#app-version', `v${APP_VERSION}`);
  await p.waitCall('updater.check');
  assert.equal(await p.visible('#activate'), false, 'an onboarded till shows no activation screen');
  assert.equal(await p.text('#stat-printers'), '2');
  assert.equal(await p.text('#stat-branch'), '—');
  assert.deepEqual(await p.close(), []);
});

test('status lamp, label and start button follow agent_status', async () => {
  const cases = [
    [{ running: true, queueDepth: 3, problems: [] }, 'live', 'Printing orders', 'Pause'],
    [{ running: false, queueDepth: 0, problems: [{ code: 'noKey', args: [] }] }, 'alarm', 'Paused', 'Start'],
    [{ running: false, queueDepth: 0, problems: [] }, 'off', 'Paused', 'Start'],
  ];
  for (const [status, lamp, label, buttonText] of cases) {
    const p = await h.open({ agent_status: ok(status) }, { lang: 'en' });
    assert.equal(await p.page.getAttribute('#state-led', 'data-state'), lamp);
    assert.equal(await p.text('#state-label'), label);
    assert.equal(await p.text('#toggle-agent'), buttonText);
    assert.equal(await p.page.locator('#toggle-agent').evaluate((b) => b.classList.contains('primary')), !status.running);
    assert.equal(await p.text('#stat-queue'), String(status.queueDepth));
    assert.deepEqual(await p.close(), []);
  }
});

test('problems show one per line, the failover id by its station name', async () => {
  const problems = [
    { code: 'failoverMissing', args: ['kitchen-1'] },
    { code: 'overlap', args: ['Kitchen', 'Bar', '2'] },
    { code: 'noSuchCode', args: [] },
  ];
  const p = await h.open({ agent_status: ok({ running: false, queueDepth: 0, problems }) }, { lang: 'en' });
  const lines = await p.page.locator('#problems > div').allInnerTexts();
  assert.deepEqual(lines, [
    'The backup printer "Kitchen" is not in use. Choose another one under Settings.',
    '"Kitchen" and "Bar" share 2 kind(s) of dish — both will print the same items.',
    'prob.noSuchCode',
  ]);
  assert.equal(await p.page.getAttribute('#problems', 'data-tone'), 'warn');
  // The failover select is the way out of this problem, so its section is reachable (folded).
  assert.equal(await p.page.locator('#advanced-settings').evaluate((d) => !d.hidden && !d.open), true);
  assert.deepEqual(await p.close(), []);
});

test('start and pause call the agent and a failure stays readable past the next poll', async () => {
  const p = await h.open({ start_agent: fail('The agent is already running.') }, { lang: 'en', clock: true });
  await p.click('#toggle-agent');
  await p.waitCall('start_agent');
  await p.waitText('#problems', 'Something went wrong');
  await p.page.clock.runFor(4100);
  await p.waitText('#problems', 'Something went wrong');
  await p.page.clock.runFor(7000);
  await p.page.waitForFunction(() => document.getElementById('problems').hidden);

  await p.reply('agent_status', ok({ running: true, queueDepth: 0, problems: [] }));
  await p.click('#toggle-agent');
  await p.waitCall('stop_agent');
  assert.deepEqual(await p.close(), []);
});

test('open POS is disabled while it runs; one display gives the no-monitor text', async () => {
  const p = await h.open({ open_pos: deferred(), open_order_monitor: fail('No second monitor detected.') }, { lang: 'en' });
  await p.click('#open-pos');
  await p.waitCall('open_pos');
  assert.equal(await p.page.locator('#open-pos').isDisabled(), true);
  await p.settle('open_pos', 'https://pos.zarvo.invalid');
  await p.page.waitForFunction(() => !document.getElementById('open-pos').disabled);
  await p.click('#open-monitor2');
  await p.waitText('#problems', 'No second monitor detected. Connect a display and try again.');
  assert.deepEqual(await p.close(), []);
});

test('kitchen card pauses and resumes, and shows a failure', async () => {
  const p = await h.open({ set_kitchen_paused: ok(null) }, { lang: 'en' });
  assert.equal(await p.visible('#kitchen-state'), false);
  await p.click('#kitchen-toggle');
  assert.deepEqual(await p.waitCall('set_kitchen_paused'), { paused: true });
  await p.waitText('#kitchen-state', 'Kitchen printing is stopped.');
  assert.equal(await p.text('#kitchen-toggle'), 'Resume kitchen printing');
  await p.reply('set_kitchen_paused', fail('configuration error: cannot save /x: Permission denied (os error 13)'));
  await p.click('#kitchen-toggle');
  assert.deepEqual(await p.waitCall('set_kitchen_paused', 2), { paused: false });
  await p.waitText('#problems', 'Something went wrong');
  assert.equal(await p.text('#kitchen-toggle'), 'Resume kitchen printing', 'a failed change keeps the card as it was');
  assert.deepEqual(await p.close(), []);
});

const FEED = [
  [{ source: 'subscription', kind: 'connected', branchId: 'branch-7' }, 'Connected — branch-7', 'Холбогдлоо — branch-7', 'ok'],
  [{ source: 'subscription', kind: 'order', id: 'o1', number: '20240100042', createdAt: 'x', items: [] }, 'Order #42 arrived', '#42 захиалга ирлээ', 'ok'],
  [{ source: 'subscription', kind: 'order', id: 'o2', number: '123456', createdAt: 'x', items: [] }, 'Order #123456 arrived', null, 'ok'],
  [{ source: 'subscription', kind: 'order', id: 'o3', number: '1234560000', createdAt: 'x', items: [] }, 'Order #1234560000 arrived', null, 'ok'],
  [{ source: 'subscription', kind: 'disconnected', reason: 'eof' }, 'Connection lost', 'Холболт тасарлаа', 'warn'],
  [{ source: 'subscription', kind: 'degraded', reason: 'x' }, 'Trouble connecting (1 tries so far)', null, 'error'],
  [{ source: 'print', kind: 'printed', jobId: 'j', configId: 'kitchen-1', target: 't', attempts: 0, withSound: true, orderNumber: '42', summary: '2× Soup' },
    '#42 printed at Kitchen — 2× Soup', '#42 — Kitchen дээр хэвлэгдлээ — 2× Soup', 'ok'],
  [{ source: 'print', kind: 'printed', jobId: 'ipc-1', configId: 'bar-99', target: 't', attempts: 0, withSound: true, orderNumber: '', summary: '' },
    '#? printed at bar', null, 'ok'],
  [{ source: 'print', kind: 'retrying', jobId: 'j', configId: 'kitchen-1', attempts: 1, delay: { secs: 2, nanos: 0 }, error: 'e' },
    'Kitchen: could not print, trying again', null, 'warn'],
  [{ source: 'print', kind: 'alert', configId: 'kitchen-1', target: 't', message: 'printer `192.168.1.50:9100` is unreachable: Connection refused (os error 111)' },
    "Kitchen needs attention: Can't reach the printer. Check that it is switched on and connected to the network.", null, 'error'],
  [{ source: 'print', kind: 'recovered', configId: 'kitchen-1', target: 't' }, 'Kitchen is working again', null, 'ok'],
  [{ source: 'print', kind: 'failedOver', jobId: 'j', from: 'kitchen-1', to: 'till-2' }, 'Kitchen is not responding — ticket sent to Till instead', null, 'warn'],
  [{ source: 'print', kind: 'abandoned', jobId: 'j', configId: '', orderNumber: '0000000007', reason: 'r' }, 'Could not print #7 at printer', '#7-г хэвлэгч дээр хэвлэж чадсангүй', 'error'],
  [{ source: 'other', kind: 'x', n: 1 }, '{"source":"other","kind":"x","n":1}', null, null],
];

test('every agent event becomes a feed row with its text and tone', async () => {
  for (const langName of ['en', 'mn']) {
    const p = await h.open({}, { lang: langName });
    for (const [event, en, mn, tone] of FEED) {
      const wanted = langName === 'en' ? en : mn;
      await p.emit('zarvo://agent', event);
      const row = p.page.locator('#log > li').first();
      if (wanted) assert.equal((await row.locator('.feed-text').innerText()).trim(), wanted);
      assert.equal(await row.getAttribute('data-tone'), tone);
      assert.match(await row.locator('time').innerText(), /^\d\d:\d\d:\d\d$/);
    }
    assert.equal(await p.text('#stat-branch'), 'branch-7');
    assert.equal(await p.page.locator('.feed-empty').count(), 0);
    assert.deepEqual(await p.close(), []);
  }
});

test('the feed keeps the newest 200 rows, clears, and refreshes the status per event', async () => {
  const p = await h.open({}, { lang: 'en' });
  const before = (await p.calls('agent_status')).length;
  await p.page.evaluate(() => {
    for (let i = 1; i <= 201; i += 1) window.__bridge.emit('zarvo://agent', { source: 'subscription', kind: 'order', id: `o${i}`, number: String(i), createdAt: 'x', items: [] });
  });
  assert.equal(await p.page.locator('#log > li').count(), 200);
  assert.equal(await p.page.locator('#log > li .feed-text').first().innerText(), 'Order #201 arrived');
  assert.equal(await p.page.locator('#log > li .feed-text').last().innerText(), 'Order #2 arrived');
  await p.waitCall('agent_status', before + 201);
  await p.click('#clear-log');
  assert.equal(await p.page.locator('#log > li').count(), 1);
  await p.waitText('#log', 'Nothing yet.');
  await p.waitText('#activity-note', 'Cleared.');
  assert.deepEqual(await p.close(), []);
});

// A till's page lives for a whole working day at a few events a second: once the feed is full,
// more events must leave the page holding no more nodes, listeners or script heap than before.
test('a long stream of events holds no more than a full feed', async () => {
  const status = { running: true, queueDepth: 3, problems: [{ code: 'failoverMissing', args: ['gone-1'] }] };
  const p = await h.open({ agent_status: ok(status) }, { lang: 'en' });
  const cdp = await p.context.newCDPSession(p.page);
  const stream = (n) => p.page.evaluate(async ([events, count]) => {
    for (let i = 0; i < count; i += 1) {
      window.__bridge.emit('zarvo://agent', events[i % events.length]);
      // Let the status replies land, and forget the stand-in bridge's own record of them.
      if (i % 50 === 49) { await new Promise((r) => setTimeout(r, 0)); window.__bridge.calls.length = 0; }
    }
    await new Promise((r) => setTimeout(r, 50));
    window.__bridge.calls.length = 0;
  }, [FEED.map(([event]) => event), n]);
  const held = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return { nodes, jsEventListeners, usedSize };
  };
  await stream(400);
  const full = await held();
  await stream(4000);
  const later = await held();
  assert.equal(await p.page.locator('#log > li').count(), 200);
  assert.equal(later.nodes, full.nodes, 'DOM nodes');
  assert.equal(later.jsEventListeners, full.jsEventListeners, 'event listeners');
  assert.ok(later.usedSize - full.usedSize < 256 * 1024, `script heap grew by ${later.usedSize - full.usedSize} bytes`);
  assert.deepEqual(await p.close(), []);
});

test('outside texts in events stay text', async () => {
  const evil = '<img src=x id=pwned onerror="window.__hit=1">';
  const cfg = config({ printers: [station({ collectionName: evil })] });
  const p = await h.open({ load_config: ok(cfg) }, { lang: 'en' });
  await p.emit('zarvo://agent', { source: 'print', kind: 'printed', jobId: 'j', configId: 'kitchen-1', target: 't', attempts: 0, withSound: true, orderNumber: evil, summary: evil });
  await p.emit('zarvo://agent', { source: 'subscription', kind: 'connected', branchId: evil });
  await p.emit('zarvo://agent', { source: evil });
  await p.waitText('#log', `#${evil} printed at ${evil} — ${evil}`);
  assert.equal(await p.page.locator('#pwned, img[src="x"]').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__hit), undefined);
  assert.equal(await p.text('#stat-branch'), evil);
  assert.deepEqual(await p.close(), []);
});

test('the boot cover goes after 10 s even while start-up hangs', async () => {
  const p = await h.open({ load_config: deferred() }, { clock: true, waitBoot: false });
  await p.waitCall('load_config');
  assert.equal(await p.visible('#boot'), true);
  await p.page.clock.runFor(10400);
  await p.booted();
  assert.deepEqual(await p.close(), []);
});
