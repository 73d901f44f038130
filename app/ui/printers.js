// The Printers tab: printers found on the network, printers plugged into this computer, and
// the stations of the configuration with their tests.
import { $, on, make, button, notice, hide, setKey } from './dom.js';
import { call, errKey } from './bridge.js';
import { openEditor } from './editor.js';
import { configured, discoveredName, showAddress, splitAddress, stationItems, stationWhere } from './names.js';
import { save } from './save.js';
import { clone, state } from './state.js';
import { t } from './texts.js';

async function scanNetwork() {
  const btn = $('find-scan');
  const out = $('find-result');
  btn.disabled = true;
  setKey(btn, 'find.scanning');
  hide(out);
  state.found = null;
  $('find-list').replaceChildren();
  try {
    const found = await call('scan_network');
    state.found = Array.isArray(found) ? found : [];
    drawFound();
  } catch (e) {
    notice(out, errKey(e), null, 'alarm');
  } finally {
    btn.disabled = false;
    setKey(btn, 'find.scan');
  }
}

export function drawFound() {
  const list = $('find-list');
  const found = state.found;
  if (!found) return;
  const out = $('find-result');
  if (!found.length) notice(out, 'find.none', null, 'warn');
  else {
    const unnamed = found.filter((p) => !discoveredName(p)).length;
    if (unnamed) notice(out, 'find.foundPartial', { n: found.length, m: unnamed }, 'ok');
    else notice(out, 'find.found', { n: found.length }, 'ok');
  }
  list.replaceChildren(...found.map((p) => {
    const { host, port } = splitAddress(p.address);
    const addr = showAddress(host, port);
    const name = discoveredName(p);
    const detail = [];
    if (name) detail.push(addr);
    const serial = p.identity && p.identity.serial;
    if (serial) detail.push(t('card.serial', { v: serial }));
    detail.push(t(p.confirmed_escpos ? 'card.ready' : 'card.unsure'));
    return foundCard({
      out, endpoint: { kind: 'socket', host, port }, title: name || addr, detail: { text: detail.join(' · ') },
      editorName: name || '', focusId: 'p-cat-search', testName: addr,
    });
  }));
}

// A card for a printer found on the network or on this computer: "use" opens the editor for a
// new station on it (unless a station has it already), the letter test prints on it directly.
function foundCard({ out, endpoint, title, detail, editorName, focusId, testName }) {
  const taken = configured(endpoint);
  const use = button(taken ? 'card.already' : 'card.use', 'use',
    () => openEditor(null, { endpoint, name: editorName }, focusId), taken ? 'switch' : 'switch primary');
  use.disabled = taken;
  const letters = button('card.letterTest', 'letter-test', () => selfTest(out, 'print_codepage_test',
    { endpoint, paperWidth: '80' }, 'sent.letters', testName));
  return make('div', { class: 'printer-card' },
    make('div', { class: 'card-title', text: title }),
    make('div', { class: 'card-detail', ...detail }),
    make('div', { class: 'row-buttons' }, use, letters));
}

async function selfTest(out, cmd, args, sentKey, name) {
  try {
    await call(cmd, args);
    notice(out, sentKey, { name }, 'ok');
  } catch (e) {
    notice(out, errKey(e), null, 'alarm');
  }
}

export async function listLocal() {
  try {
    const names = await call('list_spooler_printers');
    state.local = { names: Array.isArray(names) ? names.map(String) : [] };
  } catch (e) {
    state.local = { error: e };
  }
  drawLocal();
}

export function drawLocal() {
  const list = $('local-list');
  const l = state.local;
  if (!l) { list.replaceChildren(); return; }
  if (l.error !== undefined) {
    list.replaceChildren(make('div', { class: 'row-message', tone: 'error', key: errKey(l.error) }));
    return;
  }
  if (!l.names.length) {
    list.replaceChildren(make('div', { class: 'row-message', key: 'local.empty' }));
    return;
  }
  const out = $('local-result');
  list.replaceChildren(...l.names.map((name) => foundCard({
    out, endpoint: { kind: 'spooler', name }, title: name, detail: { key: 'local.kind' },
    editorName: '', focusId: 'p-name', testName: name,
  })));
}

export function drawPrinters() {
  const list = $('yours-list');
  const stations = state.config.printers;
  $('stat-printers').textContent = String(stations.filter((p) => p.active).length);
  if (!stations.length) {
    list.replaceChildren(make('div', { class: 'row-message', key: 'yours.empty' }));
    return;
  }
  const out = $('find-result');
  list.replaceChildren(...stations.map((s) => {
    const name = s.collectionName ?? '';
    const row = (labelKey, value) => make('div', { class: 'station-row' },
      make('span', { class: 'station-label', key: labelKey }), make('span', { class: 'station-value', text: value }));
    const card = make('div', { class: s.active ? 'printer-card station' : 'printer-card station off' },
      make('div', { class: 'card-title-row' },
        make('div', { class: 'card-title', text: s.collectionName || s.id }),
        make('span', { class: s.active ? 'tag tag-on' : 'tag tag-off', key: s.active ? 'station.on' : 'station.off' })),
      row('station.where', stationWhere(s)),
      row('station.items', stationItems(s)),
      row('station.paper', `${s.paperWidth ?? ''} mm · ${t(`type.${s.type}`)}`),
      make('div', { class: 'row-buttons' },
        button('btn.testPrint', 'test', () => selfTest(out, 'print_test_ticket', { printer: s }, 'sent.test', name), 'switch primary'),
        button('btn.preview', 'preview', () => preview(s)),
        button('btn.edit', 'edit', () => openEditor(s)),
        button('card.letterTest', 'letter-test', () => selfTest(out, 'print_codepage_test',
          { endpoint: s.endpoint, paperWidth: s.paperWidth }, 'sent.letters', name)),
        button('card.sweep', 'sweep', () => selfTest(out, 'print_codepage_sweep',
          { endpoint: s.endpoint, paperWidth: s.paperWidth }, 'sent.sweep', name)),
        button('card.rasterTest', 'raster-test', () => selfTest(out, 'print_raster_command_test',
          { endpoint: s.endpoint, paperWidth: s.paperWidth, dpi: s.dpi }, 'sent.rasterTest', name)),
        button('btn.remove', 'remove', () => removeStation(s), 'small-button danger')));
    return card;
  }));
}

async function preview(s) {
  try {
    const lines = await call('preview_ticket', { printer: s });
    $('preview-body').textContent = (Array.isArray(lines) ? lines : []).map(String).join('\n');
    const dlg = $('preview-dialog');
    if (!dlg.open) dlg.showModal();
  } catch (e) {
    notice($('find-result'), errKey(e), null, 'alarm');
  }
}

async function removeStation(s) {
  const cand = clone(state.config);
  cand.printers = cand.printers.filter((p) => p.id !== s.id);
  if (cand.failoverTo === s.id) cand.failoverTo = null;
  if (!(await save(cand))) notice($('find-result'), 'err.save', null, 'alarm');
}

export function wire() {
  on('find-scan', 'click', scanNetwork);
  on('find-manual', 'click', () => openEditor(null, null, 'p-name'));
  on('local-refresh', 'click', listLocal);
  on('preview-close', 'click', () => $('preview-dialog').close());
}
