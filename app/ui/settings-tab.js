// The Settings tab: the restaurant key, the point-of-sale address, the advanced settings and
// the connection checks.
import { $, on, make, notice, noticeRaw, setKey } from './dom.js';
import { call, errKey, errorText } from './bridge.js';
import { openLogs } from './logs.js';
import { stationById, stripSlashes } from './names.js';
import { holdError } from './problems.js';
import { save, saveFailedKey } from './save.js';
import { SETTINGS, clone, state } from './state.js';
import { openWizard } from './wizard.js';

export function drawSettings() {
  const c = state.config;
  $('api-key').value = c.apiKey ?? '';
  $('api-url').value = c.apiUrl ?? '';
  $('pos-url').value = c.posUrl ?? '';
  $('auto-open-pos').checked = c.autoOpenPos !== false;
  $('auto-start').checked = c.autoStart !== false;

  const v1 = $('pos-domain-v1');
  const v2 = $('pos-domain-v2');
  v1.value = SETTINGS.retiredPosUrl;
  v2.value = SETTINGS.posUrl;
  const pos = stripSlashes(String(c.posUrl ?? '').trim());
  const sel = $('pos-domain');
  if (pos === '' || pos === stripSlashes(SETTINGS.posUrl)) sel.value = v2.value;
  else if (pos === stripSlashes(SETTINGS.retiredPosUrl)) sel.value = v1.value;
  else sel.selectedIndex = -1;

  const fo = $('failover');
  const options = [make('option', { value: '', key: 'set.failover.none' })];
  for (const p of c.printers) options.push(make('option', { value: p.id, text: p.collectionName || p.id }));
  // A backup id that names no station is kept as a choice of its own, so saving the other
  // settings does not silently drop it.
  if (c.failoverTo && !stationById(c.failoverTo)) options.push(make('option', { value: c.failoverTo, text: c.failoverTo }));
  fo.replaceChildren(...options);
  fo.value = c.failoverTo ?? '';

  if (state.configPath !== null) setKey($('config-path'), 'set.configPath', { path: state.configPath });
}

async function changePosDomain() {
  const chosen = $('pos-domain').value;
  $('pos-url').value = chosen;
  const cand = clone(state.config);
  cand.posUrl = chosen;
  if (!(await save(cand))) return;
  try { await call('open_pos', { reload: true }); } catch (e) { holdError(e); }
}

async function saveSettings() {
  const cand = clone(state.config);
  cand.apiUrl = $('api-url').value.trim();
  cand.apiKey = $('api-key').value;
  cand.posUrl = $('pos-url').value.trim();
  cand.autoOpenPos = $('auto-open-pos').checked;
  cand.autoStart = $('auto-start').checked;
  cand.failoverTo = $('failover').value || null;
  const btn = $('save-settings');
  btn.disabled = true;
  const ok = await save(cand);
  btn.disabled = false;
  if (ok) notice($('connection-result'), 'set.saved', null, 'ok');
  else notice($('connection-result'), saveFailedKey(), null, 'alarm');
}

async function testConnection() {
  const btn = $('test-connection');
  const out = $('connection-result');
  btn.disabled = true;
  notice(out, 'set.testing');
  try {
    const branch = await call('test_connection', { apiUrl: $('api-url').value.trim(), apiKey: $('api-key').value });
    notice(out, 'set.connected', { branch: branch ?? '' }, 'ok');
  } catch (e) {
    notice(out, errKey(e), null, 'alarm');
  } finally {
    btn.disabled = false;
  }
}

async function testAdmin() {
  const btn = $('test-admin');
  const out = $('admin-result');
  btn.disabled = true;
  notice(out, 'set.testing');
  try {
    const device = await call('test_admin_connection');
    notice(out, 'set.admin.ok', { device: device ?? '' }, 'ok');
  } catch (e) {
    noticeRaw(out, errorText(e), 'alarm');
  } finally {
    btn.disabled = false;
  }
}

export function wire() {
  on('pos-domain', 'change', changePosDomain);
  on('save-settings', 'click', saveSettings);
  on('test-connection', 'click', testConnection);
  on('test-admin', 'click', testAdmin);
  on('open-logs', 'click', openLogs);
  on('rerun-setup', 'click', () => openWizard(true));
}
