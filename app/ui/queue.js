// The queue dialog: the tickets waiting or failed, with reprint and discard.
import { $, on, make, button, notice, openDialog } from './dom.js';
import { call, errKey } from './bridge.js';
import { state } from './state.js';
import { refreshStatus } from './status.js';
import { t } from './texts.js';

const openQueue = () => openDialog('queue-dialog', 'queue-result', listQueue);

async function listQueue() {
  $('queue-clear').disabled = true;
  try {
    const rows = await call('queue_list');
    state.queueRows = { rows: Array.isArray(rows) ? rows : [] };
  } catch (e) {
    state.queueRows = { error: e };
  }
  drawQueue();
}

function queueAge(secs) {
  const s = Number(secs) || 0;
  return s < 60 ? t('queue.ageNow') : t('queue.age', { n: Math.floor(s / 60) });
}

export function drawQueue() {
  const list = $('queue-list');
  const q = state.queueRows;
  $('queue-clear').disabled = true;
  if (!q) { list.replaceChildren(); return; }
  if (q.error !== undefined) {
    list.replaceChildren(make('li', { class: 'row-message', tone: 'error', key: errKey(q.error) }));
    return;
  }
  if (!q.rows.length) {
    list.replaceChildren(make('li', { class: 'row-message', key: 'queue.empty' }));
    return;
  }
  list.replaceChildren(...q.rows.map((r) => {
    const title = r.orderNumber ? make('strong', { key: 'queue.order', vars: { n: r.orderNumber } }) : make('strong', { key: 'queue.ticket' });
    const source = ['waiting', 'failed', 'spooler'].includes(r.source) ? r.source : null;
    const tag = source ? make('span', { class: `tag tag-${source}`, key: `queue.${source}` }) : make('span', { class: 'tag', text: String(r.source ?? '') });
    const parts = [String(r.station ?? '')];
    if (r.summary) parts.push(String(r.summary));
    parts.push(queueAge(r.ageSecs));
    if (Number(r.attempts) > 0) parts.push(t('queue.attempts', { n: r.attempts }));
    const buttons = make('div', { class: 'row-buttons' });
    if (r.source === 'failed') buttons.append(button('queue.reprint', 'reprint', () => reprint(r)));
    buttons.append(button('queue.discard', 'discard', () => discard(r), 'small-button danger'));
    return make('li', { class: 'queue-row' },
      make('div', { class: 'row-main' }, make('div', { class: 'row-title' }, title, tag), make('div', { class: 'row-detail', text: parts.join(' · ') })),
      buttons);
  }));
  $('queue-clear').disabled = false;
}

// Runs one queue command, says how it went above the list, then lists again.
async function queueAction(cmd, args, doneKey, doneVars = () => null) {
  try {
    const answer = await call(cmd, args);
    notice($('queue-result'), doneKey, doneVars(answer), 'ok');
  } catch (e) {
    notice($('queue-result'), errKey(e), null, 'alarm');
  }
  await listQueue();
  await refreshStatus();
}

const reprint = (row) => queueAction('queue_reprint', { id: row.id }, 'queue.reprinted');

async function discard(row) {
  if (!window.confirm(t('queue.confirmOne'))) return;
  await queueAction('queue_discard', { id: row.id, queueName: row.queueName ?? null }, 'queue.discarded');
}

async function clearQueue() {
  const rows = state.queueRows && state.queueRows.rows;
  if (!rows || !rows.length) return;
  if (!window.confirm(t('queue.confirmAll', { n: rows.length }))) return;
  await queueAction('queue_clear', {}, 'queue.cleared', (n) => ({ n: n ?? 0 }));
}

export function wire() {
  on('stat-queue', 'click', openQueue);
  on('queue-open', 'click', openQueue);
  on('queue-refresh', 'click', listQueue);
  on('queue-clear', 'click', clearQueue);
  on('queue-close', 'click', () => $('queue-dialog').close());
}
