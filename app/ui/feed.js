// The Home tab's activity feed: one row for each agent event, newest on top.
import { $, on, make, notice, hide } from './dom.js';
import { errKey } from './bridge.js';
import { displayName, shortNumber } from './names.js';
import { t } from './texts.js';

const FEED_MAX = 200;

function describeEvent(ev) {
  const src = ev && ev.source;
  const kind = ev && ev.kind;
  const station = (id) => () => displayName(id);
  if (src === 'subscription') {
    if (kind === 'connected') return { key: 'ev.connected', vars: { branch: ev.branchId ?? '' }, tone: 'ok' };
    if (kind === 'order') return { key: 'ev.order', vars: { n: shortNumber(ev.number) }, tone: 'ok' };
    if (kind === 'disconnected') return { key: 'ev.disconnected', tone: 'warn' };
    if (kind === 'degraded') return { key: 'ev.degraded', vars: { n: ev.attempts ?? 1 }, tone: 'error' };
  } else if (src === 'print') {
    if (kind === 'printed') {
      const n = ev.orderNumber === undefined || ev.orderNumber === null || ev.orderNumber === '' ? '?' : ev.orderNumber;
      return { key: 'ev.printed', vars: { n, station: station(ev.configId) }, tone: 'ok', extra: ev.summary ? ` — ${ev.summary}` : '' };
    }
    if (kind === 'retrying') return { key: 'ev.retrying', vars: { station: station(ev.configId) }, tone: 'warn' };
    if (kind === 'alert') {
      const msg = errKey(ev.message ?? '');
      return { key: 'ev.alert', vars: { station: station(ev.configId), message: () => t(msg) }, tone: 'error' };
    }
    if (kind === 'recovered') return { key: 'ev.recovered', vars: { station: station(ev.configId) }, tone: 'ok' };
    if (kind === 'failedOver') return { key: 'ev.failedOver', vars: { from: station(ev.from), to: station(ev.to) }, tone: 'warn' };
    if (kind === 'abandoned') return { key: 'ev.abandoned', vars: { n: shortNumber(ev.orderNumber), station: station(ev.configId) }, tone: 'error' };
  }
  return null;
}

function pad(n) { return String(n).padStart(2, '0'); }

export function addFeedRow(ev) {
  const d = describeEvent(ev);
  const now = new Date();
  const row = make('li', { class: 'feed-row', tone: d && d.tone });
  row.append(make('time', { class: 'mono', text: `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}` }));
  const text = make('span', { class: 'feed-text' });
  if (d) {
    text.append(make('span', { key: d.key, vars: d.vars }));
    if (d.extra) text.append(make('span', { class: 'feed-summary', text: d.extra }));
  } else {
    let json;
    try { json = JSON.stringify(ev); } catch { json = String(ev); }
    text.textContent = json ?? String(ev);
  }
  row.append(text);
  const log = $('log');
  for (const empty of log.querySelectorAll('.feed-empty')) empty.remove();
  log.prepend(row);
  while (log.children.length > FEED_MAX) log.lastElementChild.remove();
  if (d && ev.source === 'subscription' && ev.kind === 'connected') $('stat-branch').textContent = ev.branchId || '—';
  hide($('activity-note'));
}

function clearFeed() {
  $('log').replaceChildren(make('li', { class: 'feed-empty', key: 'activity.empty' }));
  notice($('activity-note'), 'activity.cleared', null, 'ok');
}

export function wire() {
  on('clear-log', 'click', clearFeed);
}
