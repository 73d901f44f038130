// The Home tab's notice: the agent's problems, and a command error held long enough to be read.
import { $, make } from './dom.js';
import { errKey } from './bridge.js';
import { displayName } from './names.js';
import { state } from './state.js';

const HOLD_MS = 10000;

// A command error shown here is held for a while: the 4 s status poll would otherwise
// replace it before anyone could read it.
export function holdMessage(key, vars, tone = 'warn') {
  state.held = { key, vars, tone, until: Date.now() + HOLD_MS };
  renderProblems();
  setTimeout(renderProblems, HOLD_MS + 10);
}

export const holdError = (raw) => holdMessage(errKey(raw), null, 'warn');

function problemVars(p) {
  const args = Array.isArray(p.args) ? p.args : [];
  const vars = { a: args[0] ?? '', b: args[1] ?? '', c: args[2] ?? '' };
  if (p.code === 'failoverMissing') vars.a = () => displayName(args[0]);
  return vars;
}

export function renderProblems() {
  const el = $('problems');
  const lines = [];
  let tone = null;
  if (state.held && Date.now() < state.held.until) {
    lines.push(make('div', { key: state.held.key, vars: state.held.vars }));
    tone = state.held.tone;
  } else {
    state.held = null;
  }
  if (!state.configLoaded && state.loadFailed) {
    lines.push(make('div', { key: 'err.config' }));
    tone = 'warn';
  }
  for (const p of state.problems) {
    lines.push(make('div', { key: `prob.${p.code}`, vars: problemVars(p) }));
    tone = 'warn';
  }
  el.replaceChildren(...lines);
  if (lines.length) { el.hidden = false; el.dataset.tone = tone || 'warn'; } else { el.hidden = true; delete el.dataset.tone; }
  // The failover select is the one way to clear a stale backup choice, so it must be
  // reachable whenever that choice is the problem.
  const failoverStuck = state.problems.some((p) => p.code === 'failoverMissing');
  $('advanced-settings').hidden = !(state.isDev || failoverStuck);
}
