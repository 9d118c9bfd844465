// The asset path lookup, on the offline page's own table: any request path
// is answered, and only ever with one of the table's files; a path that is
// not exactly a table entry finds nothing. An optional second line is the
// configured content-security policy.

#include <algorithm>
#include <string>
#include <vector>

#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "platform/assets/table.hpp"
#include "support.hpp"

namespace {

namespace assets = platform::assets;

const std::vector<std::string>& contents(const assets::AssetTable& table) {
    static const std::vector<std::string> all = [&] {
        std::vector<std::string> out;
        for (const auto& file : table.files)
            out.push_back(assets::get(table, file.path).value());
        return out;
    }();
    return all;
}

bool in_table(const assets::AssetTable& table, std::string_view path) {
    return std::ranges::any_of(table.files, [&](const auto& file) { return file.path == path; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const assets::AssetTable table = offline::asset_table();
    const auto lines = fuzz::fields(fuzz::text(data, size), '\n', 2);
    const std::string_view policy = lines.size() > 1 ? lines[1] : "default-src 'self'";

    fuzz::check(assets::get(table, lines[0]).has_value() == in_table(table, lines[0]),
                "a lookup finds exactly the table's paths");
    (void)assets::hashes(table, lines[0]);

    const auto response = assets::serve(table, lines[0], policy);
    if (response.status == 200)
        fuzz::check(std::ranges::find(contents(table), response.body) != contents(table).end(),
                    "an answer is one of the table's files");
    (void)assets::serve_uri(table, lines[0], policy);
    return 0;
}
