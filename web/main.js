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
const loginError = byId('login-error');
const registerForm = byId('register-form');
const registerBtn = byId('register-btn');
const registerMsg = byId('register-msg');
const homeUser = byId('home-user');

const show = (el) => el.classList.remove('hidden');
const hide = (el) => el.classList.add('hidden');

export function showLogin() {
  hide(viewHome);
  hide(viewRegister);
  show(viewLogin);
}

export function showRegister() {
  hide(viewHome);
  hide(viewLogin);
  registerMsg.textContent = '';
  registerMsg.classList.remove('ok');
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
  loginError.textContent = '';
  loginError.classList.add('error');
  if (error) {
    loginError.textContent = error;
    return;
  }
  loginBtn.disabled = true;
  loginBtn.textContent = '登录中\u2026';
  try {
    await invoke('login', { username, password });
    showHome(await invoke('get_state'));
  } catch (err) {
    loginError.textContent = String(err);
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
  registerMsg.classList.remove('ok');
  registerMsg.textContent = '';
  if (error) {
    registerMsg.textContent = error;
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
      loginError.classList.remove('error');
      loginError.textContent = answer.message;
    } else {
      registerMsg.classList.add('ok');
      registerMsg.textContent = answer.message;
    }
  } catch (err) {
    registerMsg.textContent = String(err);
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
  loginError.textContent = '登录已过期，请重新登录';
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
