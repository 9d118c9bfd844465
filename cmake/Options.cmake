# Build-time constants. The product build uses the defaults; test builds set
# their own (a local HTTPS dashboard, update server and test key pair).

set(KELMORA_LIVE_ADDRESS "https://app.kelmora.trade" CACHE STRING
  "The dashboard's address, https:// and the host; the policy and the access list name its parsed origin")
set(KELMORA_IDENTIFIER "trade.kelmora.desktop" CACHE STRING
  "Reverse-DNS bundle identifier")
set(KELMORA_VERSION "0.1.1" CACHE STRING "Product version (semantic version)")
set(KELMORA_UPDATE_ENDPOINT "https://updates.kelmora.trade/latest.json" CACHE STRING
  "Update manifest endpoint")
file(READ ${CMAKE_CURRENT_LIST_DIR}/../app/config/update-key.pub.b64 _kelmora_default_pubkey)
string(STRIP "${_kelmora_default_pubkey}" _kelmora_default_pubkey)
set(KELMORA_UPDATE_PUBKEY "${_kelmora_default_pubkey}" CACHE STRING
  "Base64 of the minisign public-key file that signs update packages")
set(KELMORA_EXTRA_CA "" CACHE FILEPATH
  "Test builds only: one PEM certificate authority trusted beside the system store")

option(KELMORA_BUILD_TESTS "Build the test tiers" ON)
option(KELMORA_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(KELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(KELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/EndToEnd.cmake)
