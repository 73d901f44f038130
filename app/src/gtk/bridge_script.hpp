// The page side of the bridge, injected at document start into the top frame of the views that
// get it ("main" and "pos"). It takes the native call function away from the page and offers
//   window.zarvo.invoke(name, args) -> Promise   (rejects with the plain error text)
//   window.zarvo.listen(event, callback) -> Promise<unlisten>
//   window.zarvo.updater.check() / download() / install()
// Calls and replies cross as JSON text, so the order of object members is kept.
#pragma once

namespace zarvo_pos::gtk {

inline constexpr const char* kBridgeScript = R"js((() => {
  'use strict';
  const native = window.__zarvoNative;
  try { delete window.__zarvoNative; } catch (e) { /* not configurable: leave it */ }
  if (typeof native !== 'function' || window.zarvo) return;
  const listeners = new Map();
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      reject(String(e && e.message || e));
      return;
    }
    native(text, (ok, reply) => {
      let value;
      try { value = JSON.parse(reply); } catch (e) { value = reply; }
      if (ok) resolve(value); else reject(value);
    });
  });
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  };
  const dispatch = (event, payloadText) => {
    const set = listeners.get(String(event));
    if (!set) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const cb of Array.from(set)) {
      try { cb(payload); } catch (e) { console.error('[zarvo] listener failed:', e); }
    }
  };
  Object.defineProperty(window, '__zarvoDispatch', { value: dispatch });
  const updater = Object.freeze({
    check: () => invoke('plugin:updater|check', {}),
    download: () => invoke('plugin:updater|download', {}),
    install: () => invoke('plugin:updater|install', {}),
  });
  Object.defineProperty(window, 'zarvo', {
    value: Object.freeze({ invoke, listen, updater }),
    enumerable: true,
  });
})();)js";

}  // namespace zarvo_pos::gtk
