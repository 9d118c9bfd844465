// The notification decision file: the input is the file's contents, read
// through the store the centre uses, from a private folder. Whatever the
// bytes, the decision read is undecided or one the store writes (denied or
// authorised), so the page and the centre cannot tell it apart: any other
// value is a damaged file and means "ask again". A file holding one such
// number, with white space around it at most, is that decision; anything
// else is undecided. A decision written is read back.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "decision_store.hpp"
#include "platform/notifications/desktop.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace n = platform::notifications;

constexpr std::array decisions{n::status::denied, n::status::authorized};
constexpr std::array known{n::status::not_determined, n::status::denied, n::status::authorized};

struct Folder {
    fs::path path;
    Folder() {
        std::string name = (fuzz::scratch_folder() / "kelmora-decision-fuzz-XXXXXX").string();
        fuzz::check(::mkdtemp(name.data()) != nullptr, "a private folder can be made");
        path = name;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const Folder f;
    return f.path;
}

// The decision the text names by the file's own rule: one number the store
// writes, in plain decimal digits, with blanks or line ends around it.
std::optional<n::AuthorizationStatus> expected(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    if (text.size() != 1) return std::nullopt;
    for (auto status : decisions)
        if (text[0] == static_cast<char>('0' + status)) return status;
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    {
        std::ofstream file(folder() / n::decision_file_name, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const n::DecisionStore store(folder());
    const auto read = store.read();
    fuzz::check(std::ranges::find(known, read) != known.end(), "a decision read is one the program knows");
    fuzz::check(read == expected(text).value_or(n::status::not_determined),
                "a file holding one number the store writes is that decision, anything else undecided");

    const auto parsed = n::parse_status(text);
    if (parsed)
        fuzz::check(std::ranges::find(decisions, *parsed) != decisions.end(), "a status read is one the store writes");

    // Once a run: each write waits for the disk.
    static const bool round_trips = [] {
        for (auto written : decisions) {
            n::DecisionStore writer(folder());
            fuzz::check(writer.write(written).has_value() && n::DecisionStore(folder()).read() == written,
                        "a decision written is read back");
        }
        return true;
    }();
    (void)round_trips;
    return 0;
}
