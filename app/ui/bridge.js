// The one way to the native side: window.zarvo (invoke/listen, and the updater). Every failure
// comes back as a text, and errKey turns such a text into the dictionary's words for it.

export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  try { return JSON.stringify(e); } catch { return String(e); }
}

export function call(cmd, args = {}) {
  const z = window.zarvo;
  if (!z || typeof z.invoke !== 'function') return Promise.reject('the application bridge is not available');
  try {
    return Promise.resolve(z.invoke(cmd, args)).catch((e) => { throw errorText(e); });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

export function listen(event, cb) {
  const z = window.zarvo;
  if (!z || typeof z.listen !== 'function') return Promise.reject('the application bridge is not available');
  try { return Promise.resolve(z.listen(event, cb)); } catch (e) { return Promise.reject(errorText(e)); }
}

export function updater() {
  const z = window.zarvo;
  return z && z.updater ? z.updater : null;
}

const ERROR_ROWS = [
  [['unauthorized', 'token was rejected'], 'err.auth'],
  [['paper'], 'err.paper'],
  [['cover'], 'err.cover'],
  [['unreachable', 'connection refused', 'timed out', 'timeout', 'os error 61', 'os error 65'], 'err.printer'],
  [['network', 'dns', 'resolve'], 'err.network'],
  [['not a valid url', 'invalid url'], 'err.address'],
  [['offline', 'not running'], 'err.stopped'],
  [['second display', 'second monitor'], 'err.noMonitor'],
];

export function errKey(raw) {
  const text = errorText(raw).toLowerCase();
  // Back-office failures read "network: ..." and often end in "timed out" or "connection
  // refused": they are about the internet link, not a printer.
  if (text.startsWith('network: ')) return 'err.network';
  for (const [needles, key] of ERROR_ROWS) if (needles.some((n) => text.includes(n))) return key;
  console.warn('[zarvo] unrecognised error:', errorText(raw));
  return 'err.unknown';
}
