// The log dialog: the end of the agent's log, and its folder.
import { $, on, notice, setKey, setRaw, openDialog } from './dom.js';
import { call, errKey } from './bridge.js';

export const openLogs = () => openDialog('logs-dialog', 'logs-result', loadLogs);

async function loadLogs() {
  const body = $('logs-body');
  try {
    const text = String((await call('tail_logs')) ?? '').trim();
    if (text) setRaw(body, text); else setKey(body, 'logs.empty');
    body.scrollTop = body.scrollHeight;
  } catch (e) {
    setRaw(body, '');
    notice($('logs-result'), errKey(e), null, 'alarm');
  }
}

async function openLogFolder() {
  try { await call('open_logs'); } catch (e) { notice($('logs-result'), errKey(e), null, 'warn'); }
}

export function wire() {
  on('logs-refresh', 'click', loadLogs);
  on('logs-folder', 'click', openLogFolder);
  on('logs-close', 'click', () => $('logs-dialog').close());
}
