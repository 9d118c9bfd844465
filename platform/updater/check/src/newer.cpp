/*
 * Decides if a published version is an update: strictly newer, or merely different when downgrades
 * are allowed.
 */
#include "platform/updater/newer.hpp"

namespace platform::updater {

bool is_update(const Version& published, const Version& running, Downgrades downgrades) {
    if (downgrades == Downgrades::allowed) return !published.identical(running);
    return published > running;
}

} // namespace platform::updater
