// Building and filling the page's elements. Every outside text goes in as a text node; an element
// that shows a dictionary text keeps its key (and placeholder values), so a language switch
// redraws it in place.
import { t } from './texts.js';

export const $ = (id) => document.getElementById(id);
const varsOf = new WeakMap();

export function on(id, event, fn) { $(id).addEventListener(event, fn); }

export function setKey(el, key, vars) {
  el.dataset.i18n = key;
  if (vars) varsOf.set(el, vars); else varsOf.delete(el);
  el.textContent = t(key, vars);
}

export function setRaw(el, text) {
  delete el.dataset.i18n;
  varsOf.delete(el);
  el.textContent = text;
}

export function applyTexts(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n, varsOf.get(el));
  for (const el of root.querySelectorAll('[data-i18n-ph]')) el.placeholder = t(el.dataset.i18nPh);
}

export function make(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'key') setKey(el, v, props.vars);
    else if (k === 'vars') continue;
    else if (k === 'action') el.dataset.action = v;
    else if (k === 'tone') { if (v) el.dataset.tone = v; }
    else if (k === 'onclick') el.addEventListener('click', v);
    else el.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) el.append(c);
  return el;
}

export const button = (key, action, onclick, cls = 'small-button') =>
  make('button', { type: 'button', class: cls, key, action, onclick });

export function notice(el, key, vars, tone) {
  setKey(el, key, vars);
  if (tone) el.dataset.tone = tone; else delete el.dataset.tone;
  el.hidden = false;
}

export function noticeRaw(el, text, tone) {
  setRaw(el, text);
  if (tone) el.dataset.tone = tone; else delete el.dataset.tone;
  el.hidden = false;
}

export function hide(el) {
  el.hidden = true;
  el.replaceChildren();
  delete el.dataset.i18n;
  delete el.dataset.tone;
}

// Opens a dialog (unless it is open already) with its notice cleared, then fills it.
export async function openDialog(dialogId, resultId, fill) {
  const dlg = $(dialogId);
  hide($(resultId));
  if (!dlg.open) dlg.showModal();
  await fill();
}
