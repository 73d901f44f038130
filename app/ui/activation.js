// The activation screen of a new till: the restaurant key, from the browser's connect page, a
// link, or typed in.
import { $, on, setKey, setRaw } from './dom.js';
import { call, errKey, errorText } from './bridge.js';
import { saveFailedKey, saveWithProblems, startIfReady } from './save.js';
import { clone, state } from './state.js';
import { autoSetup, drawWizard, openWizard } from './wizard.js';

function setActivateStatus(stateName, key, vars) {
  const line = $('activate-status');
  line.dataset.state = stateName;
  const text = $('activate-status-text');
  if (key) setKey(text, key, vars); else setRaw(text, '');
}

function updateGo() { $('activate-go').disabled = $('activate-key').value.trim() === ''; }

export function showActivation(withKey) {
  $('activate-key').value = withKey ?? state.config.apiKey ?? '';
  updateGo();
  setActivateStatus('idle');
  $('activate').hidden = false;
  $('activate-key').focus();
}

const hideActivation = () => { $('activate').hidden = true; };

export async function collectKey() {
  if (!state.configLoaded || state.config.onboarded) return;
  let key = null;
  try { key = await call('take_activation_key'); } catch { key = null; }
  if (typeof key !== 'string' || key.trim() === '') return;
  if ($('activate').hidden) showActivation(key);
  $('activate-key').value = key;
  updateGo();
  state.linkKey = key.trim();
  // Any program can open an activation link, so a key only connects by itself when the
  // operator asked for it here; otherwise it waits in the field for their press.
  if (state.connectStarted) await connect(true);
  else setActivateStatus('idle');
}

async function openBrowser() {
  try {
    await call('open_connect_page');
    state.connectStarted = true;
    setActivateStatus('working', 'activate.waiting');
  } catch (e) {
    console.warn('[zarvo] could not open the browser:', errorText(e));
    setActivateStatus('bad', 'activate.browserFailed');
    $('activate-key').focus();
  }
}

async function connect(fromLink) {
  const key = $('activate-key').value.trim();
  if (!key) return;
  const go = $('activate-go');
  go.disabled = true;
  setActivateStatus('working', 'activate.working');
  let branch;
  try {
    branch = await call('test_connection', { apiUrl: state.config.apiUrl, apiKey: key });
  } catch (e) {
    setActivateStatus('bad', errKey(e));
    updateGo();
    return;
  }
  setActivateStatus('ok', 'activate.ok', { branch: branch ?? '' });
  const cand = clone(state.config);
  cand.apiKey = key;
  cand.onboarded = true;
  const problems = await saveWithProblems(cand);
  if (problems === null) {
    setActivateStatus('bad', saveFailedKey());
    updateGo();
    return;
  }
  state.linkKey = null;
  await startIfReady(problems);
  call('ensure_control_channel').catch((e) => console.warn('[zarvo] could not open the control channel:', errorText(e)));
  autoSetup();
  setTimeout(() => {
    hideActivation();
    if (fromLink) call('open_pos_with_session').catch((e) => console.warn('[zarvo] could not open the signed-in POS:', errorText(e)));
  }, 900);
}

function pressConnect() {
  if ($('activate-go').disabled) return;
  const key = $('activate-key').value.trim();
  connect(state.linkKey !== null && key === state.linkKey);
}

export function wire() {
  on('activate-key', 'input', () => { updateGo(); });
  on('activate-key', 'keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); pressConnect(); } });
  on('activate-go', 'click', pressConnect);
  on('activate-browser', 'click', openBrowser);
  on('activate-advanced', 'click', () => {
    const typed = $('activate-key').value.trim();
    hideActivation();
    openWizard(true);
    // The wizard fills its key field from the stored key; a key typed here replaces it.
    if (typed) { $('setup-key').value = typed; state.wizard.connected = false; drawWizard(); }
  });
}
