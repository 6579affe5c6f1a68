// Presentation of the platform's client manifest: announcement bar, blocking overlay, update hint,
// and the update action behind the overlay's button and the hint.
import { compareVersions } from './versions.js';
import { invoke } from './native.js';

const announcement = document.getElementById('announcement');
const overlay = document.getElementById('overlay');
const overlayTitle = document.getElementById('overlay-title');
const overlayMsg = document.getElementById('overlay-msg');
const overlayBtn = document.getElementById('overlay-btn');
const updateToast = document.getElementById('update-toast');

// The running version; set once from the first state answer, before any manifest is applied.
let currentVersion = '0.0.0';

export function setCurrentVersion(version) {
  currentVersion = version;
}

export function applyManifest(m) {
  if (m.announcement) {
    announcement.textContent = m.announcement;
    announcement.classList.remove('hidden');
  } else {
    announcement.classList.add('hidden');
  }

  if (compareVersions(currentVersion, m.minVersion) === -1) {
    const notes = m.notes || '有新版本，请更新后继续使用。';
    overlayTitle.textContent = '需要更新';
    overlayMsg.textContent = `${notes}（当前 ${currentVersion} \u2192 ${m.latestVersion}）`;
    overlayBtn.textContent = '立即更新';
    overlayBtn.classList.remove('hidden');
    overlayBtn.onclick = runUpdate;
    showOverlay();
    return;
  }

  if (m.maintenance === true) {
    overlayTitle.textContent = '平台维护中';
    overlayMsg.textContent = m.announcement || '系统维护中，请稍后再试。';
    overlayBtn.classList.add('hidden');
    showOverlay();
    return;
  }

  hideOverlay();
  if (compareVersions(currentVersion, m.latestVersion) === -1) {
    updateToast.textContent = `有新版本 ${m.latestVersion}，点击更新`;
    updateToast.classList.remove('hidden');
    updateToast.onclick = runUpdate;
  } else {
    updateToast.classList.add('hidden');
  }
}

// The overlay is a modal dialog: while it shows, the page behind it is inert and the focus stays on
// the dialog's button, or on the dialog itself when it has none.
let focusBeforeOverlay = null;

const overlayShown = () => !overlay.classList.contains('hidden');

function setBackgroundInert(inert) {
  for (const el of document.body.children) if (el !== overlay) el.inert = inert;
}

function focusOverlay() {
  const buttonUsable = !overlayBtn.classList.contains('hidden') && !overlayBtn.disabled;
  (buttonUsable ? overlayBtn : overlay).focus();
}

function showOverlay() {
  if (!overlayShown()) focusBeforeOverlay = document.activeElement;
  overlay.classList.remove('hidden');
  setBackgroundInert(true);
  focusOverlay();
}

function hideOverlay() {
  if (!overlayShown()) return;
  overlay.classList.add('hidden');
  setBackgroundInert(false);
  if (focusBeforeOverlay?.isConnected && focusBeforeOverlay.offsetParent !== null)
    focusBeforeOverlay.focus();
  focusBeforeOverlay = null;
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Tab' && overlayShown()) {
    event.preventDefault();
    focusOverlay();
  }
});
document.addEventListener('focusin', (event) => {
  if (overlayShown() && !overlay.contains(event.target)) focusOverlay();
});

// The hint is a button to the keyboard too.
updateToast.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    updateToast.click();
  }
});

// Fetches the manifest once; a failure is silent, later manifests arrive as events.
export async function loadManifest() {
  let m;
  try {
    m = await invoke('fetch_manifest');
  } catch {
    return;
  }
  applyManifest(m);
}

// Works on the overlay's button and message even when started from the hint.
export async function runUpdate() {
  overlayBtn.disabled = true;
  overlayBtn.textContent = '更新中\u2026';
  try {
    const installed = await invoke('install_update');
    overlayBtn.textContent = installed === true ? '重启生效\u2026' : '已是最新';
  } catch (err) {
    overlayBtn.disabled = false;
    overlayBtn.textContent = '更新失败，重试';
    overlayMsg.textContent = String(err);
    overlayBtn.onclick = runUpdate;
  }
}
