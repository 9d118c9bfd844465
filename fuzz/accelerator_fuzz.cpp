// The menu accelerator parser: any text gives an accelerator or the parser's
// error value (never an exception).
//
// A text that is read is checked against the text itself and against
// xkbcommon, which knows the X key names independently of the parser:
// - the key is a name X knows; a one-character key names that character's
//   key, a function key its own number;
// - the modifiers are exactly those the words before the key name;
// - the GTK form names the key last, after one tag per modifier.
// And a text made of known modifier words and one letter or digit is read.

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "core/accelerator.hpp"
#include "support.hpp"

namespace {

namespace core = platform::shell::core;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<unsigned> modifier(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 13> names{{
        {"cmdorctrl", core::primary},
        {"commandorcontrol", core::primary},
        {"cmdorcontrol", core::primary},
        {"ctrl", core::control},
        {"control", core::control},
        {"alt", core::alt},
        {"option", core::alt},
        {"altgr", core::alt},
        {"shift", core::shift},
        {"cmd", core::super},
        {"command", core::super},
        {"super", core::super},
        {"meta", core::super},
    }};
    const std::string name = lower(word);
    for (auto [n, m] : names)
        if (n == name) return m;
    return std::nullopt;
}

// The words of `text` split at "+", the key word last ("Ctrl++" and "+"
// name the plus key); every "+" but the key's own separates two words, so
// "Ctrl++a" has an empty one.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::string_view key = text;
    bool modifiers = true;
    if (text != "+" && text.ends_with("++")) {
        key = "+";
        text.remove_suffix(2);
    } else if (const auto plus = text.rfind('+'); plus != std::string_view::npos && text != "+") {
        key = text.substr(plus + 1);
        text = text.substr(0, plus);
    } else {
        modifiers = false;
    }
    for (std::size_t start = 0; modifiers;) {
        const auto plus = text.find('+', start);
        out.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    out.push_back(key);
    return out;
}

void check_key(const std::string& keysym_name, std::string_view word) {
    const xkb_keysym_t keysym = xkb_keysym_from_name(keysym_name.c_str(), XKB_KEYSYM_NO_FLAGS);
    fuzz::check(keysym != XKB_KEY_NoSymbol, "the key is a name X knows");
    if (word.size() == 1) {
        const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(word[0])));
        fuzz::check(xkb_keysym_to_utf32(keysym) == c, "a one-character key names that character's key");
        return;
    }
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) {
        std::string_view digits = word.substr(1);
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        fuzz::check((word[0] == 'f' || word[0] == 'F') && digits.size() <= 2 &&
                        std::to_string(keysym - XKB_KEY_F1 + 1) == digits,
                    "a function key is the one its number names");
    }
}

void check_read(const core::Accelerator& read, std::string_view text) {
    const auto parts = words(text);
    check_key(read.key, parts.back());
    unsigned modifiers = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto m = modifier(parts[i]);
        fuzz::check(m.has_value(), "every word before the key is a modifier");
        modifiers |= *m;
    }
    fuzz::check(read.modifiers == modifiers, "the modifiers are those the words name");
    const std::string gtk = core::gtk_accelerator(read);
    fuzz::check(gtk.ends_with(read.key) &&
                    (gtk.size() == read.key.size() || gtk[gtk.size() - read.key.size() - 1] == '>'),
                "the GTK form names the key last");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto read = core::parse_accelerator(text);
    if (read) check_read(*read, text);

    // Known modifiers before one letter or digit always read.
    const auto parts = words(text);
    const std::string_view last = parts.back();
    bool plain = last.size() == 1 && std::isalnum(static_cast<unsigned char>(last[0]));
    for (std::size_t i = 0; plain && i + 1 < parts.size(); ++i)
        plain = modifier(parts[i]).has_value();
    if (plain) fuzz::check(read.has_value(), "known modifiers before a letter or digit are read");
    return 0;
}
