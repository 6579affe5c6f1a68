#!/usr/bin/env bash
# Test keys for the development update host, made fresh and never committed.
#   make-update-keys.sh keys DIR         a test CA and a server certificate for 127.0.0.1
#                                        (ca.pem, server.pem, server.key) and a minisign key pair
#                                        without password (minisign.pub, minisign.key); pubkey.b64
#                                        holds the client's `pubkey` setting. Existing keys stay.
#   make-update-keys.sh sign DIR FILE [COMMENT]
#                                        signs FILE (FILE.minisig), with COMMENT as the trusted
#                                        comment when given, and prints the manifest's `signature`
#                                        value (base64 of the signature file).
#   make-update-keys.sh publish DIR ROOT FILE VERSION [KEY]
#                                        copies FILE into the host's folder ROOT, signs it for
#                                        VERSION and KEY (the trusted comment
#                                        "orvane-update<TAB>version:VERSION<TAB>key:KEY") and
#                                        writes ROOT/latest.json offering VERSION under the target
#                                        key KEY; by default the key follows the file: an ELF
#                                        executable linux-x86_64, a Windows executable (an NSIS
#                                        setup) windows-x86_64-nsis, an MSI windows-x86_64-msi, a
#                                        zip windows-x86_64. Packages published for the same
#                                        VERSION under other keys stay offered beside it.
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
    file=${3:?usage: $0 sign DIR FILE [COMMENT]}
    comment=()
    [[ $# -lt 4 ]] || comment=(-t "$4")
    minisign -S -s "$dir/minisign.key" -m "$file" -x "$file.minisig" "${comment[@]}" \
      </dev/null >/dev/null
    base64 -w0 "$file.minisig"
    echo
    ;;
  publish)
    root=${3:?usage: $0 publish DIR ROOT FILE VERSION [KEY]}
    file=${4:?usage: $0 publish DIR ROOT FILE VERSION [KEY]}
    version=${5:?usage: $0 publish DIR ROOT FILE VERSION [KEY]}
    key=${6:-}
    if [[ -z "$key" ]]; then
      case "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" in
        7f454c46*) key=linux-x86_64 ;;
        4d5a*) key=windows-x86_64-nsis ;;
        d0cf11e0a1b11ae1) key=windows-x86_64-msi ;;
        504b0304* | 504b0506* | 504b0708*) key=windows-x86_64 ;;
        *) echo "$0: $file is not a package this script knows; give its KEY" >&2; exit 2 ;;
      esac
    fi
    [[ "$key" =~ ^[a-z0-9_-]+$ ]] || { echo "$0: bad target key: $key" >&2; exit 2; }
    name=$(basename "$file")-$version
    mkdir -p "$root/entries"
    # One manifest offers one version: entries of an earlier version are dropped.
    if [[ "$(cat "$root/entries/version" 2>/dev/null)" != "$version" ]]; then
      rm -f "$root"/entries/*.json
      printf '%s\n' "$version" > "$root/entries/version"
    fi
    cp "$file" "$root/$name"
    # The signature names what it was made for, so that the (unsigned) manifest cannot offer it
    # as another version or for another kind of client.
    bound=$(printf 'orvane-update\tversion:%s\tkey:%s' "$version" "$key")
    signature=$("$0" sign "$dir" "$root/$name" "$bound")
    rm -f "$root/$name.minisig"
    printf '"%s":{"url":"{{origin}}/download/%s","signature":"%s"}' \
      "$key" "$name" "$signature" > "$root/entries/$key.json"
    platforms=$(cat "$root"/entries/*.json | paste -sd, -)
    printf '{"version":"%s","pub_date":"%s","platforms":{%s}}\n' \
      "$version" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$platforms" > "$root/latest.json"
    ;;
  *)
    echo "usage: $0 keys|sign|publish DIR ..." >&2
    exit 2
    ;;
esac
