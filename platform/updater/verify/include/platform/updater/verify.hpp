#pragma once
// Checks a downloaded update against the update public key before anything
// is written: after the download and again right before the install.
// Runs on the updater thread; no shared state, so any thread may call it.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/semver.hpp"
#include "platform/updater/error.hpp"

namespace platform::updater {

// Succeeds when `signature_b64` (Base64 of a minisign signature file) is a
// good signature of `package` by the key in `pubkey_b64` (Base64 of a
// minisign public-key file), its trusted comment is signed too, and the
// trusted comment's "version:" field names exactly `version` (leading "v"s
// aside). Without that field the check fails only when
// `require_signed_version` is set. Every failure is Stage::signature.
UpdateResult<void> verify_signature(std::span<const std::uint8_t> package, std::string_view pubkey_b64,
                                    std::string_view signature_b64, const Version& version,
                                    bool require_signed_version);

} // namespace platform::updater
