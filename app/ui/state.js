// What the page holds: an in-memory copy of the configuration and what it last heard from the
// native side. Every module reads and writes this one object; nothing of it is stored.

// Build-time addresses, written into settings.js from the same CMake settings as the native defaults.
export const SETTINGS = Object.assign({ apiUrl: '', posUrl: '', retiredPosUrl: '' }, globalThis.ZARVO_SETTINGS || {});

export const initialConfig = () => ({
  apiUrl: '', apiKey: '', posUrl: '', printers: [], failoverTo: null, posCacheHours: 2,
  autoOpenPos: true, autoStart: true, onboarded: false, posDomainMigrated: true, kitchenPaused: false,
});

export const state = {
  config: initialConfig(),
  configLoaded: false,
  catalog: { categories: [], channels: [] },
  catalogError: null,
  isDev: false,
  codepages: [],
  configPath: null,
  status: null,
  problems: [],
  held: null,               // {key, vars, tone, until}: a message the status poll must not wipe at once
  found: null,              // last scan_network result
  local: null,              // {names} or {error}
  queueRows: null,          // last queue_list result or {error}
  pendingUpdate: null,      // {version, run}
  downloading: false,
  gateBusy: false,
  connectStarted: false,    // the operator pressed "activate.browser" in this page session
  linkKey: null,            // the key a link delivered, waiting for the operator's press
  autoRunning: false,
  editing: undefined,       // undefined: editor closed; null: new station; object: edited station
  editorMode: 'picker',
  wizard: { open: false, step: 0, connected: false, candidates: [], tests: {}, testing: {} },
};

// Edits are made on a copy, which becomes the page's copy once it is saved.
export const clone = (v) => structuredClone(v);
