// The queue dialog: the spool queue and the operating system's queue as one list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, fail } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const ROWS = [
  { id: '7-kitchen-1-o1', source: 'waiting', station: 'Kitchen', queueName: null, orderNumber: '42', summary: '2× Soup', ageSecs: 59, attempts: 0 },
  { id: '5-kitchen-1-o0', source: 'failed', station: 'Kitchen', queueName: null, orderNumber: '', summary: '', ageSecs: 185, attempts: 4 },
  { id: 'TM_T20-12', source: 'spooler', station: '<i>Till</i>', queueName: 'TM_T20', orderNumber: '', summary: 'Mon 21 Dec', ageSecs: 0, attempts: 0 },
];

async function openQueue(p) {
  await p.click('#stat-queue');
  await p.waitCall('queue_list');
  await p.page.locator('#queue-dialog').waitFor({ state: 'visible' });
}

test('rows show order, station, summary, age, attempts and source', async () => {
  const p = await h.open({ queue_list: ok(ROWS) }, { lang: 'en' });
  await openQueue(p);
  const rows = p.page.locator('#queue-list > li');
  assert.equal(await rows.count(), 3);
  const texts = await p.page.locator('#queue-list .row-detail').allInnerTexts();
  assert.deepEqual(texts, ['Kitchen · 2× Soup · Just now', 'Kitchen · 3 min ago · tried 4×', '<i>Till</i> · Mon 21 Dec · Just now']);
  assert.deepEqual(await p.page.locator('#queue-list .row-title strong').allInnerTexts(), ['Order #42', 'Ticket', 'Ticket']);
  assert.deepEqual(await p.page.locator('#queue-list .tag').allInnerTexts(), ['Waiting', 'Not printed', 'Held by this computer']);
  assert.equal(await p.page.locator('#queue-list i').count(), 0);
  assert.equal(await rows.nth(1).locator('[data-action="reprint"]').count(), 1);
  assert.equal(await p.page.locator('#queue-list [data-action="reprint"]').count(), 1, 'only failed rows can be reprinted');
  assert.equal(await p.page.locator('#queue-list [data-action="discard"]').count(), 3);
  await p.click('#queue-close');
  await p.click('#lang-mn');
  await openQueue(p);
  assert.deepEqual(await p.page.locator('#queue-list .tag').allInnerTexts(), ['Хүлээж байна', 'Хэвлэгдээгүй', 'Компьютер барьж байна']);
  await p.screenshot('queue-mn');
  assert.deepEqual(await p.close(), []);
});

test('reprint, discard and clear call their commands after the confirmations', async () => {
  const p = await h.open({ queue_list: ok(ROWS), queue_reprint: ok(null), queue_discard: ok(null), queue_clear: ok(3) }, { lang: 'en' });
  await openQueue(p);
  await p.page.locator('#queue-list [data-action="reprint"]').click();
  assert.deepEqual(await p.waitCall('queue_reprint'), { id: '5-kitchen-1-o0' });
  await p.waitText('#queue-result', 'Queued to print again.');
  await p.waitCall('queue_list', 2);

  await p.page.locator('#queue-list [data-action="discard"]').nth(2).click();
  assert.deepEqual(await p.waitCall('queue_discard'), { id: 'TM_T20-12', queueName: 'TM_T20' });
  await p.page.locator('#queue-list [data-action="discard"]').nth(0).click();
  assert.deepEqual(await p.waitCall('queue_discard', 2), { id: '7-kitchen-1-o1', queueName: null });
  await p.waitText('#queue-result', 'Discarded.');

  await p.click('#queue-clear');
  await p.waitCall('queue_clear');
  await p.waitText('#queue-result', 'Discarded 3 ticket(s).');
  assert.deepEqual(p.dialogs, ['Discard this ticket? It will never print.', 'Discard this ticket? It will never print.', 'Discard all 3 tickets? These orders will never print.']);

  p.acceptDialogs = false;
  await p.page.locator('#queue-list [data-action="discard"]').nth(0).click();
  await p.click('#queue-clear');
  assert.equal(p.dialogs.length, 5);
  assert.equal((await p.calls('queue_discard')).length, 2, 'a refused confirmation discards nothing');
  assert.equal((await p.calls('queue_clear')).length, 1);
  assert.deepEqual(await p.close(), []);
});

test('spooler-only rows still ask with their count; an empty queue disables clearing', async () => {
  const spooler = [ROWS[2], { ...ROWS[2], id: 'TM_T20-13' }];
  const p = await h.open({ queue_list: ok(spooler), queue_clear: ok(2) }, { lang: 'en' });
  await openQueue(p);
  await p.click('#queue-clear');
  await p.waitCall('queue_clear');
  assert.deepEqual(p.dialogs, ['Discard all 2 tickets? These orders will never print.']);
  await p.reply('queue_list', ok([]));
  await p.click('#queue-refresh');
  await p.waitText('#queue-list', 'Nothing waiting. Everything has printed.');
  assert.equal(await p.page.locator('#queue-clear').isDisabled(), true);
  assert.deepEqual(await p.close(), []);
});

test('failures show in the dialog', async () => {
  const p = await h.open({ queue_list: fail('spool queue: cannot read /x: Permission denied (os error 13)'), queue_reprint: fail('spool queue: job 5 is not in the failed folder') }, { lang: 'en' });
  await openQueue(p);
  await p.waitText('#queue-list', 'Something went wrong');
  assert.equal(await p.page.locator('#queue-clear').isDisabled(), true);
  await p.reply('queue_list', ok([ROWS[1]]));
  await p.click('#queue-refresh');
  await p.page.locator('#queue-list [data-action="reprint"]').click();
  await p.waitText('#queue-result', 'Something went wrong');
  assert.equal(await p.page.getAttribute('#queue-result', 'data-tone'), 'alarm');
  await p.click('#queue-close');
  assert.equal(await p.visible('#queue-dialog'), false);
  await openQueue(p);
  assert.equal(await p.visible('#queue-result'), false, 'opening hides the old result');
  assert.deepEqual(await p.close(), []);
});
