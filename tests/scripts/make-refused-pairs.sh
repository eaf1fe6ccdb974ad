#!/bin/sh
# Makes, in DIR, the certificate pairs that nginx's TLS library (OpenSSL 3 at Debian's default
# security level) refuses, or loads but then makes no handshake with a client at the library's
# defaults, each as NAME.key and NAME.crt, and one it takes, good.key and good.crt.
# DIR/pairs lists the refused ones, "NAME REASON" a line, REASON the library's words for it;
# DIR/taken lists pairs of other key types that clients do use (Ed25519, RSA-PSS), a name a line.
# All name localhost and 127.0.0.1, so that nothing but the library's policy tells them apart.
# Usage: make-refused-pairs.sh DIR
set -eu
cd "$1"
san="subjectAltName=DNS:localhost,IP:127.0.0.1"
printf '%s\n' "$san" > san.ext
# self NAME KEY-OPTIONS...: a self-signed pair
self() {
  name=$1
  shift
  openssl req -x509 "$@" -nodes -keyout "$name.key" -out "$name.crt" -subj "/CN=$name" -days 30 \
    -addext "$san" 2> /dev/null
}
self good -newkey ec -pkeyopt ec_paramgen_curve:P-256
self other -newkey ec -pkeyopt ec_paramgen_curve:P-256
self rsa512 -newkey rsa:512
self rsa1024 -newkey rsa:1024
self p192 -newkey ec -pkeyopt ec_paramgen_curve:prime192v1
# Signed with SHA-1 by an authority (a self-signed one's own signature is not looked at).
self authority -newkey ec -pkeyopt ec_paramgen_curve:P-256
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout sha1.key -subj /CN=sha1 2> /dev/null |
  openssl x509 -req -CA authority.crt -CAkey authority.key -sha1 -days 30 -extfile san.ext -out sha1.crt 2> /dev/null
# A key of another pair.
cp other.key mismatched.key
cp good.crt mismatched.crt
# Loaded, but no client's signature algorithms or curves take them.
openssl dsaparam -out dsa.params 2048 2> /dev/null
self dsa2048 -newkey dsa:dsa.params
self p224 -newkey ec -pkeyopt ec_paramgen_curve:P-224
self secp256k1 -newkey ec -pkeyopt ec_paramgen_curve:secp256k1
self brainpool -newkey ec -pkeyopt ec_paramgen_curve:brainpoolP256r1
self ed448 -newkey ed448
# A good leaf with 1 300 authorities after it (774 KB, as a long chain copied whole): beyond what
# a client takes and what each handshake should send.
cp good.key longchain.key
cp good.crt longchain.crt
i=0
while [ "$i" -lt 1300 ]; do cat authority.crt; i=$((i + 1)); done >> longchain.crt
self ed25519 -newkey ed25519
self rsapss -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048
cat > pairs <<'PAIRS'
rsa512 ee key too small
rsa1024 ee key too small
p192 ee key too small
sha1 ca md too weak
mismatched key values mismatch
dsa2048 TLS handshake: no shared cipher
p224 TLS handshake: no shared cipher
secp256k1 TLS handshake: no shared cipher
brainpool TLS handshake: no shared cipher
ed448 TLS handshake: no suitable signature algorithm
longchain certificate chain: 9 certificates after the server's, at most 8
PAIRS
printf '%s\n' ed25519 rsapss > taken
