// Manifests served by the development platform as the page shows them: the announcement bar, the
// update-required and maintenance overlays, the update hint and the update action; and the stacking
// and visibility rules of the stylesheet that they rely on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.js';
import { quietManifest, serve, startWithClient } from './platform.js';

const manifest = (changes) => ({ ...quietManifest, ...changes });

const MARKUP = '<img src=x onerror="window.__injected=1">';

const OVERLAY = ['announcement', 'overlay', 'overlay-title', 'overlay-msg', 'overlay-btn', 'update-toast'];

test('manifests drive the bar, the overlays and the hint, newest first', async (t) => {
  const { platform, client } = await startWithClient(t, {
    manifest: manifest({ latestVersion: '0.2.0', announcement: '新版本 0.2.0 已发布' }),
    session: (p) => p.session(),
  });
  await client.waitForView('view-home');

  await t.test('the first manifest: the announcement bar and the hint on the home view', async () => {
    await waitFor(async () => !(await client.elements('update-toast'))['update-toast'].hidden, { what: 'the hint' });
    const els = await client.elements(...OVERLAY);
    assert.equal(els.announcement.text, '新版本 0.2.0 已发布');
    assert.equal(els.announcement.hidden, false);
    assert.equal(els['update-toast'].text, '有新版本 0.2.0，点击更新');
    assert.equal(els.overlay.hidden, true);
    await client.screenshot('home-update-hint');

    // A click on the hint runs the update action, which writes to the (hidden) overlay only.
    await client.click('update-toast');
    await client.waitForText('overlay-btn', '更新失败，重试', 15000);
    const after = await client.elements('overlay', 'update-toast');
    assert.equal(after.overlay.hidden, true);
    assert.equal(after['update-toast'].text, '有新版本 0.2.0，点击更新');
  });

  await t.test('below the minimum: the update-required overlay above the bar', async () => {
    await serve(platform, client, manifest({ minVersion: '0.2', latestVersion: '0.3.0', announcement: '今晚维护' }));
    const els = await client.elements(...OVERLAY);
    assert.equal(els.overlay.hidden, false);
    assert.equal(els['overlay-title'].text, '需要更新');
    assert.equal(els['overlay-msg'].text, '有新版本，请更新后继续使用。（当前 0.1.0 → 0.3.0）');
    assert.equal(els['overlay-btn'].text, '立即更新');
    assert.equal(els['overlay-btn'].hidden, false);
    assert.equal(els['update-toast'].hidden, false, 'the hint keeps its state under the overlay');
    assert.equal(els.announcement.hidden, false);

    const stacking = await client.driver.executeScript(`
      const bar = document.getElementById('announcement').getBoundingClientRect();
      const top = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2);
      return { overlay: getComputedStyle(document.getElementById('overlay')).zIndex,
               bar: getComputedStyle(document.getElementById('announcement')).zIndex,
               onTop: top && top.closest('#overlay') !== null };`);
    assert.deepEqual(stacking, { overlay: '100', bar: '50', onTop: true });
    await client.screenshot('overlay-update-required');
  });

  await t.test('release notes stand before the version pair; maintenance does not win over an update', async () => {
    await serve(
      platform,
      client,
      manifest({ minVersion: '9', latestVersion: '9.0.1', notes: '修复问题', maintenance: true }),
    );
    const els = await client.elements(...OVERLAY);
    assert.equal(els['overlay-title'].text, '需要更新');
    assert.equal(els['overlay-msg'].text, '修复问题（当前 0.1.0 → 9.0.1）');
    assert.equal(els.announcement.hidden, true);
  });

  await t.test('maintenance repeats the announcement, as text, and offers no button', async () => {
    await serve(platform, client, manifest({ maintenance: true, announcement: MARKUP }));
    const els = await client.elements(...OVERLAY);
    assert.equal(els['overlay-title'].text, '平台维护中');
    assert.equal(els['overlay-msg'].text, MARKUP);
    assert.equal(els['overlay-btn'].hidden, true);
    assert.equal(els['overlay-btn'].display, 'none');
    assert.equal(els.announcement.text, MARKUP);
    assert.equal(els.announcement.hidden, false);
    assert.equal(
      await client.driver.executeScript("return document.querySelectorAll('img').length + (window.__injected || 0)"),
      0,
    );
  });

  await t.test('maintenance without an announcement', async () => {
    await serve(platform, client, manifest({ maintenance: true }));
    const els = await client.elements(...OVERLAY);
    assert.equal(els['overlay-msg'].text, '系统维护中，请稍后再试。');
    assert.equal(els.announcement.hidden, true);
    assert.equal(els.announcement.display, 'none');
    await client.screenshot('overlay-maintenance');
  });

  await t.test('a manifest without maintenance or required update hides the overlay and the hint', async () => {
    await serve(platform, client, manifest({}));
    const els = await client.elements(...OVERLAY);
    assert.equal(els.overlay.hidden, true);
    assert.equal(els.overlay.display, 'none');
    assert.equal(els['update-toast'].hidden, true);
    assert.equal(els.announcement.hidden, true);
  });
});

test('the update action: a failed install offers a retry with the error, the next manifest resets', async (t) => {
  // Ticks 20 s apart leave room to click and look between two manifests.
  const required = manifest({ minVersion: '0.2.0', latestVersion: '0.2.0', notes: '请更新', heartbeatSec: 20 });
  const { platform, client } = await startWithClient(t, { manifest: required });
  await client.countEvents('manifest-update');
  await waitFor(async () => (await client.events('manifest-update')).length === 1, {
    what: 'the first tick',
    timeout: 15000,
  });

  // This build's update host cannot be reached; the command's own answer is the text to expect.
  const direct = await client.invoke('install_update');
  assert.equal(direct.ok, false);

  await client.click('overlay-btn');
  await client.waitForText('overlay-btn', '更新失败，重试', 15000);
  let els = await client.elements('overlay-btn', 'overlay-msg');
  assert.equal(els['overlay-btn'].disabled, false);
  assert.equal(els['overlay-msg'].text, direct.error);
  await client.screenshot('overlay-update-failed');

  // Retrying runs the whole action again.
  await client.driver.executeScript("document.getElementById('overlay-msg').textContent = ''");
  await client.click('overlay-btn');
  await client.waitForText('overlay-msg', direct.error, 15000);
  assert.equal(await client.text('overlay-btn'), '更新失败，重试');
  assert.equal(
    (await client.events('manifest-update')).length,
    1,
    'a manifest came in between; the window was too short',
  );

  // The next manifest puts the notes, the version pair and the button text back.
  await waitFor(async () => (await client.events('manifest-update')).length === 2, {
    what: 'the second tick',
    timeout: 30000,
  });
  els = await client.elements('overlay-btn', 'overlay-msg');
  assert.equal(els['overlay-btn'].text, '立即更新');
  assert.equal(els['overlay-btn'].disabled, false);
  assert.equal(els['overlay-msg'].text, '请更新（当前 0.1.0 → 0.2.0）');
});

test('stylesheet: hidden wins, empty slots keep their height, disabled buttons fade', async (t) => {
  const { platform, client } = await startWithClient(t);
  await client.waitForView('view-login');

  const measured = await client.driver.executeScript(`
    const byId = (id) => document.getElementById(id);
    const login = byId('view-login'), register = byId('view-register');
    const out = {
      shownView: getComputedStyle(login).display,
      hiddenView: getComputedStyle(register).display,
      hiddenBar: getComputedStyle(byId('announcement')).display,
      hiddenOverlay: getComputedStyle(byId('overlay')).display,
      emptySlot: byId('login-error').getBoundingClientRect().height,
      enabled: getComputedStyle(byId('login-btn')).opacity,
    };
    byId('login-btn').disabled = true;
    out.disabled = getComputedStyle(byId('login-btn')).opacity;
    out.disabledCursor = getComputedStyle(byId('login-btn')).cursor;
    byId('login-btn').disabled = false;
    const ver = byId('ver-login').getBoundingClientRect();
    out.verBottomGap = window.innerHeight - ver.bottom;
    out.verCentre = Math.round(ver.left + ver.width / 2);
    return out;`);
  assert.deepEqual(measured, {
    shownView: 'flex',
    hiddenView: 'none',
    hiddenBar: 'none',
    hiddenOverlay: 'none',
    emptySlot: 16,
    enabled: '1',
    disabled: '0.6',
    disabledCursor: 'default',
    verBottomGap: 12,
    verCentre: 210,
  });
});
