// A login through the bridge against the development platform: it survives a restart, and a
// revoked token is noticed by the heartbeat and reported to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeUserDirs, startClient, waitFor } from './harness.js';
import { startPlatform } from './platform.js';

test('a bridge login survives a restart; revoking it expires the session', async (t) => {
  const platform = await startPlatform();
  t.after(() => platform.stop());
  const dirs = makeUserDirs();
  t.after(() => dirs.cleanup());

  let client = await startClient(dirs, platform.apiBase);
  const login = await client.invoke('login', { username: platform.demo.username, password: platform.demo.password });
  assert.equal(login.ok, true, login.error);
  assert.equal(login.value.username, platform.demo.username);
  assert.ok(fs.existsSync(dirs.sessionFile));
  await client.stop();

  client = await startClient(dirs, platform.apiBase);
  t.after(() => client.stop());
  await client.waitForView('view-home');
  const state = await client.invoke('get_state');
  assert.equal(state.value.logged_in, true);
  assert.equal(state.value.username, platform.demo.username);

  await client.countEvents('session-expired');
  await platform.revokeAll();
  // The first heartbeat goes out 5 s after start.
  const events = await waitFor(
    async () => {
      const seen = await client.events('session-expired');
      return seen.length > 0 && seen;
    },
    { what: 'session-expired', timeout: 15000 },
  );
  assert.deepEqual(events, [null]);
  assert.equal((await client.invoke('get_state')).value.logged_in, false);
  assert.equal(fs.existsSync(dirs.sessionFile), false);
});
