// The page: startup, the three views, the sign-in, registration and sign-out flows, and expiry.
import { invoke, listen } from './native.js';
import { readSignIn, readRegistration } from './forms.js';
import { applyManifest, loadManifest, setCurrentVersion } from './manifest.js';

const byId = (id) => document.getElementById(id);

const viewLogin = byId('view-login');
const viewRegister = byId('view-register');
const viewHome = byId('view-home');
const loginForm = byId('login-form');
const loginBtn = byId('login-btn');
const registerForm = byId('register-form');
const registerBtn = byId('register-btn');
const homeUser = byId('home-user');

const show = (el) => el.classList.remove('hidden');
const hide = (el) => el.classList.add('hidden');

// The forms' message slots, looked up each time: every message makes its slot anew.
const loginError = () => byId('login-error');
const registerMsg = () => byId('register-msg');

// Shows a message in a form's message slot, an alert region. WebKitGTK tells a screen reader
// nothing when text in the page changes, and nothing of a region made before the reader met the
// page; it does tell of a new region and of an element added to it. So a message comes as a new
// slot holding the message as an element, whose inline box keeps the region's text readable as a
// whole. The Edge web view announces the new alert as well.
function showMessage(slot, text) {
  if (text === '') {
    slot.replaceChildren();
    return;
  }
  const fresh = slot.cloneNode(false);
  const line = document.createElement('div');
  line.className = 'message';
  line.textContent = text;
  fresh.append(line);
  slot.replaceWith(fresh);
}

export function showLogin() {
  hide(viewHome);
  hide(viewRegister);
  show(viewLogin);
}

export function showRegister() {
  hide(viewHome);
  hide(viewLogin);
  showMessage(registerMsg(), '');
  registerMsg().classList.remove('ok');
  show(viewRegister);
}

export function showHome(state) {
  hide(viewLogin);
  hide(viewRegister);
  show(viewHome);
  homeUser.textContent = state.username ?? '';
}

async function onSignIn(event) {
  event.preventDefault();
  const { username, password, error } = readSignIn(byId('username').value, byId('password').value);
  showMessage(loginError(), '');
  loginError().classList.add('error');
  if (error) {
    showMessage(loginError(), error);
    return;
  }
  loginBtn.disabled = true;
  loginBtn.textContent = '登录中\u2026';
  try {
    await invoke('login', { username, password });
    showHome(await invoke('get_state'));
  } catch (err) {
    showMessage(loginError(), String(err));
  } finally {
    loginBtn.disabled = false;
    loginBtn.textContent = '登录';
  }
}

async function onRegister(event) {
  event.preventDefault();
  const { username, password, error } = readRegistration(
    byId('reg-username').value,
    byId('reg-password').value,
    byId('reg-password2').value,
  );
  registerMsg().classList.remove('ok');
  showMessage(registerMsg(), '');
  if (error) {
    showMessage(registerMsg(), error);
    return;
  }
  registerBtn.disabled = true;
  registerBtn.textContent = '提交中\u2026';
  try {
    const answer = await invoke('register', { username, password });
    if (answer.autoApproved === true) {
      byId('username').value = username;
      byId('password').value = '';
      showLogin();
      loginError().classList.remove('error');
      showMessage(loginError(), answer.message);
    } else {
      registerMsg().classList.add('ok');
      showMessage(registerMsg(), answer.message);
    }
  } catch (err) {
    showMessage(registerMsg(), String(err));
  } finally {
    registerBtn.disabled = false;
    registerBtn.textContent = '注册';
  }
}

async function onSignOut() {
  await invoke('logout');
  showLogin();
}

function onSessionExpired() {
  showMessage(loginError(), '登录已过期，请重新登录');
  showLogin();
}

// The links switch views in place; the new view's first field takes the focus the link had.
function switchTo(showView, fieldId) {
  return (event) => {
    event.preventDefault();
    showView();
    byId(fieldId).focus();
  };
}

export async function startPage() {
  const state = await invoke('get_state');
  setCurrentVersion(state.version);
  for (const id of ['ver-login', 'ver-register', 'ver-home'])
    byId(id).textContent = `v${state.version}`;
  if (state.logged_in) showHome(state);
  else showLogin();

  await loadManifest();

  listen('manifest-update', applyManifest);
  listen('session-expired', onSessionExpired);

  byId('to-register').addEventListener('click', switchTo(showRegister, 'reg-username'));
  byId('to-login').addEventListener('click', switchTo(showLogin, 'username'));
  loginForm.addEventListener('submit', onSignIn);
  registerForm.addEventListener('submit', onRegister);
  byId('logout-btn').addEventListener('click', onSignOut);
}

startPage();
