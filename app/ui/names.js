// How stations, printers, order numbers and addresses are named on screen.
import { state } from './state.js';
import { t } from './texts.js';

export const chars = (s) => Array.from(String(s));
export const stripSlashes = (s) => String(s ?? '').replace(/\/+$/, '');

export function stationById(id) { return state.config.printers.find((p) => p.id === id); }

export function displayName(id) {
  const s = stationById(id);
  if (s && s.collectionName) return s.collectionName;
  const head = String(id ?? '').split('-')[0];
  return head || t('ev.printer');
}

export function shortNumber(n) {
  if (n === undefined || n === null || n === '') return '?';
  const s = String(n);
  const c = chars(s);
  if (c.length <= 6) return s;
  const rest = c.slice(6).join('').replace(/^0+/, '');
  return rest || s;
}

export function splitAddress(address) {
  const s = String(address ?? '');
  const i = s.lastIndexOf(':');
  const host = i >= 0 ? s.slice(0, i) : s;
  const portText = i >= 0 ? s.slice(i + 1) : '';
  let port = /^\d+$/.test(portText) ? Number(portText) : 0;
  if (!port || port > 65535) port = 9100;
  return { host, port };
}

export const showAddress = (host, port) => (Number(port) === 9100 ? host : `${host}:${port}`);

export function discoveredName(p) {
  const id = (p && p.identity) || {};
  const maker = String(id.maker ?? '').trim();
  const model = String(id.model ?? '').trim();
  if (maker && model) return model.toLowerCase().startsWith(maker.toLowerCase()) ? model : `${maker} ${model}`;
  return model || maker || null;
}

export function stationWhere(s) {
  const e = s.endpoint || {};
  if (e.kind === 'socket') return showAddress(e.host, e.port ?? 9100);
  if (e.kind === 'builtin') return t('station.builtin');
  return t('station.onThisPc', { name: e.name ?? '' });
}

export function categoryName(id) {
  const c = state.catalog.categories.find((x) => x.id === id);
  return c ? String(c.name) : `${t('p.categories.unknown')} (${chars(id).slice(0, 8).join('')}…)`;
}

export function stationItems(s) {
  const ids = s.collectionIds || [];
  if (!ids.length) return t(s.receivesReceipts ? 'station.receiptsOnly' : 'station.noItems');
  let text = ids.map(categoryName).join(', ');
  if (s.receivesReceipts) text += t('station.plusReceipts');
  return text;
}

export function sameEndpoint(a, b) {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === 'socket') return a.host === b.host && Number(a.port ?? 9100) === Number(b.port ?? 9100);
  if (a.kind === 'spooler') return a.name === b.name;
  return true;
}

export const configured = (endpoint) => state.config.printers.some((p) => sameEndpoint(p.endpoint, endpoint));
