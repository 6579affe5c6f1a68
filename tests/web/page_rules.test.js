// The page's pure rules: version ordering and the checks of its two forms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersions } from '../../web/versions.js';
import { readSignIn, readRegistration } from '../../web/forms.js';

test('compareVersions orders dotted versions by number', () => {
  const cases = [
    ['1.2', '1.2.0', 0],
    ['1.2.0', '1.2', 0],
    ['1.10', '1.9', 1],
    ['1.9', '1.10', -1],
    ['2', '1.99.99', 1],
    ['1.2.3-beta', '1.2.3', 0],
    ['v1.0.0', '0.0.0', 0],
    ['v2', '1', -1],
    ['0.1.0', '0.1.0', 0],
    ['0.1.0', '0.2.0', -1],
    ['0.1.0', '0.2', -1],
    ['0.2.0', '0.1.9', 1],
    ['', '0', 0],
    ['', '0.0.1', -1],
    [' 1.+2', '1.2', 0],
    ['1.-1', '1.0', -1],
    ['1..2', '1.0.2', 0],
    ['1.2x7', '1.2', 0],
    ['010.0', '10', 0],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(compareVersions(a, b), want, `compareVersions(${JSON.stringify(a)}, ${JSON.stringify(b)})`);
  }
});

test('sign-in trims the account name with every Unicode blank and keeps the password as typed', () => {
  assert.deepEqual(readSignIn('\u3000 demo\t\n', ' pw '), { username: 'demo', password: ' pw ', error: null });
  for (const [name, password] of [
    ['', 'x'],
    [' \u3000\u00a0', 'x'],
    ['demo', ''],
  ]) {
    assert.equal(readSignIn(name, password).error, '请输入账号和密码', JSON.stringify([name, password]));
  }
});

test('registration checks name, then password, then confirmation, counting UTF-16 units', () => {
  const cases = [
    [' ab ', '123456', '123456', '用户名至少 3 位'],
    ['ab', '123', '124', '用户名至少 3 位'],
    ['abc', '12345', '12345', '密码至少 6 位'],
    ['abc', '  12  ', '  12  ', null],
    ['abc', '123456', '123457', '两次密码不一致'],
    ['abc', '123456', '123456 ', '两次密码不一致'],
    ['\u{1F600}', '123456', '123456', '用户名至少 3 位'], // two code units
    ['\u{1F600}a', '123456', '123456', null], // three code units
    ['张三', '123456', '123456', '用户名至少 3 位'],
  ];
  for (const [name, password, confirmation, want] of cases) {
    assert.equal(
      readRegistration(name, password, confirmation).error,
      want,
      JSON.stringify([name, password, confirmation]),
    );
  }
  assert.deepEqual(readRegistration('  abc  ', ' 123456', ' 123456'), {
    username: 'abc',
    password: ' 123456',
    error: null,
  });
});
