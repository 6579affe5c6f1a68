// Checks of the sign-in and registration forms, kept free of the page so they can be tested alone.

// Reads the sign-in fields: the account name trimmed, the password as typed. `error` is null when
// both are present.
export function readSignIn(usernameValue, passwordValue) {
  const username = usernameValue.trim();
  const password = passwordValue;
  const error = username === '' || password === '' ? '请输入账号和密码' : null;
  return { username, password, error };
}

// Reads the registration fields and checks them in order; `error` holds the first failure's
// message, or null. Lengths are UTF-16 code units.
export function readRegistration(usernameValue, passwordValue, confirmationValue) {
  const username = usernameValue.trim();
  const password = passwordValue;
  let error = null;
  if (username.length < 3) error = '用户名至少 3 位';
  else if (password.length < 6) error = '密码至少 6 位';
  else if (confirmationValue !== password) error = '两次密码不一致';
  return { username, password, error };
}
