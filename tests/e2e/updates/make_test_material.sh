#!/usr/bin/env bash
# Makes what a build for the update end-to-end tests is configured with, in
# the folder given: the test certificate authority with a server certificate
# for localhost (ca.pem, server.pem, server.key) and an unencrypted minisign
# key pair (update.pub, update.key). Prints the CMake arguments that point
# the build at them and at an update server on localhost:PORT.
#   make_test_material.sh DIR PORT
# Tests only: the product build has the maker's key and the system store.
set -euo pipefail
dir="$1"; port="$2"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
mkdir -p "$dir"; dir="$(cd "$dir" && pwd)"
"$root/tests/support/make_test_ca.sh" "$dir"
if [[ ! -s "$dir/update.key" ]]; then
  rm -f "$dir/update.pub"
  minisign -G -W -p "$dir/update.pub" -s "$dir/update.key" >/dev/null
fi
echo "-DKELMORA_E2E=ON" \
  "-DKELMORA_EXTRA_CA=$dir/ca.pem" \
  "-DKELMORA_UPDATE_ENDPOINT=https://localhost:$port/latest.json" \
  "-DKELMORA_UPDATE_PUBKEY=$(base64 -w0 "$dir/update.pub")" \
  "-DKELMORA_E2E_UPDATE_KEY=$dir/update.key"
