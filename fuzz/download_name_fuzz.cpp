// The download file-name rule: the input is the name a page suggests. Whatever
// its bytes, the name saved under is one file name: not empty, no "/", no
// leading dot (so neither hidden nor "." or ".."), short enough for the file
// system with room for a number; well-formed UTF-8 stays well-formed; a
// suggestion that is already such a name is kept as it is. The numbered names
// tried when it is taken keep the same rules. Checked here by rules of their
// own, not by the code that makes the names.

#include <string>

#include "core/downloads.hpp"
#include "support.hpp"
#include "utf8_oracle.hpp"

namespace {

namespace core = platform::shell::core;

// The longest name a file system takes, in bytes.
constexpr std::size_t file_name_max = 255;

void check_file_name(const std::string& name, bool text) {
    fuzz::check(!name.empty(), "a download name is never empty");
    fuzz::check(name.find('/') == std::string::npos, "a download name is one name, without \"/\"");
    fuzz::check(name.front() != '.', "a download name never starts with a dot");
    fuzz::check(name.size() <= file_name_max, "a download name fits a file system's limit");
    if (text) fuzz::check(fuzz::scalar_count(name).has_value(), "a well-formed name stays well-formed UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view suggested = fuzz::text(data, size);
    // A page's suggestion reaches the rule as a C string.
    if (suggested.find('\0') != std::string_view::npos) return 0;
    const bool text = fuzz::scalar_count(suggested).has_value();
    const std::string name = core::download_name(suggested);
    check_file_name(name, text);

    const bool plain = !suggested.empty() && suggested.size() <= 100 && suggested.front() != '.' &&
                       suggested.find('/') == std::string_view::npos && text;
    if (plain) fuzz::check(name == suggested, "a short suggestion that is a plain name is kept");

    for (unsigned number : {2u, 10u, 9999u})
        check_file_name(core::numbered_name(name, number), text);
    return 0;
}
