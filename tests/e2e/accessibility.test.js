// The page to assistive technology and to the keyboard, in the real window: axe-core's checks on
// every view and overlay, the Tab order, Enter, the dialog's hold on the focus; and the same layout,
// rendered sharp, at twice the scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { By, Key } from 'selenium-webdriver';
import { freePort, freshClient, onWindows, scaledDisplay, waitFor } from './harness.js';
import { quietManifest, serve, startWithClient } from './platform.js';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The violations of impact serious or critical on the page as it shows now, as "rule: targets".
async function seriousViolations(client) {
  const found = await client.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     if (!window.axe) new Function(arguments[0])();
     window.axe.run(document, { resultTypes: ['violations'] }).then(
       (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                    .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
       (e) => done(['axe failed: ' + e]));`,
    axeSource,
  );
  return found;
}

const activeId = (client) => client.driver.executeScript('return document.activeElement && document.activeElement.id');

async function press(client, ...keys) {
  await client.driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

test('every view and overlay passes axe, and the keyboard reaches and holds what it should', async (t) => {
  const hint = { ...quietManifest, latestVersion: '0.2.0', announcement: '新版本 0.2.0 已发布' };
  const { platform, client } = await startWithClient(t, { manifest: hint });
  await client.waitForView('view-login');

  await t.test('sign-in: Tab goes name, password, button, link; its message is announced', async () => {
    await client.click('login-btn');
    await client.waitForText('login-error', '请输入账号和密码');
    assert.deepEqual(await seriousViolations(client), []);

    await client.driver.executeScript("document.getElementById('username').focus()");
    const order = [await activeId(client)];
    for (let i = 0; i < 3; i++) {
      await press(client, Key.TAB);
      order.push(await activeId(client));
    }
    assert.deepEqual(order, ['username', 'password', 'login-btn', 'to-register']);
    const roles = await client.driver.executeScript(
      `return ['login-error', 'register-msg', 'announcement'].map((id) => document.getElementById(id).getAttribute('role'))`,
    );
    assert.deepEqual(roles, ['alert', 'alert', 'status']);
  });

  await t.test('focus is visible as an emerald outline', async () => {
    // The focus came from the keyboard, so the link shows it.
    assert.deepEqual(await client.style('to-register', 'outline-style', 'outline-color'), {
      'outline-style': 'solid',
      'outline-color': 'rgb(45, 212, 191)',
    });
  });

  await t.test('Enter on the link opens registration with the focus in its first field', async () => {
    await press(client, Key.ENTER);
    await client.waitForView('view-register');
    assert.equal(await activeId(client), 'reg-username');
    await client.fill('reg-username', 'ab');
    await press(client, Key.ENTER);
    await client.waitForText('register-msg', '用户名至少 3 位');
    assert.deepEqual(await seriousViolations(client), []);

    await client.driver.findElement(By.id('to-login')).sendKeys(Key.ENTER);
    await client.waitForView('view-login');
    assert.equal(await activeId(client), 'username');
  });

  await t.test('Enter in the password field signs in; the home view with its bar and hint passes', async () => {
    await client.fill('username', platform.demo.username);
    await client.driver.findElement(By.id('password')).sendKeys(platform.demo.password, Key.ENTER);
    await client.waitForView('view-home');
    await waitFor(async () => !(await client.elements('update-toast'))['update-toast'].hidden, { what: 'the hint' });
    assert.deepEqual(await seriousViolations(client), []);
  });

  await t.test('the update-required overlay is a modal dialog that takes and keeps the focus', async () => {
    await client.driver.executeScript("document.getElementById('logout-btn').focus()");
    await serve(platform, client, { ...hint, minVersion: '0.2.0' });
    const dialog = await client.driver.executeScript(
      `const o = document.getElementById('overlay');
       return [o.getAttribute('role'), o.getAttribute('aria-modal'), o.getAttribute('aria-labelledby'),
               document.getElementById('view-home').inert];`,
    );
    assert.deepEqual(dialog, ['dialog', 'true', 'overlay-title', true]);
    assert.equal(await activeId(client), 'overlay-btn');
    await press(client, Key.TAB);
    assert.equal(await activeId(client), 'overlay-btn', 'after Tab');
    await client.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal(await activeId(client), 'overlay-btn', 'after Shift+Tab');
    // A focus put outside by script comes back as well.
    await client.driver.executeScript("document.getElementById('logout-btn').focus()");
    assert.equal(await activeId(client), 'overlay-btn');
    assert.deepEqual(await seriousViolations(client), []);
  });

  await t.test('the maintenance overlay, without a button, holds the focus on itself', async () => {
    await serve(platform, client, { ...hint, maintenance: true });
    assert.equal(await activeId(client), 'overlay');
    await press(client, Key.TAB);
    assert.equal(await activeId(client), 'overlay');
    assert.deepEqual(await seriousViolations(client), []);
  });

  await t.test('once the overlay goes, the page is live again and the focus returns', async () => {
    await serve(platform, client, hint);
    assert.equal((await client.elements('overlay')).overlay.hidden, true);
    assert.equal(await client.driver.executeScript("return document.getElementById('view-home').inert"), false);
    assert.equal(await activeId(client), 'logout-btn');

    // The hint answers Enter like a button: the update action runs (and fails: no update host).
    await client.driver.executeScript("document.getElementById('update-toast').focus()");
    await press(client, Key.ENTER);
    await client.waitForText('overlay-btn', '更新失败，重试', 15000);
  });
});

// Reads a PNG's size from its header.
function pngSize(file) {
  const bytes = fs.readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Scaled by GDK_SCALE on X11 and by the output's scale on Wayland; the Windows program follows the
// monitor's DPI instead, which the runtime double's host test drives
// (tests/windows/runtime/host.test.js).
const gtkOnly = onWindows && "the GTK window's scale; on Windows the DPI change is in host.test.js";

test(
  'scaled by 2 the window keeps its 420 x 660 layout and renders at twice the pixels',
  { skip: gtkOnly },
  async (t) => {
    const apiBase = `http://127.0.0.1:${await freePort()}/api`;
    const scaled = await scaledDisplay();
    const layout = async (env) => {
      const client = await freshClient({ apiBase, env });
      t.after(() => client.stop());
      await client.waitForView('view-login');
      const seen = await client.driver.executeScript(
        `const boxes = {};
       for (const id of ['username', 'password', 'login-btn', 'to-register', 'ver-login']) {
         const r = document.getElementById(id).getBoundingClientRect();
         boxes[id] = [r.x, r.y, r.width, r.height].map(Math.round);
       }
       return { size: [window.innerWidth, window.innerHeight], ratio: window.devicePixelRatio, boxes };`,
      );
      return { client, seen };
    };

    const plain = await layout({ GDK_SCALE: '1' });
    const double = await layout(scaled.env);
    // Registered after the scaled client's own stop, so that it ends after that client.
    t.after(() => scaled.stop());
    assert.deepEqual(plain.seen.size, [420, 660]);
    assert.equal(double.seen.ratio, 2);
    assert.deepEqual(double.seen.size, plain.seen.size);
    assert.deepEqual(double.seen.boxes, plain.seen.boxes);
    assert.deepEqual(pngSize(await double.client.screenshot('hidpi-login')), [840, 1320]);
  },
);
