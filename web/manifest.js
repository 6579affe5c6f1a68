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
    overlay.classList.remove('hidden');
    return;
  }

  if (m.maintenance === true) {
    overlayTitle.textContent = '平台维护中';
    overlayMsg.textContent = m.announcement || '系统维护中，请稍后再试。';
    overlayBtn.classList.add('hidden');
    overlay.classList.remove('hidden');
    return;
  }

  overlay.classList.add('hidden');
  if (compareVersions(currentVersion, m.latestVersion) === -1) {
    updateToast.textContent = `有新版本 ${m.latestVersion}，点击更新`;
    updateToast.classList.remove('hidden');
    updateToast.onclick = runUpdate;
  } else {
    updateToast.classList.add('hidden');
  }
}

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
