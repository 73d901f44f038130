// Printers tab: network scan cards, plugged-in printers, station cards and the printer editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, ok, fail, deferred, config, station, CATALOG } from './harness.mjs';

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const FOUND = [
  { address: '192.168.1.50:9100', status: null, identity: { firmware: null, maker: 'EPSON', model: 'Epson TM-T20III', serial: 'X5Z' }, confirmed_escpos: true },
  { address: '192.168.1.60:9101', status: null, identity: { firmware: null, maker: 'XPrinter', model: 'XP-80', serial: null }, confirmed_escpos: false },
  { address: '192.168.1.70:9100', status: null, identity: { firmware: null, maker: null, model: null, serial: null }, confirmed_escpos: false },
];

async function printersTab(p) {
  await p.click('#tab-printers');
}

async function saved(p, n = 1) {
  return (await p.waitCall('save_config', n)).config;
}

test('a scan lists one card per printer with its name, address and readiness', async () => {
  const p = await h.open({ scan_network: deferred(), print_codepage_test: ok(null) }, { lang: 'en' });
  await printersTab(p);
  await p.click('#find-scan');
  assert.equal(await p.page.locator('#find-scan').isDisabled(), true);
  assert.equal(await p.text('#find-scan'), 'Searching…');
  await p.settle('scan_network', FOUND);
  await p.waitText('#find-result', 'Found 3 printer(s) — 1 did not give a name');
  assert.equal(await p.text('#find-scan'), 'Search for printers');
  const titles = await p.page.locator('#find-list .card-title').allInnerTexts();
  assert.deepEqual(titles, ['Epson TM-T20III', 'XPrinter XP-80', '192.168.1.70']);
  const details = await p.page.locator('#find-list .card-detail').allInnerTexts();
  assert.deepEqual(details, ['192.168.1.50 · Serial X5Z · Ready to use', '192.168.1.60:9101 · Not sure — test it', 'Not sure — test it']);
  // The first one is already the Kitchen station (same host and port).
  const use = p.page.locator('#find-list [data-action="use"]');
  assert.deepEqual(await use.allInnerTexts(), ['Already added', 'Use this printer', 'Use this printer']);
  assert.equal(await use.first().isDisabled(), true);

  await p.page.locator('#find-list [data-action="letter-test"]').nth(1).click();
  assert.deepEqual(await p.waitCall('print_codepage_test'), { endpoint: { kind: 'socket', host: '192.168.1.60', port: 9101 }, paperWidth: '80' });
  await p.waitText('#find-result', 'Letter test sent to 192.168.1.60:9101.');
  await p.screenshot('printers-en');
  assert.deepEqual(await p.close(), []);
});

test('scan results: none on two lines, all named, and a failure', async () => {
  const p = await h.open({ scan_network: ok([]) }, { lang: 'en' });
  await printersTab(p);
  await p.click('#find-scan');
  await p.waitText('#find-result', 'No printers found.\nCheck that they are switched on');
  assert.equal(await p.page.getAttribute('#find-result', 'data-tone'), 'warn');
  await p.reply('scan_network', ok(FOUND.slice(0, 2)));
  await p.click('#find-scan');
  await p.waitText('#find-result', 'Found 2 printer(s).');
  await p.reply('scan_network', fail('configuration error: no local IPv4 address to scan from'));
  await p.click('#find-scan');
  await p.waitText('#find-result', 'Something went wrong');
  assert.equal(await p.page.locator('#find-list > *').count(), 0, 'the old cards are gone');
  assert.deepEqual(await p.close(), []);
});

test('plugged-in printers, their cards and failures', async () => {
  const p = await h.open({ list_spooler_printers: ok(['TM_T20', 'Office_PDF']), print_codepage_test: ok(null) }, { lang: 'en' });
  await printersTab(p);
  assert.deepEqual(await p.page.locator('#local-list .card-title').allInnerTexts(), ['TM_T20', 'Office_PDF']);
  assert.deepEqual(await p.page.locator('#local-list [data-action="use"]').allInnerTexts(), ['Already added', 'Use this printer']);
  await p.page.locator('#local-list [data-action="letter-test"]').nth(1).click();
  assert.deepEqual(await p.waitCall('print_codepage_test'), { endpoint: { kind: 'spooler', name: 'Office_PDF' }, paperWidth: '80' });
  await p.waitText('#local-result', 'Letter test sent to Office_PDF.');
  await p.page.locator('#local-list [data-action="use"]').nth(1).click();
  await p.page.locator('#printer-dialog').waitFor({ state: 'visible' });
  assert.equal(await p.page.inputValue('#p-conn'), 'spooler');
  assert.equal(await p.page.inputValue('#p-queue'), 'Office_PDF');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'p-name');
  await p.click('#p-cancel');
  await p.reply('list_spooler_printers', ok([]));
  await p.click('#local-refresh');
  await p.waitText('#local-list', 'No printers are plugged into this computer.');
  await p.reply('list_spooler_printers', fail('spooler call `lpstat` failed for `-e` (code 1)'));
  await p.click('#local-refresh');
  await p.waitText('#local-list', 'Something went wrong');
  assert.deepEqual(await p.close(), []);
});

test('station cards show where, what and paper, and their buttons send the station', async () => {
  const cfg = config({ printers: [
    station({ collectionIds: ['cat-hot', 'cat-gone-123456789'], receivesReceipts: true, paperWidth: '58', dpi: '180' }),
    station({ id: 'bar-2', collectionName: '', collectionIds: [], active: false, endpoint: { kind: 'socket', host: '10.0.0.9', port: 9200 }, type: 'label' }),
  ] });
  const p = await h.open({ load_config: ok(cfg), print_test_ticket: ok(null), preview_ticket: ok(['ZARVO', 'Kitchen <b>x</b>', 'Ө ө Ү ү']),
    print_codepage_sweep: ok(null), print_raster_command_test: fail('printer `10.0.0.9:9200` reports: cover open') }, { lang: 'en' });
  await printersTab(p);
  const cards = p.page.locator('#yours-list .printer-card');
  assert.equal(await cards.count(), 2);
  assert.deepEqual(await cards.nth(0).locator('.station-value').allInnerTexts(),
    ['192.168.1.50', 'Hot dishes, Unknown category (cat-gone…) + Receipts', '58 mm · Kitchen ticket']);
  assert.deepEqual(await cards.nth(1).locator('.station-value').allInnerTexts(), ['10.0.0.9:9200', 'Nothing selected', '80 mm · Label']);
  assert.equal(await cards.nth(1).locator('.card-title').innerText(), 'bar-2');
  assert.equal(await cards.nth(1).evaluate((c) => c.classList.contains('off')), true);
  assert.deepEqual(await cards.nth(1).locator('.tag').innerText(), 'Off');

  await cards.nth(0).locator('[data-action="test"]').click();
  assert.deepEqual(await p.waitCall('print_test_ticket'), { printer: cfg.printers[0] });
  await p.waitText('#find-result', 'Test ticket sent to Kitchen.');
  await cards.nth(0).locator('[data-action="sweep"]').click();
  assert.deepEqual(await p.waitCall('print_codepage_sweep'), { endpoint: cfg.printers[0].endpoint, paperWidth: '58' });
  await cards.nth(1).locator('[data-action="raster-test"]').click();
  assert.deepEqual(await p.waitCall('print_raster_command_test'), { endpoint: cfg.printers[1].endpoint, paperWidth: '80', dpi: '203' });
  await p.waitText('#find-result', "The printer's cover is open.");
  assert.equal(await p.page.getAttribute('#find-result', 'data-tone'), 'alarm');

  await cards.nth(0).locator('[data-action="preview"]').click();
  await p.waitText('#preview-body', 'ZARVO\nKitchen <b>x</b>\nӨ ө Ү ү');
  assert.equal(await p.page.locator('#preview-body b').count(), 0);
  await p.click('#preview-close');
  assert.deepEqual(await p.close(), []);
});

test('removing the backup station clears the backup choice in the same save', async () => {
  const p = await h.open({ load_config: ok(config({ failoverTo: 'till-2' })) });
  await printersTab(p);
  await p.page.locator('#yours-list .printer-card').nth(1).locator('[data-action="remove"]').click();
  const cfg = await saved(p);
  assert.deepEqual(cfg.printers.map((s) => s.id), ['kitchen-1']);
  assert.equal(cfg.failoverTo, null);
  await p.page.waitForFunction(() => document.querySelectorAll('#yours-list .printer-card').length === 1);
  assert.deepEqual(await p.close(), []);
});

test('"use" on a scan card saves the exact new station', async () => {
  const p = await h.open({ scan_network: ok(FOUND), load_config: ok(config({ printers: [] })) }, { lang: 'en' });
  await printersTab(p);
  await p.click('#find-scan');
  await p.page.locator('#find-list [data-action="use"]').nth(1).click();
  await p.page.locator('#printer-dialog').waitFor({ state: 'visible' });
  assert.equal(await p.text('#p-title'), 'Add a printer');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'p-cat-search');
  assert.equal(await p.page.inputValue('#p-name'), 'XPrinter XP-80');
  assert.equal(await p.page.inputValue('#p-host'), '192.168.1.60');
  assert.equal(await p.page.inputValue('#p-port'), '9101');
  assert.equal(await p.page.locator('#p-more').evaluate((d) => d.open), false);
  assert.equal(await p.visible('#p-conn-builtin'), false);
  assert.deepEqual(await p.page.locator('#p-cat-list .pick').allInnerTexts(), ['Drinks', 'Hot dishes', 'Salads']);
  assert.equal(await p.text('#p-cat-hint'), 'Only needed for kitchen tickets. Leave it empty and this prints receipts only.');
  await p.page.locator('#p-cat-list input[value="cat-hot"]').check();
  await p.page.locator('#p-cat-list input[value="cat-drinks"]').check();
  assert.equal(await p.text('#p-cat-hint'), '2 selected: Drinks, Hot dishes');
  const before = Date.now();
  await p.click('#p-save');
  const cfg = await saved(p);
  const s = cfg.printers[0];
  const [prefix, stamp] = [s.id.slice(0, s.id.lastIndexOf('-')), s.id.slice(s.id.lastIndexOf('-') + 1)];
  assert.equal(prefix, 'cat-drinks');
  assert.ok(parseInt(stamp, 36) >= before - 1000 && parseInt(stamp, 36) <= Date.now() + 1000, `id ${s.id}`);
  assert.deepEqual({ ...s, id: 'x' }, {
    id: 'x', endpoint: { kind: 'socket', host: '192.168.1.60', port: 9101 }, channelId: '*', channelName: '',
    collectionIds: ['cat-drinks', 'cat-hot'], collectionName: 'XPrinter XP-80', multiple: false, type: 'receipt', withPrice: false,
    markAdditions: false, withSound: true, active: true, receivesReceipts: true, fontSize: 'normal', language: 'mongolian',
    paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null, raster: true, rasterCommand: 'gsV0',
    density: 'printer', ticketGap: 'normal',
  });
  await p.page.locator('#printer-dialog').waitFor({ state: 'hidden' });
  assert.deepEqual(await p.close(), []);
});

test('the editor refuses a missing name, host, bad ports and an empty queue', async () => {
  const p = await h.open({}, { lang: 'en' });
  await printersTab(p);
  await p.click('#find-manual');
  await p.page.locator('#printer-dialog').waitFor({ state: 'visible' });
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  const attempt = async (field, wanted) => {
    await p.click('#p-save');
    await p.waitText('#p-error', wanted);
    await p.page.waitForFunction((f) => document.activeElement && document.activeElement.id === f, field);
  };
  await attempt('p-name', 'Give the printer a name.');
  await p.page.fill('#p-name', 'Bar');
  await attempt('p-host', "Enter the printer's address.");
  await p.page.fill('#p-host', '10.0.0.7');
  for (const port of ['-1', '65536', '2.5', 'abc']) {
    await p.page.fill('#p-port', port);
    await attempt('p-port', 'Port must be between 1 and 65535.');
  }
  await p.page.selectOption('#p-conn', 'spooler');
  assert.equal(await p.visible('#p-host'), false);
  await attempt('p-queue', 'Choose a printer on this computer.');
  assert.equal((await p.calls('save_config')).length, 0);
  assert.deepEqual(await p.close(), []);
});

test('editor: empty port is 9100, odd code-page tables are automatic, the receipt printer is exclusive', async () => {
  const p = await h.open({}, { lang: 'en' });
  await printersTab(p);
  await p.page.locator('#yours-list .printer-card').first().locator('[data-action="edit"]').click();
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  assert.equal(await p.text('#p-title'), 'Edit printer');
  assert.equal(await p.page.locator('#p-more').evaluate((d) => d.open), true, 'a kitchen ticket differs from the defaults');
  assert.equal(await p.page.locator('#p-cat-list input[value="cat-hot"]').isChecked(), true);
  await p.page.fill('#p-port', '');
  await p.page.check('#p-receipts');
  await p.page.evaluate(() => { document.getElementById('p-adv').open = true; });
  await p.page.selectOption('#p-textmode', 'text');
  assert.equal(await p.visible('#p-codepage-table'), true);
  assert.equal(await p.visible('#p-raster-command'), false);
  await p.page.fill('#p-codepage-table', '300');
  await p.click('#p-save');
  let cfg = await saved(p);
  assert.deepEqual(cfg.printers[0].endpoint, { kind: 'socket', host: '192.168.1.50', port: 9100 });
  assert.equal(cfg.printers[0].id, 'kitchen-1');
  assert.equal(cfg.printers[0].codepageTable, null);
  assert.equal(cfg.printers[0].raster, false);
  assert.deepEqual(cfg.printers.map((s) => s.receivesReceipts), [true, false]);

  await p.page.locator('#yours-list .printer-card').first().locator('[data-action="edit"]').click();
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  await p.page.evaluate(() => { document.getElementById('p-adv').open = true; });
  for (const [text, want] of [['2.5', null], ['17', 17]]) {
    await p.page.fill('#p-codepage-table', text);
    await p.click('#p-save');
    cfg = await saved(p, want === null ? 2 : 3);
    assert.equal(cfg.printers[0].codepageTable, want);
    if (want === null) {
      await p.page.locator('#yours-list .printer-card').first().locator('[data-action="edit"]').click();
      await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
      await p.page.evaluate(() => { document.getElementById('p-adv').open = true; });
    }
  }
  assert.deepEqual(await p.close(), []);
});

test('a failed save keeps the editor open with the error', async () => {
  const p = await h.open({ save_config: fail('configuration error: cannot save x') }, { lang: 'en' });
  await printersTab(p);
  await p.page.locator('#yours-list [data-action="edit"]').first().click();
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  await p.page.fill('#p-name', 'Renamed');
  await p.click('#p-save');
  await p.waitText('#p-error', 'Could not save. Please try again.');
  assert.equal(await p.visible('#printer-dialog'), true);
  await p.click('#p-cancel');
  assert.deepEqual(await p.page.locator('#yours-list .card-title').allInnerTexts(), ['Kitchen', 'Till']);
  assert.deepEqual(await p.close(), []);
});

test('without a catalog the editor takes category ids as text and keeps unknown choices', async () => {
  const cfg = config({ printers: [station({ channelId: 'ch-gone', collectionIds: ['a1', 'b2'], codepage: 'pc866' })] });
  const p = await h.open({ load_config: ok(cfg), load_catalog: fail('network: connection timed out'), codepages: fail('x') }, { lang: 'en' });
  await printersTab(p);
  await p.page.locator('#yours-list [data-action="edit"]').first().click();
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  assert.equal((await p.calls('load_catalog')).length, 2, 'the editor asks for the catalog again');
  assert.equal(await p.visible('#p-cat-list'), false);
  assert.equal(await p.visible('#p-cat-search'), false);
  assert.equal(await p.page.inputValue('#p-cat-manual'), 'a1, b2');
  await p.waitText('#p-cat-message', 'Could not load the menu categories.');
  await p.page.fill('#p-cat-manual', 'a1, , c3 ');
  await p.click('#p-save');
  const s = (await saved(p)).printers[0];
  assert.deepEqual(s.collectionIds, ['a1', 'c3']);
  assert.equal(s.channelId, 'ch-gone');
  assert.equal(s.codepage, 'pc866');
  assert.deepEqual(await p.close(), []);
});

test('category picker: duplicates, search, unknown ids and hostile names', async () => {
  const catalog = {
    categories: [...CATALOG.categories, { id: 'dup-aaaaaaa1', name: 'Soup' }, { id: 'dup-bbbbbbb2', name: 'Soup' }, { id: 'x', name: '<img src=x id=pwned>' }],
    channels: [{ id: 'c1', name: 'Web' }, { id: 'c2-123456', name: 'Web' }],
  };
  const cfg = config({ printers: [station({ collectionIds: ['missing-category-1'], channelId: 'c2-123456' })] });
  const p = await h.open({ load_config: ok(cfg), load_catalog: ok(catalog), has_builtin_printer: ok(true) }, { lang: 'en' });
  await printersTab(p);
  await p.page.locator('#yours-list [data-action="edit"]').first().click();
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  assert.deepEqual(await p.page.locator('#p-cat-list .pick').allInnerTexts(),
    ['<img src=x id=pwned>', 'Drinks', 'Hot dishes', 'Salads', 'Soup (dup-aa)', 'Soup (dup-bb)', 'Unknown category (missing-…)']);
  assert.equal(await p.page.locator('#pwned').count(), 0);
  assert.deepEqual(await p.page.locator('#p-channel option').allInnerTexts(), ['All channels', 'Web (c1)', 'Web (c2-123)']);
  assert.equal(await p.page.inputValue('#p-channel'), 'c2-123456');
  assert.equal(await p.visible('#p-conn-builtin'), false, 'hidden options are not listed');
  assert.equal(await p.page.locator('#p-conn-builtin').evaluate((o) => o.hidden), false);
  await p.page.fill('#p-cat-search', 'SOUP');
  assert.deepEqual(await p.page.locator('#p-cat-list .pick:visible').allInnerTexts(), ['Soup (dup-aa)', 'Soup (dup-bb)']);
  await p.page.fill('#p-cat-search', 'zzz');
  await p.waitText('#p-cat-message', 'No categories match.');
  assert.deepEqual(await p.close(), []);
});

test('a new station id keeps only safe characters of its category id', async () => {
  const catalog = { categories: [{ id: '../../etc/x y', name: 'Odd' }], channels: [] };
  const p = await h.open({ load_catalog: ok(catalog) }, { lang: 'en' });
  await printersTab(p);
  await p.click('#find-manual');
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  await p.page.fill('#p-name', 'Odd printer');
  await p.page.fill('#p-host', '10.0.0.8');
  await p.page.locator('#p-cat-list input').first().check();
  await p.click('#p-save');
  const s = (await saved(p)).printers[2];
  assert.match(s.id, /^etcxy-[0-9a-z]+$/);
  assert.deepEqual(s.collectionIds, ['../../etc/x y']);
  assert.equal(s.receivesReceipts, false, 'only the first station prints receipts by default');

  await p.click('#find-manual');
  await p.page.waitForFunction(() => !document.getElementById('p-save').disabled);
  await p.page.fill('#p-name', 'Plain');
  await p.page.fill('#p-host', '10.0.0.9');
  await p.click('#p-save');
  assert.match((await saved(p, 2)).printers[3].id, /^printer-[0-9a-z]+$/);
  assert.deepEqual(await p.close(), []);
});
