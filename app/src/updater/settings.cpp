/*
 * Fails when the record lacks an updater entry or its settings do not parse, giving the parser's
 * message. Settings that do parse are discarded.
 */
#include "updater/settings.hpp"

#include "platform/updater/settings.hpp"

namespace updater {

platform::Status settings_usable(const platform::ConfigRecord& record) {
    const auto entry = record.plugins.find("updater");
    if (entry == record.plugins.end()) return platform::fail("the updater has no settings");
    if (auto read = platform::updater::Settings::from_json(entry->second); !read)
        return platform::fail("the updater settings are refused: " + read.error().message);
    return {};
}

} // namespace updater
