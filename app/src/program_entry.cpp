/*
 * Turns the executable's raw arguments into an optional single-instance claim on the start-up lock
 * descriptor, then hands over to run.
 */
#include "program_entry.hpp"

#include <optional>
#include <utility>

#include "config/build_constants.hpp"
#include "run.hpp"

extern "C" [[gnu::visibility("default")]] void kelmora_desktop_run(int claimed, int start_lock) {
    std::optional<platform::single_instance::Claim> claim;
    if (claimed != 0) claim.emplace(config::identifier, platform::UniqueFd(start_lock));
    run(std::move(claim));
}
