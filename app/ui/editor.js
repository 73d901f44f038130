// The printer editor: one station's connection, categories, ticket and printing settings.
import { $, on, make, notice, hide, setKey } from './dom.js';
import { call } from './bridge.js';
import { categoryName, chars } from './names.js';
import { save, saveFailedKey } from './save.js';
import { clone, state } from './state.js';

const EDITOR_DEFAULTS = {
  channelId: '*', type: 'receipt', paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null,
  rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', fontSize: 'normal', raster: true,
  language: 'mongolian', active: true, multiple: false, withPrice: false, markAdditions: false, withSound: true,
};

const safeIdPart = (id) => String(id ?? '').replace(/[^A-Za-z0-9_-]/g, '');

function setSelect(sel, value, label) {
  const v = value === undefined || value === null ? '' : String(value);
  if (![...sel.options].some((o) => o.value === v) && v !== '') {
    // A stored value this page does not offer is kept rather than silently replaced.
    sel.append(make('option', { value: v, text: label ?? v, 'data-extra': '1' }));
  }
  sel.value = v;
}

function dropExtraOptions(sel) { for (const o of sel.querySelectorAll('option[data-extra]')) o.remove(); }

function withDuplicateMarks(items) {
  const counts = new Map();
  for (const it of items) counts.set(it.name, (counts.get(it.name) || 0) + 1);
  return items.map((it) => ({ ...it, label: counts.get(it.name) > 1 ? `${it.name} (${chars(it.id).slice(0, 6).join('')})` : it.name }));
}

const byName = (a, b) => String(a.name).localeCompare(String(b.name));

export async function openEditor(station, preset, focusId) {
  state.editing = station || null;
  const s = station || {
    ...EDITOR_DEFAULTS,
    endpoint: preset ? preset.endpoint : { kind: 'socket', host: '', port: 9100 },
    collectionName: preset ? preset.name : '',
    collectionIds: [],
    receivesReceipts: state.config.printers.length === 0,
  };
  setKey($('p-title'), station ? 'dlg.edit' : 'dlg.add');
  hide($('p-error'));
  const e = s.endpoint || {};
  const conn = $('p-conn');
  const builtinOption = $('p-conn-builtin');
  builtinOption.hidden = builtinOption.disabled = e.kind !== 'builtin';
  conn.value = ['socket', 'spooler', 'builtin'].includes(e.kind) ? e.kind : 'socket';
  $('p-host').value = e.kind === 'socket' ? (e.host ?? '') : '';
  $('p-port').value = String(e.kind === 'socket' ? (e.port ?? 9100) : 9100);
  $('p-queue').value = e.kind === 'spooler' ? (e.name ?? '') : '';
  $('p-name').value = s.collectionName ?? '';

  for (const id of ['p-channel', 'p-type', 'p-paper', 'p-dpi', 'p-codepage', 'p-raster-command', 'p-density', 'p-gap', 'p-font', 'p-language']) dropExtraOptions($(id));
  setSelect($('p-type'), s.type ?? EDITOR_DEFAULTS.type);
  setSelect($('p-paper'), s.paperWidth ?? EDITOR_DEFAULTS.paperWidth);
  setSelect($('p-dpi'), s.dpi ?? EDITOR_DEFAULTS.dpi);
  $('p-codepage').replaceChildren(...state.codepages.map(([value, label]) => make('option', { value, text: label })));
  setSelect($('p-codepage'), s.codepage ?? EDITOR_DEFAULTS.codepage);
  $('p-codepage-table').value = s.codepageTable === null || s.codepageTable === undefined ? '' : String(s.codepageTable);
  setSelect($('p-raster-command'), s.rasterCommand ?? EDITOR_DEFAULTS.rasterCommand);
  setSelect($('p-density'), s.density ?? EDITOR_DEFAULTS.density);
  setSelect($('p-gap'), s.ticketGap ?? EDITOR_DEFAULTS.ticketGap);
  setSelect($('p-font'), s.fontSize ?? EDITOR_DEFAULTS.fontSize);
  setSelect($('p-language'), s.language ?? EDITOR_DEFAULTS.language);
  $('p-textmode').value = s.raster === false ? 'text' : 'raster';
  $('p-active').checked = s.active !== false;
  $('p-receipts').checked = !!s.receivesReceipts;
  $('p-multiple').checked = !!s.multiple;
  $('p-price').checked = !!s.withPrice;
  $('p-marks').checked = !!s.markAdditions;
  $('p-sound').checked = s.withSound !== false;

  const differs = (s.channelId ?? '*') !== '*' || (s.type ?? 'receipt') !== 'receipt' || String(s.paperWidth ?? '80') !== '80'
    || (s.fontSize ?? 'normal') !== 'normal' || (s.language ?? 'mongolian') !== 'mongolian' || s.active === false
    || !!s.multiple || !!s.withPrice || !!s.markAdditions || s.withSound === false;
  $('p-more').open = !!station && differs;
  $('p-adv').open = false;
  updateEditorVisibility();

  // The categories come from the back office and may take a while; saving waits for them,
  // so an edited station never loses its categories to a half-drawn picker.
  $('p-save').disabled = true;
  $('p-cat-list').replaceChildren();
  $('p-cat-message').hidden = true;
  $('p-cat-search').value = '';
  drawChannels(s.channelId ?? '*');
  const dlg = $('printer-dialog');
  if (!dlg.open) dlg.showModal();

  const [, builtin, queues] = await Promise.all([
    ensureCatalog(),
    call('has_builtin_printer').then((v) => v === true, () => false),
    call('list_spooler_printers').then((v) => (Array.isArray(v) ? v : []), () => []),
  ]);
  if (state.editing !== (station || null) || !dlg.open) return;
  builtinOption.hidden = builtinOption.disabled = !(builtin || e.kind === 'builtin');
  $('p-queue-list').replaceChildren(...queues.map((q) => make('option', { value: String(q) })));
  drawChannels(s.channelId ?? '*');
  drawCategories(s.collectionIds || []);
  $('p-save').disabled = false;
  if (focusId) $(focusId === 'p-cat-search' && state.editorMode !== 'picker' ? 'p-cat-manual' : focusId).focus();
}

// The back office's categories and channels; a failure is kept, so the editor falls back to
// typed category ids.
export async function loadCatalog() {
  try {
    const cat = await call('load_catalog');
    state.catalog = { categories: (cat && cat.categories) || [], channels: (cat && cat.channels) || [] };
    state.catalogError = null;
  } catch (e) {
    state.catalogError = e;
  }
}

async function ensureCatalog() {
  if (!state.catalog.categories.length) await loadCatalog();
}

function drawChannels(chosen) {
  const sel = $('p-channel');
  const items = withDuplicateMarks([...state.catalog.channels].map((c) => ({ id: String(c.id), name: String(c.name) })).sort(byName));
  sel.replaceChildren(make('option', { value: '*', key: 'p.channel.all' }), ...items.map((c) => make('option', { value: c.id, text: c.label })));
  setSelect(sel, chosen || '*');
}

function drawCategories(ids) {
  const list = $('p-cat-list');
  const search = $('p-cat-search');
  const manual = $('p-cat-manual');
  const message = $('p-cat-message');
  if (state.catalogError !== null && !state.catalog.categories.length) {
    state.editorMode = 'manual';
    list.hidden = true;
    search.hidden = true;
    manual.hidden = false;
    manual.value = ids.join(', ');
    setKey(message, 'p.categories.manual');
    message.hidden = false;
    hide($('p-cat-hint'));
    $('p-cat-hint').hidden = false;
    return;
  }
  state.editorMode = 'picker';
  manual.hidden = true;
  list.hidden = false;
  const known = state.catalog.categories.map((c) => ({ id: String(c.id), name: String(c.name) }));
  for (const id of ids) if (!known.some((c) => c.id === id)) known.push({ id, name: categoryName(id) });
  const items = withDuplicateMarks(known.sort(byName));
  list.replaceChildren(...items.map((c) => {
    const box = make('input', { type: 'checkbox', value: c.id });
    box.checked = ids.includes(c.id);
    box.addEventListener('change', drawCategoryHint);
    const row = make('label', { class: 'pick' }, box, make('span', { text: c.label }));
    row.dataset.match = c.label.toLowerCase();
    return row;
  }));
  search.hidden = !items.length;
  if (!items.length) { setKey(message, 'p.categories.empty'); message.hidden = false; } else message.hidden = true;
  drawCategoryHint();
}

function tickedCategories() {
  if (state.editorMode === 'manual') return $('p-cat-manual').value.split(',').map((x) => x.trim()).filter(Boolean);
  return [...$('p-cat-list').querySelectorAll('input[type=checkbox]')].filter((b) => b.checked).map((b) => b.value);
}

function drawCategoryHint() {
  const hint = $('p-cat-hint');
  if (state.editorMode === 'manual') return;
  const boxes = [...$('p-cat-list').querySelectorAll('input[type=checkbox]')].filter((b) => b.checked);
  if (!boxes.length) setKey(hint, 'p.categories.none');
  else setKey(hint, 'p.categories.some', { n: boxes.length, list: boxes.map((b) => b.nextElementSibling.textContent).join(', ') });
}

function filterCategories() {
  const q = $('p-cat-search').value.trim().toLowerCase();
  let shown = 0;
  const rows = [...$('p-cat-list').children];
  for (const row of rows) {
    row.hidden = q !== '' && !row.dataset.match.includes(q);
    if (!row.hidden) shown += 1;
  }
  const message = $('p-cat-message');
  if (rows.length && !shown) { setKey(message, 'p.categories.noMatch'); message.hidden = false; } else if (rows.length) message.hidden = true;
}

function updateEditorVisibility() {
  const kind = $('p-conn').value;
  $('p-socket-fields').hidden = kind !== 'socket';
  $('p-queue-field').hidden = kind !== 'spooler';
  const text = $('p-textmode').value === 'text';
  $('p-codepage-fields').hidden = !text;
  $('p-raster-field').hidden = text;
  $('p-language-field').hidden = !['receipt', 'normal'].includes($('p-type').value);
}

function editorFail(fieldId, key) {
  const field = $(fieldId);
  for (let d = field.closest('details'); d; d = d.parentElement && d.parentElement.closest('details')) d.open = true;
  notice($('p-error'), key, null, 'alarm');
  field.scrollIntoView({ block: 'center' });
  field.focus();
}

async function saveEditor() {
  const editing = state.editing;
  if (editing === undefined) return;
  const ticked = tickedCategories();
  const kind = $('p-conn').value;
  const name = $('p-name').value.trim();
  const host = $('p-host').value.trim();
  const portText = $('p-port').value.trim();
  const queue = $('p-queue').value.trim();

  if (!name) return editorFail('p-name', 'v.name');
  let port = 9100;
  if (kind === 'socket') {
    if (!host) return editorFail('p-host', 'v.host');
    // Only a whole number is a port: "2.5" or "abc" would otherwise slip past the range check.
    if (portText !== '' && !/^\d+$/.test(portText)) return editorFail('p-port', 'v.port');
    port = portText === '' ? 9100 : Number(portText);
    if (port === 0) port = 9100;
    if (port < 1 || port > 65535) return editorFail('p-port', 'v.port');
  } else if (kind === 'spooler' && !queue) {
    return editorFail('p-queue', 'v.queue');
  }

  const endpoint = kind === 'socket' ? { kind: 'socket', host, port }
    : kind === 'spooler' ? { kind: 'spooler', name: queue } : { kind: 'builtin' };
  const tableText = $('p-codepage-table').value.trim();
  const table = /^\d+$/.test(tableText) && Number(tableText) <= 255 ? Number(tableText) : null;
  const id = editing ? editing.id : `${safeIdPart(ticked[0]) || 'printer'}-${Date.now().toString(36)}`;
  const record = {
    ...(editing || {}),
    id,
    endpoint,
    channelId: $('p-channel').value.trim() || '*',
    channelName: '',
    collectionIds: ticked,
    collectionName: name,
    multiple: $('p-multiple').checked,
    type: $('p-type').value,
    withPrice: $('p-price').checked,
    markAdditions: $('p-marks').checked,
    withSound: $('p-sound').checked,
    active: $('p-active').checked,
    receivesReceipts: $('p-receipts').checked,
    fontSize: $('p-font').value,
    language: $('p-language').value,
    paperWidth: $('p-paper').value,
    dpi: $('p-dpi').value,
    codepage: $('p-codepage').value || (editing && editing.codepage) || EDITOR_DEFAULTS.codepage,
    codepageTable: table,
    raster: $('p-textmode').value === 'raster',
    rasterCommand: $('p-raster-command').value,
    density: $('p-density').value,
    ticketGap: $('p-gap').value,
  };
  const cand = clone(state.config);
  if (record.receivesReceipts) for (const p of cand.printers) if (p.id !== id) p.receivesReceipts = false;
  const at = cand.printers.findIndex((p) => p.id === id);
  if (at >= 0) cand.printers[at] = record; else cand.printers.push(record);
  const btn = $('p-save');
  btn.disabled = true;
  const ok = await save(cand);
  btn.disabled = false;
  if (!ok) { notice($('p-error'), saveFailedKey(), null, 'alarm'); return; }
  state.editing = undefined;
  $('printer-dialog').close();
}

function closeEditor() {
  state.editing = undefined;
  $('printer-dialog').close();
}

export function wire() {
  on('p-conn', 'change', updateEditorVisibility);
  on('p-textmode', 'change', updateEditorVisibility);
  on('p-type', 'change', updateEditorVisibility);
  on('p-cat-search', 'input', filterCategories);
  on('p-save', 'click', saveEditor);
  on('p-cancel', 'click', closeEditor);
  on('printer-dialog', 'close', () => { state.editing = undefined; });
  on('printer-form', 'submit', (e) => e.preventDefault());
}
