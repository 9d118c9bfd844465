#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for
# localhost, 127.0.0.1 and kelmora.localhost (a subdomain of localhost that
# resolves to loopback, for tests that need a second host), signed by it, in
# the folder given (created).
#   make_test_ca.sh DIR   ->  DIR/ca.pem DIR/ca.key DIR/server.pem DIR/server.key
# Tests only: the product build trusts the system store alone.
set -euo pipefail
dir="$1"; mkdir -p "$dir"; cd "$dir"
# Made before kelmora.localhost was named: make them again.
[[ -s ca.pem && -s server.pem ]] && openssl x509 -in server.pem -noout -ext subjectAltName 2>/dev/null |
  grep -q kelmora.localhost && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Kelmora Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:kelmora.localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile ext.cnf -out server.pem 2>/dev/null
rm -f server.csr ext.cnf ca.srl
