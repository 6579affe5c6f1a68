// The three views and their flows in the real window against the development platform: sign-in,
// registration, sign-out and an expired login.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { freshClient, waitFor } from './harness.js';
import { startStandInPlatform, startWithClient } from './platform.js';

const EMERALD = 'rgb(45, 212, 191)';
const ERROR_RED = 'rgb(255, 107, 107)';
const TEXT = 'rgb(232, 237, 246)';

test('sign-in: empty fields, a refused login, then the name as the platform spells it; sign-out', async (t) => {
  const { platform, client } = await startWithClient(t);
  await client.waitForView('view-login');

  await t.test('empty or blank fields are refused', async () => {
    for (const [name, password] of [
      ['', ''],
      ['demo', ''],
      ['\u3000 \t', 'secret'],
    ]) {
      await client.driver.executeScript("document.getElementById('login-error').textContent = ''");
      await client.fill('username', name);
      await client.fill('password', password);
      await client.click('login-btn');
      await client.waitForText('login-error', '请输入账号和密码');
    }
    assert.equal(await client.visibleView(), 'view-login');
  });

  await t.test('a refused login shows the text of the command and keeps the fields', async () => {
    await client.fill('username', platform.demo.username);
    await client.fill('password', 'wrong password');
    await client.click('login-btn');
    await client.waitForText('login-error', '用户名或密码错误');
    const els = await client.elements('login-btn', 'username', 'password', 'login-error');
    assert.equal(els['login-btn'].text, '登录');
    assert.equal(els['login-btn'].disabled, false);
    assert.equal(els.username.value, platform.demo.username);
    assert.equal(els.password.value, 'wrong password');
    assert.deepEqual(await client.style('login-error', 'color'), { color: ERROR_RED });
  });

  await t.test('the Enter key signs in with the trimmed name; the home view shows the platform spelling', async () => {
    await client.fill('username', `\u3000 ${platform.demo.typedUsername}\u00a0\t`);
    await client.fill('password', '');
    const password = await client.driver.findElement(By.id('password'));
    await password.sendKeys(platform.demo.password, Key.ENTER);
    await client.waitForView('view-home');
    assert.equal(await client.text('home-user'), platform.demo.username);
    const els = await client.elements('login-btn', 'username', 'password');
    assert.equal(els['login-btn'].text, '登录');
    assert.equal(els['login-btn'].disabled, false);
    assert.equal(els.username.value, `\u3000 ${platform.demo.typedUsername}\u00a0\t`);
    assert.equal(els.password.value, platform.demo.password);
    await client.screenshot('home');
  });

  await t.test('sign-out returns to the sign-in view and forgets the login', async () => {
    await client.click('logout-btn');
    await client.waitForView('view-login');
    assert.equal((await client.invoke('get_state')).value.logged_in, false);
    assert.equal(await client.text('home-user'), platform.demo.username);
  });
});

async function openRegistration(client) {
  await client.waitForView('view-login');
  await client.click('to-register');
  await client.waitForView('view-register');
  return async (name, password, confirmation) => {
    await client.fill('reg-username', name);
    await client.fill('reg-password', password);
    await client.fill('reg-password2', confirmation);
    await client.click('register-btn');
  };
}

test('registration: checks in order, an account that waits, a refusal', async (t) => {
  const { platform, client } = await startWithClient(t, { autoApprove: false });
  const register = await openRegistration(client);

  await t.test('the first failing check is the one shown', async () => {
    const cases = [
      [' ab ', '123', '999', '用户名至少 3 位'],
      ['abc', '12345', '12345', '密码至少 6 位'],
      ['abc', '123456', '123456 ', '两次密码不一致'],
    ];
    for (const [name, password, confirmation, message] of cases) {
      await register(name, password, confirmation);
      await client.waitForText('register-msg', message);
      assert.deepEqual((await client.elements('register-msg'))['register-msg'].classes, ['error']);
    }
  });

  await t.test('an account that waits for approval gets the message in the success style', async () => {
    await register('  pending-user ', 'pass word', 'pass word');
    await client.waitForText('register-msg', '注册成功，请等待管理员审核');
    const els = await client.elements('register-msg', 'register-btn', 'reg-username', 'reg-password');
    assert.deepEqual(els['register-msg'].classes, ['error', 'ok']);
    assert.equal(els['register-btn'].text, '注册');
    assert.equal(els['register-btn'].disabled, false);
    assert.equal(els['reg-username'].value, '  pending-user ');
    assert.equal(els['reg-password'].value, 'pass word');
    assert.deepEqual(await client.style('register-msg', 'color'), { color: EMERALD });
    await client.screenshot('register-pending');

    // Leaving and opening the view again clears the message and its style.
    await client.click('to-login');
    await client.waitForView('view-login');
    await client.click('to-register');
    await client.waitForView('view-register');
    const again = await client.elements('register-msg');
    assert.equal(again['register-msg'].text, '');
    assert.deepEqual(again['register-msg'].classes, ['error']);
  });

  await t.test("a refused registration shows the platform's message in the error style", async () => {
    await register(platform.demo.username, 'another pass', 'another pass');
    await client.waitForText('register-msg', '用户名已存在');
    assert.deepEqual((await client.elements('register-msg'))['register-msg'].classes, ['error']);
    assert.deepEqual(await client.style('register-msg', 'color'), { color: ERROR_RED });
  });
});

test('registration approved at once: back to sign-in in plain style, then in as the new account', async (t) => {
  const { platform, client } = await startWithClient(t, { autoApprove: true });
  await client.fill('password', 'left over');
  const register = await openRegistration(client);

  await register(' fresh-user ', 'secret-1', 'secret-1');
  await client.waitForView('view-login');
  const els = await client.elements('username', 'password', 'login-error');
  assert.equal(els.username.value, 'fresh-user');
  assert.equal(els.password.value, '');
  assert.equal(els['login-error'].text, '注册成功，请登录');
  assert.deepEqual(els['login-error'].classes, []);
  assert.deepEqual(await client.style('login-error', 'color', 'text-align', 'font-size'), {
    color: TEXT,
    'text-align': 'start',
    'font-size': '16px',
  });

  // The next attempt shows its messages in the error style again.
  await client.click('login-btn');
  await client.waitForText('login-error', '请输入账号和密码');
  assert.deepEqual((await client.elements('login-error'))['login-error'].classes, ['error']);

  await client.fill('password', 'secret-1');
  await client.click('login-btn');
  await client.waitForView('view-home');
  assert.equal(await client.text('home-user'), 'fresh-user');

  // Out, and in as another account.
  await client.click('logout-btn');
  await client.waitForView('view-login');
  await client.fill('username', platform.demo.username);
  await client.fill('password', platform.demo.password);
  await client.click('login-btn');
  await client.waitForView('view-home');
  assert.equal(await client.text('home-user'), platform.demo.username);
});

test('registration messages holding markup are shown as text in both styles', async (t) => {
  const markup = '<img src=x onerror="window.__injected=1">';
  const platform = await startStandInPlatform({ message: markup });
  t.after(() => platform.stop());
  const client = await freshClient({ apiBase: platform.apiBase });
  t.after(() => client.stop());
  const register = await openRegistration(client);

  await register('later-user', 'secret-1', 'secret-1');
  await client.waitForText('register-msg', markup);
  await register('now-user', 'secret-1', 'secret-1');
  await client.waitForView('view-login');
  assert.equal(await client.text('login-error'), markup);
  assert.equal(
    await client.driver.executeScript("return document.querySelectorAll('img').length + (window.__injected || 0)"),
    0,
  );
});

test('a login the platform revokes ends on the sign-in view with the expiry message', async (t) => {
  const { platform, client } = await startWithClient(t);
  await client.waitForView('view-login');

  await client.fill('username', platform.demo.username);
  await client.fill('password', platform.demo.password);
  await client.click('login-btn');
  await client.waitForView('view-home');

  await platform.revokeAll();
  await client.waitForView('view-login', 20000);
  assert.equal(await client.text('login-error'), '登录已过期，请重新登录');
  assert.equal((await client.invoke('get_state')).value.logged_in, false);
  await client.screenshot('login-expired');
});

test('a stored login the platform no longer knows: home first, then the expiry message', async (t) => {
  const session = { access_token: 'not-a-token', username: 'ghost', role: 'user' };
  const { platform, client } = await startWithClient(t, { session });

  await client.waitForView('view-home');
  assert.equal(await client.text('home-user'), 'ghost');
  await client.waitForView('view-login', 20000);
  assert.equal(await client.text('login-error'), '登录已过期，请重新登录');
});

test('while a call runs its button is disabled and shows that it is busy; Enter does not send again', async (t) => {
  const platform = await startStandInPlatform({ message: '已收到' });
  t.after(() => platform.stop());
  const client = await freshClient({ apiBase: platform.apiBase });
  t.after(() => client.stop());
  await client.waitForView('view-login');

  platform.hold();
  await client.fill('username', 'someone');
  await client.fill('password', 'secret');
  await client.click('login-btn');
  await client.waitForText('login-btn', '登录中…');
  assert.equal((await client.elements('login-btn'))['login-btn'].disabled, true);
  await client.driver.findElement(By.id('password')).sendKeys(Key.ENTER);
  await waitFor(() => platform.calls.login === 1, { what: 'the sign-in request' });
  platform.release();
  await client.waitForText('login-error', '用户名或密码错误');
  assert.equal(await client.text('login-btn'), '登录');
  assert.equal(platform.calls.login, 1);

  const register = await openRegistration(client);
  platform.hold();
  await register('someone', 'secret', 'secret');
  await client.waitForText('register-btn', '提交中…');
  assert.equal((await client.elements('register-btn'))['register-btn'].disabled, true);
  platform.release();
  await client.waitForText('register-msg', '已收到');
  const els = await client.elements('register-btn');
  assert.equal(els['register-btn'].text, '注册');
  assert.equal(els['register-btn'].disabled, false);
});
