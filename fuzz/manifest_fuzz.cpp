// The update manifest reader: any answer is read or refused with an error
// value, on the fuzzer's stack, however deep it nests; a manifest that is
// read names package URLs in their serialised form.

#include <array>
#include <string>

#include "platform/updater/manifest.hpp"
#include "platform/url.hpp"
#include "support.hpp"

namespace {

void check_entry(const platform::updater::PlatformEntry& entry) {
    auto url = platform::url::Url::parse(entry.url);
    fuzz::check(url.has_value() && url->href() == entry.url, "a package URL is kept as the URL Standard writes it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = platform::updater::parse_document(fuzz::text(data, size));
    if (!document) return 0;
    auto manifest = platform::updater::read_manifest(std::move(*document));
    if (!manifest) return 0;
    if (manifest->platforms)
        for (const auto& [key, entry] : *manifest->platforms)
            check_entry(entry);
    if (manifest->everywhere) check_entry(*manifest->everywhere);
    static const std::array<std::string, 2> keys{"linux-x86_64", "darwin-aarch64"};
    (void)platform::updater::choose_entry(*manifest, keys);
    return 0;
}
