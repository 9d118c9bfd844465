#pragma once
// Update endpoints: placeholders filled in for the running program.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/semver.hpp"
#include "platform/updater/target.hpp"

namespace platform::updater {

// `text` with control bytes, DEL, "+" and every byte of a non-ASCII character
// written as "%" and two upper-case hexadecimal digits; the rest unchanged.
std::string percent_encode_version(std::string_view text);

// The endpoint with its placeholders replaced, every occurrence, in this
// order: the encoded forms "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D",
// "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D", then the plain forms
// "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}".
std::string fill_endpoint(std::string_view endpoint, const Version& current, const Target& target);

} // namespace platform::updater
