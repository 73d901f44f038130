// The save routine every editor of the configuration goes through.
import { call, errorText } from './bridge.js';
import { holdMessage, renderProblems } from './problems.js';
import { state } from './state.js';
import { refreshStatus } from './status.js';

const WARNING_CODES = new Set(['overlap', 'noReceiptPrinter', 'noCategories']);

// What shows the configuration, redrawn in this order after every save (the entry module fills it).
const views = [];
export function redrawnAfterSave(...draw) { views.push(...draw); }

// Saves a candidate copy and takes it as the page's copy only once the file is written, so
// a failed save leaves the page showing what is really on disk. Returns the saved problems,
// or null when nothing was saved.
export async function saveWithProblems(cand) {
  if (!state.configLoaded) {
    // config.json could not be read: writing now would replace the stations and the key
    // the user was told are kept.
    holdMessage('err.config');
    return null;
  }
  let problems;
  try {
    problems = await call('save_config', { config: cand });
  } catch (e) {
    console.warn('[zarvo] save_config failed:', errorText(e));
    holdMessage('err.save');
    return null;
  }
  state.config = cand;
  state.problems = Array.isArray(problems) ? problems : [];
  state.held = null;
  for (const draw of views) draw();
  renderProblems();
  try { await call('restart_agent'); } catch { /* a stopped agent stays stopped */ }
  await refreshStatus();
  return state.problems;
}

export async function save(cand) { return (await saveWithProblems(cand)) !== null; }

// The text for a save that did not happen: the file could not be written, or never read.
export const saveFailedKey = () => (state.configLoaded ? 'err.save' : 'err.config');

// A new till has nobody to press Start: once the saved configuration can run, start it.
export async function startIfReady(problems) {
  if (!problems || problems.some((p) => !WARNING_CODES.has(p.code))) return;
  try { await call('start_agent'); } catch { /* already running, or refused: the status shows it */ }
  await refreshStatus();
}
