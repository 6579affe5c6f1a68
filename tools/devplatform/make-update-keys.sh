#!/usr/bin/env bash
# Test keys for the development update host, made fresh and never committed.
#   make-update-keys.sh keys DIR         a test CA and a server certificate for 127.0.0.1
#                                        (ca.pem, server.pem, server.key) and a minisign key pair
#                                        without password (minisign.pub, minisign.key); pubkey.b64
#                                        holds the client's `pubkey` setting. Existing keys stay.
#   make-update-keys.sh sign DIR FILE    signs FILE (FILE.minisig) and prints the manifest's
#                                        `signature` value (base64 of the signature file).
#   make-update-keys.sh publish DIR ROOT FILE VERSION
#                                        copies FILE into the host's folder ROOT, signs it and
#                                        writes ROOT/latest.json offering VERSION for linux-x86_64.
set -euo pipefail

command=${1:-}
dir=${2:-}
[[ -n "$command" && -n "$dir" ]] || { echo "usage: $0 keys|sign|publish DIR ..." >&2; exit 2; }

case "$command" in
  keys)
    mkdir -p "$dir"
    chmod 700 "$dir"
    cd "$dir"
    if [[ ! -s ca.pem || ! -s server.pem || ! -s server.key ]]; then
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Orvane development CA" 2>/dev/null
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
      printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
        "keyUsage=digitalSignature" "extendedKeyUsage=serverAuth" > server.ext
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out server.pem -days 3650 -extfile server.ext 2>/dev/null
      rm -f server.csr server.ext ca.srl
    fi
    if [[ ! -s minisign.pub || ! -s minisign.key ]]; then
      rm -f minisign.pub minisign.key
      minisign -G -W -p minisign.pub -s minisign.key </dev/null >/dev/null
    fi
    base64 -w0 minisign.pub > pubkey.b64
    ;;
  sign)
    file=${3:?usage: $0 sign DIR FILE}
    minisign -S -s "$dir/minisign.key" -m "$file" -x "$file.minisig" </dev/null >/dev/null
    base64 -w0 "$file.minisig"
    echo
    ;;
  publish)
    root=${3:?usage: $0 publish DIR ROOT FILE VERSION}
    file=${4:?usage: $0 publish DIR ROOT FILE VERSION}
    version=${5:?usage: $0 publish DIR ROOT FILE VERSION}
    name=$(basename "$file")-$version
    mkdir -p "$root"
    cp "$file" "$root/$name"
    signature=$("$0" sign "$dir" "$root/$name")
    rm -f "$root/$name.minisig"
    printf '{"version":"%s","pub_date":"%s","platforms":{"linux-x86_64":{"url":"{{origin}}/download/%s","signature":"%s"}}}\n' \
      "$version" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$name" "$signature" > "$root/latest.json"
    ;;
  *)
    echo "usage: $0 keys|sign|publish DIR ..." >&2
    exit 2
    ;;
esac
