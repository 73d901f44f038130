// The agent window's page. It talks to the native side only through window.zarvo
// (invoke/listen, and the updater), keeps no state beyond an in-memory copy of the
// configuration and the chosen language, and builds every outside text as a text node.
// This module starts it: the language, the tabs, every handler, then the start-up sequence.
import * as activation from './activation.js';
import { $, on, applyTexts } from './dom.js';
import { call, errorText, listen } from './bridge.js';
import * as editor from './editor.js';
import * as feed from './feed.js';
import { expandFields } from './fields.js';
import * as logs from './logs.js';
import * as printers from './printers.js';
import { renderProblems } from './problems.js';
import * as queue from './queue.js';
import { redrawnAfterSave } from './save.js';
import * as settings from './settings-tab.js';
import { initialConfig, state } from './state.js';
import * as status from './status.js';
import { language, setLanguage } from './texts.js';
import { checkUpdate } from './updates.js';
import * as wizard from './wizard.js';

const redrawWizard = () => { if (state.wizard.open) wizard.drawWizard(); };

redrawnAfterSave(printers.drawPrinters, settings.drawSettings, printers.listLocal, redrawWizard);

function applyLanguage(next, store) {
  const lang = setLanguage(next, store);
  document.documentElement.lang = lang;
  $('lang-mn').setAttribute('aria-pressed', String(lang === 'mn'));
  $('lang-en').setAttribute('aria-pressed', String(lang === 'en'));
  applyTexts();
  printers.drawPrinters();
  settings.drawSettings();
  status.renderKitchen();
  printers.drawLocal();
  printers.drawFound();
  queue.drawQueue();
  status.renderStatus();
  redrawWizard();
}

function showTab(name) {
  for (const tab of document.querySelectorAll('[data-tab]')) {
    const on = tab.dataset.tab === name;
    tab.setAttribute('aria-selected', String(on));
    $(`panel-${tab.dataset.tab}`).hidden = !on;
  }
}

function wire() {
  for (const tab of document.querySelectorAll('[data-tab]')) tab.addEventListener('click', () => showTab(tab.dataset.tab));
  on('lang-mn', 'click', () => applyLanguage('mn', true));
  on('lang-en', 'click', () => applyLanguage('en', true));
  for (const part of [status, feed, printers, settings, editor, queue, logs, wizard, activation]) part.wire();
}

function isTouchDevice() {
  const ua = navigator.userAgent || '';
  return /Android|iPad|iPhone/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
}

function removeBoot() {
  const boot = $('boot');
  if (!boot || boot.hidden || boot.classList.contains('fading')) return;
  boot.classList.add('fading');
  setTimeout(() => { boot.hidden = true; }, 300);
}

async function start() {
  expandFields();
  setTimeout(removeBoot, 10000);
  applyLanguage(language(), false);
  showTab('status');
  wire();
  // Listening for links first, so a key that arrives while start-up runs is not missed.
  listen('zarvo://activation-key', () => { activation.collectKey(); }).catch((e) => console.warn('[zarvo] could not listen for activation keys:', errorText(e)));

  try { state.isDev = (await call('is_dev')) === true; } catch { state.isDev = false; }
  $('setup-advanced').hidden = !state.isDev;
  if (isTouchDevice()) {
    $('open-monitor2').hidden = true;
    $('local-section').hidden = true;
  }

  try {
    const pairs = await call('codepages');
    state.codepages = Array.isArray(pairs) ? pairs.filter((p) => Array.isArray(p) && p.length >= 2).map((p) => [String(p[0]), String(p[1])]) : [];
  } catch (e) {
    console.warn('[zarvo] codepages unavailable:', errorText(e));
  }

  await editor.loadCatalog();

  try {
    state.configPath = String(await call('config_location'));
  } catch { state.configPath = null; }

  try {
    const cfg = await call('load_config');
    state.config = Object.assign(initialConfig(), cfg || {});
    if (!Array.isArray(state.config.printers)) state.config.printers = [];
    state.configLoaded = true;
    printers.drawPrinters();
    settings.drawSettings();
    status.renderKitchen();
  } catch {
    state.loadFailed = true;
    renderProblems();
  }

  await printers.listLocal();
  await status.refreshStatus();

  if (state.configLoaded && !state.config.onboarded) {
    activation.showActivation();
    await activation.collectKey();
  }

  removeBoot();

  try {
    await listen('zarvo://agent', (ev) => { feed.addFeedRow(ev); status.refreshStatus(); });
  } catch (e) {
    console.warn('[zarvo] could not listen for agent events:', errorText(e));
  }

  setInterval(status.refreshStatus, 4000);

  try {
    const v = await call('app_version');
    $('app-version').textContent = `v${v}`;
  } catch { /* the header goes without a version */ }

  if (!state.isDev) {
    checkUpdate();
    setInterval(checkUpdate, 21600000);
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
