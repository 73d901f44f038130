// The header's lamp and start/pause switch, the Home tab's gauges and the kitchen card.
import { $, on, notice, hide, setKey } from './dom.js';
import { call } from './bridge.js';
import { holdError, renderProblems } from './problems.js';
import { state } from './state.js';
import { runGate } from './updates.js';

export async function refreshStatus() {
  let s;
  try { s = await call('agent_status'); } catch { return; }
  state.status = s || {};
  state.problems = Array.isArray(state.status.problems) ? state.status.problems : [];
  renderStatus();
  if (state.pendingUpdate && Number(state.status.queueDepth) === 0) runGate();
}

export function renderStatus() {
  const s = state.status;
  const active = state.config.printers.filter((p) => p.active).length;
  $('stat-printers').textContent = String(active);
  renderProblems();
  if (!s) return;
  $('state-led').dataset.state = s.running ? 'live' : (state.problems.length ? 'alarm' : 'off');
  setKey($('state-label'), s.running ? 'status.running' : 'status.stopped');
  const toggle = $('toggle-agent');
  setKey(toggle, s.running ? 'btn.stop' : 'btn.start');
  toggle.classList.toggle('primary', !s.running);
  $('stat-queue').textContent = String(s.queueDepth ?? 0);
}

async function toggleAgent() {
  const btn = $('toggle-agent');
  btn.disabled = true;
  try {
    const s = await call('agent_status');
    await call(s && s.running ? 'stop_agent' : 'start_agent');
  } catch (e) {
    holdError(e);
  } finally {
    btn.disabled = false;
  }
  await refreshStatus();
}

async function runWindowCommand(btn, cmd) {
  btn.disabled = true;
  try { await call(cmd); } catch (e) { holdError(e); } finally { btn.disabled = false; }
}

// The kitchen card.
export function renderKitchen() {
  const paused = !!state.config.kitchenPaused;
  setKey($('kitchen-toggle-label'), paused ? 'kitchen.start' : 'kitchen.stop');
  $('kitchen-toggle').classList.toggle('primary', paused);
  if (paused) notice($('kitchen-state'), 'kitchen.paused', null, 'warn'); else hide($('kitchen-state'));
}

async function toggleKitchen() {
  const want = !state.config.kitchenPaused;
  const btn = $('kitchen-toggle');
  btn.disabled = true;
  try {
    await call('set_kitchen_paused', { paused: want });
    state.config.kitchenPaused = want;
    renderKitchen();
  } catch (e) {
    holdError(e);
  } finally {
    btn.disabled = false;
  }
}

export function wire() {
  on('toggle-agent', 'click', toggleAgent);
  on('open-pos', 'click', () => runWindowCommand($('open-pos'), 'open_pos'));
  on('open-monitor2', 'click', () => runWindowCommand($('open-monitor2'), 'open_order_monitor'));
  on('kitchen-toggle', 'click', toggleKitchen);
}
