// Updates: looked for at start and every six hours, downloaded at once, and installed only once
// the native update gate calls it safe (the status refresh asks the gate again when the queue is empty).
import { $, notice } from './dom.js';
import { call, errorText, updater } from './bridge.js';
import { state } from './state.js';

export async function checkUpdate() {
  // A pending or downloading update is not looked for again: that would download it twice
  // and replace the action that is waiting for the gate.
  if (state.pendingUpdate || state.downloading) return;
  try {
    const info = await call('android_update_check');
    if (info && info.supported) { await tabletUpdate(info); return; }
  } catch { /* the desktop path follows */ }
  const up = updater();
  if (!up) return;
  let found;
  try {
    found = await up.check();
  } catch (e) {
    console.warn('[update] check failed:', errorText(e));
    return;
  }
  if (!found) return;
  const v = String(found.version ?? '');
  const out = $('update-status');
  state.downloading = true;
  notice(out, 'upd.downloading', { v });
  try {
    await up.download();
  } catch (e) {
    console.warn('[update] download failed:', errorText(e));
    notice(out, 'upd.failed', null, 'warn');
    return;
  } finally {
    state.downloading = false;
  }
  state.pendingUpdate = {
    version: v,
    run: async () => { await up.install(); await call('relaunch_for_update'); },
  };
  await runGate();
}

export async function runGate() {
  const pending = state.pendingUpdate;
  if (!pending || state.gateBusy) return;
  state.gateBusy = true;
  const out = $('update-status');
  try {
    let gate;
    try { gate = await call('update_gate'); } catch { return; }
    if (!gate || !gate.safe) {
      notice(out, 'upd.waiting', { v: pending.version }, 'warn');
      return;
    }
    notice(out, 'upd.installing', { v: pending.version }, 'ok');
    state.pendingUpdate = null;
    try {
      await pending.run();
    } catch (e) {
      console.warn('[update] install failed:', errorText(e));
      state.pendingUpdate = pending;
      notice(out, 'upd.failed', null, 'warn');
    }
  } finally {
    state.gateBusy = false;
  }
}

async function tabletUpdate(info) {
  if (!info.available) return;
  const v = String(info.version ?? '');
  const out = $('update-status');
  let canInstall = false;
  try { canInstall = !!(await call('android_update_can_install')); } catch { /* treated as no */ }
  if (!canInstall) {
    notice(out, 'upd.permission', { v }, 'warn');
    out.classList.add('clickable');
    out.addEventListener('click', () => call('android_update_open_settings').catch(() => {}), { once: true });
    return;
  }
  notice(out, 'upd.downloading', { v });
  try {
    await call('android_update_install', { url: info.url ?? '' });
    notice(out, 'upd.installer', { v }, 'ok');
  } catch (e) {
    console.warn('[update] install failed:', errorText(e));
    notice(out, 'upd.failed', null, 'warn');
  }
}
