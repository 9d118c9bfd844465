# The end-to-end build: with KELMORA_E2E on, the build-time constants point at
# servers the e2e tests run on loopback, and the test materials (a throw-away
# certificate authority with a server certificate, a minisign key pair) are
# made in the build folder at configure time. The secret key stays there, for
# the update tests to sign with; nothing here is ever committed.
#
# Fixed ports, below the ephemeral range so no other test's socket takes them;
# the e2e tests share them (and the single-instance socket), so CTest runs
# them one at a time (RESOURCE_LOCK in kelmora_test).

option(KELMORA_E2E "Configure for the end-to-end tier: test constants and materials, e2e tests registered" OFF)
set(KELMORA_E2E_LIVE_PORT 24443 CACHE STRING "End-to-end build: port of the local HTTPS dashboard")
set(KELMORA_E2E_UPDATE_PORT 24444 CACHE STRING "End-to-end build: port of the local update server")
set(KELMORA_TEST_TIERS "unit;web;e2e" CACHE STRING
  "Test tiers whose executables are built and registered; the others are left out of the build")

if(NOT KELMORA_E2E)
  return()
endif()

set(KELMORA_E2E_MATERIALS "${CMAKE_BINARY_DIR}/e2e-materials" CACHE INTERNAL "")
set(_tls "${KELMORA_E2E_MATERIALS}/tls")
file(MAKE_DIRECTORY "${_tls}")

# The certificates last 30 days; a build folder kept longer makes new ones.
if(EXISTS "${_tls}/server.pem")
  execute_process(COMMAND openssl x509 -checkend 604800 -noout -in "${_tls}/server.pem"
                  RESULT_VARIABLE _fresh OUTPUT_QUIET ERROR_QUIET)
  if(NOT _fresh EQUAL 0)
    file(REMOVE "${_tls}/ca.pem" "${_tls}/ca.key" "${_tls}/server.pem" "${_tls}/server.key")
  endif()
endif()
execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/tests/support/make_test_ca.sh" "${_tls}"
                RESULT_VARIABLE _made)
if(NOT _made EQUAL 0)
  message(FATAL_ERROR "the end-to-end test certificates could not be made")
endif()

set(_keys "${KELMORA_E2E_MATERIALS}/minisign")
if(NOT EXISTS "${_keys}/update.key" OR NOT EXISTS "${_keys}/update.pub")
  file(MAKE_DIRECTORY "${_keys}")
  file(REMOVE "${_keys}/update.key" "${_keys}/update.pub")
  execute_process(COMMAND minisign -G -W -p "${_keys}/update.pub" -s "${_keys}/update.key"
                  RESULT_VARIABLE _made OUTPUT_QUIET ERROR_QUIET)
  if(NOT _made EQUAL 0)
    message(FATAL_ERROR "the end-to-end update key pair could not be made (minisign -G)")
  endif()
endif()
# Base64 of the whole public-key file, as the product's constant holds it.
execute_process(COMMAND base64 -w0 "${_keys}/update.pub" OUTPUT_VARIABLE _pub_b64 RESULT_VARIABLE _made)
if(NOT _made EQUAL 0)
  message(FATAL_ERROR "base64 failed on the end-to-end public key")
endif()

set(KELMORA_LIVE_ADDRESS "https://localhost:${KELMORA_E2E_LIVE_PORT}" CACHE STRING "" FORCE)
set(KELMORA_IDENTIFIER "trade.kelmora.desktop.e2e" CACHE STRING "" FORCE)
set(KELMORA_UPDATE_ENDPOINT "https://localhost:${KELMORA_E2E_UPDATE_PORT}/latest.json" CACHE STRING "" FORCE)
set(KELMORA_UPDATE_PUBKEY "${_pub_b64}" CACHE STRING "" FORCE)
set(KELMORA_EXTRA_CA "${_tls}/ca.pem" CACHE FILEPATH "" FORCE)
