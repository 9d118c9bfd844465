// The administrator's install helper, which pkexec starts from the installed
// bundle when only the administrator may replace it:
//   kelmora-update-helper BUNDLE PACKAGE SIGNATURE VERSION
// It trusts only what is built into it: the update key, the installed
// version and the version rule of the program's own configuration.
#include <cstdio>

#include "config/record.hpp"
#include "platform/updater/administrator_install.hpp"
#include "platform/updater/settings.hpp"

int main(int argc, char** argv) {
    namespace pu = platform::updater;
    const auto record = config::record();
    const auto package = config::package_info();
    const auto entry = record.plugins.find("updater");
    if (!package || entry == record.plugins.end()) {
        std::fprintf(stderr, "the program's own configuration is broken\n");
        return 1;
    }
    auto settings = pu::Settings::from_json(entry->second);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().describe().c_str());
        return 1;
    }
    const pu::Trust trust{
        .pubkey = settings->pubkey,
        .running = package->version,
        .require_signed_version = settings->require_signed_version,
        .downgrades = settings->downgrades,
    };
    return pu::administrator_main(argc, argv, trust);
}
