#!/usr/bin/env bash
# Authenticode signing with a key that lives on a hardware token: packaging/sign.cmake signs a small
# Windows program through SoftHSM2 holding a key made on it for this run, and the signature holds
# against the run's own root and no other. A wrong PIN fails the step and leaves no program behind.
# Usage: sign_token_test.sh <packaging/sign.cmake>
set -euo pipefail
sign_cmake=$(realpath "$1")
source "$(dirname "$(realpath "$0")")/../support/softhsm_token.sh"
for tool in softhsm2-util pkcs11-tool osslsigncode openssl x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[[ -f /usr/lib/softhsm/libsofthsm2.so && -f /usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so ]] ||
  { echo "SKIP: softhsm2 or libengine-pkcs11-openssl is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-token.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Each step joined to the next: a failing one ends the setup, which set -e would not do here.
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj '/CN=Orvane test root' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign -keyout root.key -out root.pem &&
    make_token "$work/token" root.pem root.key &&
    # Another root, which must not vouch for the signature.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
      -subj '/CN=Another root' -keyout other.key -out other.pem &&
    echo 'int main(void) { return 0; }' >program.c &&
    x86_64-w64-mingw32-gcc-posix -o program.exe program.c
} >setup.log 2>&1 || { cat setup.log >&2; fail "the token could not be set up"; }

# sign IN OUT CERT PIN_FILE: packaging/sign.cmake as windows.cmake runs it.
sign() {
  cmake -DIN="$1" -DOUT="$2" -DOSSLSIGNCODE="$(command -v osslsigncode)" \
    -DPKCS11_MODULE="$token_module" -DKEY="$token_key" -DCERT="$3" -DPASSWORD_FILE="$4" \
    -DNAME=Orvane -P "$sign_cmake" >sign.log 2>&1
}
verify() { osslsigncode verify -CAfile "$2" -in "$1" >verify.log 2>&1; }

# The certificate on the token, in place; then from a file, into another name.
for cert in "$token_cert" "$work/token/signer.pem"; do
  cp program.exe in.exe
  if [[ $cert == pkcs11:* ]]; then out=in.exe; else out=out.exe; fi
  sign in.exe "$out" "$cert" token/pin || { cat sign.log >&2; fail "$cert: not signed"; }
  verify "$out" root.pem || { cat verify.log >&2; fail "$cert: the signature does not hold"; }
  verify "$out" other.pem && fail "$cert: another root vouches for the signature"
  if [[ $out != in.exe && -e in.exe ]]; then fail "$cert: the unsigned program is left"; fi
  [[ -e $out.signing ]] && fail "$cert: the temporary file is left"
  rm -f in.exe out.exe
done

# A wrong PIN: the step fails, saying so, and nothing unsigned or half-signed is left.
openssl rand -hex 8 >wrong-pin
cp program.exe in.exe
sign in.exe out.exe "$work/token/signer.pem" wrong-pin && fail "signed with a wrong PIN"
grep -q 'Could not sign' sign.log || { cat sign.log >&2; fail "the failure is not reported"; }
grep -qF "$(cat wrong-pin)" sign.log && fail "the PIN is in the log"
for file in in.exe out.exe out.exe.signing; do
  if [[ -e $file ]]; then fail "$file is left after a failed signature"; fi
done
echo "PASS"
