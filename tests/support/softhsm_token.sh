# Sourced by the signing tests: make_token DIR ROOT_PEM ROOT_KEY makes a SoftHSM2 token of its own
# in DIR (SOFTHSM2_CONF is exported for it) with a code-signing key made on the token, which never
# leaves it, and the key's certificate issued by the given root, on the token and in DIR/signer.pem.
# The PIN is in DIR/pin. Sets token_module, token_key and token_cert (the pkcs11: URIs).
token_module=/usr/lib/softhsm/libsofthsm2.so
token_key='pkcs11:token=orvane-test;object=signer;type=private'
token_cert='pkcs11:token=orvane-test;object=signer;type=cert'

make_token() {
  local dir=$1 root_pem=$2 root_key=$3 pin
  mkdir -p "$dir/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$dir" >"$dir/softhsm2.conf"
  export SOFTHSM2_CONF=$dir/softhsm2.conf
  openssl rand -hex 8 >"$dir/pin"
  pin=$(cat "$dir/pin")
  softhsm2-util --init-token --free --label orvane-test --so-pin "$(openssl rand -hex 8)" \
    --pin "$pin" &&
    pkcs11-tool --module "$token_module" --token-label orvane-test --login --pin "$pin" \
      --keypairgen --key-type EC:prime256v1 --id 01 --label signer &&
    OPENSSL_CONF=/dev/null openssl req -new -engine pkcs11 -keyform engine \
      -key "$token_key;pin-value=$pin" -subj '/CN=Orvane token signer' -out "$dir/signer.csr" &&
    printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
      extendedKeyUsage=codeSigning >"$dir/signer.ext" &&
    openssl x509 -req -in "$dir/signer.csr" -CA "$root_pem" -CAkey "$root_key" -set_serial 2 \
      -days 1 -extfile "$dir/signer.ext" -out "$dir/signer.pem" &&
    openssl x509 -in "$dir/signer.pem" -outform der -out "$dir/signer.der" &&
    pkcs11-tool --module "$token_module" --token-label orvane-test --login --pin "$pin" \
      --write-object "$dir/signer.der" --type cert --id 01 --label signer
}
