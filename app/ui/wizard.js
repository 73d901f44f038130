// The set-up wizard (connection, point of sale, printers, test prints) and the automatic
// set-up that a new till runs once it is connected.
import { $, on, make, button, notice, hide, setKey } from './dom.js';
import { call, errKey } from './bridge.js';
import { openEditor } from './editor.js';
import { configured, discoveredName, splitAddress, stationWhere, stripSlashes } from './names.js';
import { holdMessage } from './problems.js';
import { saveFailedKey, saveWithProblems, startIfReady } from './save.js';
import { SETTINGS, clone, state } from './state.js';
import { t } from './texts.js';

const PRESETS = {
  prod: { apiUrl: SETTINGS.apiUrl, posUrl: SETTINGS.posUrl },
  develop: { apiUrl: SETTINGS.apiUrl, posUrl: SETTINGS.posUrl },
};

// ------------------------------------------------------------------ automatic set-up
function candidatesFrom(d) {
  const out = [];
  if (d && d.builtin) out.push({ nameKey: 'auto.builtin', kindKey: 'auto.builtin', endpoint: { kind: 'builtin' } });
  for (const q of (d && d.queues) || []) out.push({ name: String(q), kindKey: 'auto.usb', endpoint: { kind: 'spooler', name: String(q) } });
  for (const p of (d && d.network) || []) {
    const { host, port } = splitAddress(p.address);
    out.push({ name: discoveredName(p) || host, kindKey: 'auto.network', host, endpoint: { kind: 'socket', host, port } });
  }
  return out.filter((c) => !configured(c.endpoint));
}

const candidateName = (c) => (c.nameKey ? t(c.nameKey) : c.name);
const candidateKind = (c) => (c.host !== undefined ? `${t(c.kindKey)} · ${c.host}` : t(c.kindKey));

function quickStation(c, name) {
  return {
    id: `printer-${Date.now().toString(36)}`,
    endpoint: clone(c.endpoint),
    channelId: '*',
    channelName: '',
    collectionIds: [],
    collectionName: name,
    multiple: false,
    type: 'receipt',
    withPrice: false,
    markAdditions: false,
    withSound: true,
    active: true,
    receivesReceipts: !state.config.printers.some((p) => p.receivesReceipts),
    fontSize: 'normal',
    language: 'mongolian',
    paperWidth: '80',
    dpi: '203',
    codepage: 'mongolian',
    codepageTable: null,
    raster: true,
    rasterCommand: 'gsV0',
    density: 'printer',
    ticketGap: 'normal',
  };
}

function autoResult(key, vars, tone) {
  notice($('setup-auto'), key, vars, tone);
  // The wizard's notice is out of sight after an activation: the Home tab must say it too.
  holdMessage(key, vars, tone || 'ok');
}

export async function autoSetup() {
  if (state.config.printers.length || state.autoRunning) return;
  state.autoRunning = true;
  try {
    notice($('setup-auto'), 'auto.searching');
    let detected;
    try {
      detected = await call('detect_printers');
    } catch (e) {
      autoResult(errKey(e), null, 'alarm');
      return;
    }
    const cands = candidatesFrom(detected);
    state.wizard.candidates = cands;
    if (state.wizard.open) drawWizard();
    if (!cands.length) { autoResult('auto.none', null, 'warn'); return; }
    if (cands.length > 1) { autoResult('auto.many', { n: cands.length }, 'ok'); return; }
    const c = cands[0];
    const station = quickStation(c, t('auto.station'));
    const cand = clone(state.config);
    cand.printers.push(station);
    const problems = await saveWithProblems(cand);
    if (problems === null) return;
    state.wizard.candidates = state.wizard.candidates.filter((x) => x !== c);
    await startIfReady(problems);
    const name = candidateName(c);
    try {
      await call('print_test_ticket', { printer: station });
      state.wizard.tests[station.id] = 'printed';
      autoResult('auto.single', { name }, 'ok');
    } catch {
      state.wizard.tests[station.id] = 'failed';
      autoResult('auto.singleFail', { name }, 'warn');
    }
    if (state.wizard.open) drawWizard();
  } finally {
    state.autoRunning = false;
  }
}

// ------------------------------------------------------------------ set-up wizard
function presetFor(apiUrl, posUrl) {
  const order = state.isDev ? ['develop', 'prod'] : ['prod', 'develop'];
  const api = apiUrl.trim();
  const pos = stripSlashes(posUrl.trim());
  // A preset is taken only when neither stored address contradicts it; otherwise finishing
  // the wizard would silently replace a custom server address with the preset's.
  for (const name of order) {
    const p = PRESETS[name];
    if ((api === '' || api === p.apiUrl) && (pos === '' || pos === stripSlashes(p.posUrl))) return name;
  }
  return 'custom';
}

function setEnvironment(env, fill) {
  $('setup-env').value = env;
  if (fill && PRESETS[env]) {
    $('setup-api-url').value = PRESETS[env].apiUrl;
    $('setup-pos-url').value = PRESETS[env].posUrl;
  }
}

export function openWizard(force) {
  if (!force && state.config.onboarded) return;
  const c = state.config;
  const env = presetFor(String(c.apiUrl ?? ''), String(c.posUrl ?? ''));
  if (env === 'custom') {
    setEnvironment('custom', false);
    $('setup-api-url').value = c.apiUrl ?? '';
    $('setup-pos-url').value = c.posUrl ?? '';
  } else {
    setEnvironment(env, true);
  }
  $('setup-key').value = c.apiKey ?? '';
  const w = state.wizard;
  w.connected = !!force && String(c.apiKey ?? '').trim() !== '';
  w.step = 0;
  w.open = true;
  for (const id of ['setup-result', 'setup-pos-result', 'setup-scan-result', 'setup-error']) hide($(id));
  drawWizard();
  $('setup').hidden = false;
}

// One line of the wizard's lists: a title over a detail, then what acts on it.
const row = (title, detail, ...after) => make('li', { class: 'queue-row' },
  make('div', { class: 'row-main' }, make('div', { class: 'row-title', text: title }), make('div', { class: 'row-detail', text: detail })),
  ...after);

export function drawWizard() {
  const w = state.wizard;
  const last = 3;
  [...$('setup-steps').children].forEach((li, i) => {
    li.classList.toggle('current', i === w.step);
    li.classList.toggle('done', i < w.step);
    if (i === w.step) li.setAttribute('aria-current', 'step'); else li.removeAttribute('aria-current');
  });
  for (let i = 0; i <= last; i += 1) $(`setup-pane-${i}`).hidden = i !== w.step;
  $('setup-back').disabled = w.step === 0;
  const next = $('setup-next');
  setKey(next, w.step === last ? 'setup.finish' : 'setup.next');
  next.disabled = w.step === 0 && !w.connected;
  const skip = $('setup-skip');
  skip.disabled = !w.connected;
  skip.classList.toggle('primary', w.step === 0 && w.connected);
  next.classList.toggle('primary', !(w.step === 0 && w.connected));

  const active = state.config.printers.filter((p) => p.active);
  const stations = $('setup-stations');
  if (!active.length) stations.replaceChildren(make('li', { class: 'row-message', key: 'setup.3.empty' }));
  else stations.replaceChildren(...active.map((s) => row(s.collectionName || s.id, stationWhere(s),
    make('span', { class: 'led', 'data-state': 'off' }))));

  $('setup-candidates').replaceChildren(...w.candidates.map((c) => row(candidateName(c), candidateKind(c),
    button('auto.add', 'add', () => addCandidate(c), 'switch primary'))));

  const tests = $('setup-tests');
  if (!active.length) tests.replaceChildren(make('li', { class: 'row-message', key: 'setup.4.empty' }));
  else tests.replaceChildren(...active.map((s) => {
    const result = w.tests[s.id];
    const key = result === 'printed' ? 'setup.4.printed' : result === 'failed' ? 'setup.4.noResponse' : 'setup.4.notTested';
    const tone = result === 'printed' ? 'ok' : result === 'failed' ? 'error' : null;
    const btn = button(w.testing[s.id] ? 'setup.4.printing' : 'btn.testPrint', 'test', () => wizardTest(s));
    btn.disabled = !!w.testing[s.id];
    return row(s.collectionName || s.id, stationWhere(s), make('span', { class: 'tag', key, tone }), btn);
  }));
  const notPrinted = active.filter((s) => w.tests[s.id] !== 'printed').length;
  if (active.length && notPrinted) notice($('setup-warn'), 'setup.4.warn', { n: notPrinted }, 'warn');
  else hide($('setup-warn'));
}

async function wizardTest(s) {
  const w = state.wizard;
  w.testing[s.id] = true;
  drawWizard();
  try {
    await call('print_test_ticket', { printer: s });
    w.tests[s.id] = 'printed';
  } catch {
    w.tests[s.id] = 'failed';
  }
  delete w.testing[s.id];
  drawWizard();
}

async function wizardTestConnection() {
  const out = $('setup-result');
  const btn = $('setup-test');
  btn.disabled = true;
  notice(out, 'set.testing');
  try {
    const branch = await call('test_connection', { apiUrl: $('setup-api-url').value.trim(), apiKey: $('setup-key').value.trim() });
    state.wizard.connected = true;
    notice(out, 'set.connected', { branch: branch ?? '' }, 'ok');
    drawWizard();
    autoSetup();
  } catch (e) {
    state.wizard.connected = false;
    notice(out, errKey(e), null, 'alarm');
    drawWizard();
  } finally {
    btn.disabled = false;
  }
}

async function wizardOpenPos() {
  const out = $('setup-pos-result');
  try {
    const url = await call('open_pos');
    notice(out, 'setup.2.opened', { url: url ?? '' }, 'ok');
  } catch (e) {
    notice(out, errKey(e), null, 'alarm');
  }
}

async function wizardScan() {
  const out = $('setup-scan-result');
  const btn = $('setup-scan');
  btn.disabled = true;
  notice(out, 'find.scanning');
  try {
    const detected = await call('detect_printers');
    state.wizard.candidates = candidatesFrom(detected);
    if (!state.wizard.candidates.length) notice(out, 'find.none', null, 'warn'); else hide(out);
  } catch (e) {
    notice(out, errKey(e), null, 'alarm');
  } finally {
    btn.disabled = false;
  }
  drawWizard();
}

async function addCandidate(c) {
  const cand = clone(state.config);
  cand.printers.push(quickStation(c, candidateName(c)));
  const problems = await saveWithProblems(cand);
  if (problems === null) { notice($('setup-scan-result'), saveFailedKey(), null, 'alarm'); return; }
  state.wizard.candidates = state.wizard.candidates.filter((x) => x !== c);
  drawWizard();
}

async function finishWizard() {
  const cand = clone(state.config);
  const api = $('setup-api-url').value.trim();
  const pos = $('setup-pos-url').value.trim();
  const key = $('setup-key').value.trim();
  if (api) cand.apiUrl = api;
  if (pos) cand.posUrl = pos;
  if (key) cand.apiKey = key;
  cand.onboarded = true;
  const problems = await saveWithProblems(cand);
  if (problems === null) { notice($('setup-error'), saveFailedKey(), null, 'alarm'); return; }
  state.wizard.open = false;
  $('setup').hidden = true;
  await startIfReady(problems);
}

function wizardStep(delta) {
  const w = state.wizard;
  if (delta > 0 && w.step === 3) { finishWizard(); return; }
  w.step = Math.max(0, Math.min(3, w.step + delta));
  drawWizard();
}

export function wire() {
  on('setup-env', 'change', () => setEnvironment($('setup-env').value, true));
  for (const id of ['setup-api-url', 'setup-pos-url']) on(id, 'input', () => setEnvironment('custom', false));
  on('setup-key', 'input', () => { state.wizard.connected = false; hide($('setup-result')); drawWizard(); });
  on('setup-test', 'click', wizardTestConnection);
  on('setup-open-pos', 'click', wizardOpenPos);
  on('setup-scan', 'click', wizardScan);
  on('setup-manual', 'click', () => openEditor(null, null, 'p-name'));
  on('setup-back', 'click', () => wizardStep(-1));
  on('setup-next', 'click', () => wizardStep(1));
  on('setup-skip', 'click', finishWizard);
}
