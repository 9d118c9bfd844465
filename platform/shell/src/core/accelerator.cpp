/*
 * Turns the shell's accelerator text into modifier bits plus an X keysym name, and writes an
 * Accelerator out in GTK's angle-bracket form. parse_accelerator takes the last '+'-separated word
 * as the key and maps it through key_name. It then folds each earlier word through modifier into a
 * bit set. gtk_accelerator writes the set bits in a fixed order ahead of the key. Both helpers
 * lowercase what they match, so case never matters.
 */
#include "core/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace platform::shell::core {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values,
    // which bytes above 127 would be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Gives the bit for a modifier word, or nullopt when the word is not a modifier. Several spellings
// share one bit, so "Alt", "Option" and "AltGr" are all indistinguishable after parsing.
std::optional<unsigned> modifier(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 13> names{{
        {"cmdorctrl", primary},
        {"commandorcontrol", primary},
        {"cmdorcontrol", primary},
        {"ctrl", control},
        {"control", control},
        {"alt", alt},
        {"option", alt},
        {"altgr", alt},
        {"shift", shift},
        {"cmd", super},
        {"command", super},
        {"super", super},
        {"meta", super},
    }};
    const std::string name = lower(word);
    for (auto [n, m] : names)
        if (n == name) return m;
    return std::nullopt;
}

// Punctuation keys by the character written, named keys by their word.
std::optional<std::string> key_name(std::string_view word) {
    // A single character is a letter or digit, lowercased ("H" gives "h"), or one of the listed
    // punctuation keys. Any other single character is no key.
    if (word.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(word[0]);
        if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        static constexpr std::array<std::pair<char, std::string_view>, 21> punctuation{{
            {'[', "bracketleft"}, {']', "bracketright"}, {'{', "braceleft"},   {'}', "braceright"}, {'-', "minus"},
            {'=', "equal"},       {'+', "plus"},         {',', "comma"},       {'.', "period"},     {'/', "slash"},
            {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"}, {'`', "grave"},      {'~', "asciitilde"},
            {'!', "exclam"},      {'@', "at"},           {'#', "numbersign"},  {'$', "dollar"},     {'%', "percent"},
            {'*', "asterisk"},
        }};
        for (auto [ch, name] : punctuation)
            if (ch == static_cast<char>(c)) return std::string(name);
        return std::nullopt;
    }
    const std::string name = lower(word);
    // Words like "f5" are function keys. "F5" and "f05" both give "F5". "f25" and "f1x" give
    // nullopt: the first is out of range, and in the second from_chars stops before the end. A
    // bare "f" never gets here, because it took the one-character branch.
    if (name.size() >= 2 && name[0] == 'f' && name[1] >= '0' && name[1] <= '9') {
        // Any run of digits may be written; one too long for a number is no key either.
        unsigned n = 0;
        const char* end = name.data() + name.size();
        const auto [stop, error] = std::from_chars(name.data() + 1, end, n);
        if (error == std::errc() && stop == end && n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> named{{
        {"plus", "plus"},        {"space", "space"},       {"tab", "Tab"},
        {"enter", "Return"},     {"return", "Return"},     {"backspace", "BackSpace"},
        {"delete", "Delete"},    {"insert", "Insert"},     {"home", "Home"},
        {"end", "End"},          {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},
        {"escape", "Escape"},    {"esc", "Escape"},        {"up", "Up"},
        {"down", "Down"},        {"left", "Left"},         {"right", "Right"},
        {"arrowup", "Up"},       {"arrowdown", "Down"},    {"arrowleft", "Left"},
        {"arrowright", "Right"}, {"printscreen", "Print"}, {"capslock", "Caps_Lock"},
    }};
    for (auto [n, keysym] : named)
        if (n == name) return std::string(keysym);
    return std::nullopt;
}

} // namespace

// Worked trace: "CmdOrCtrl+Shift+H" splits at the last '+' into key "H", which becomes "h", and
// modifiers "CmdOrCtrl+Shift", which become primary|shift. Repeating a modifier just ORs the same
// bit again.
Result<Accelerator> parse_accelerator(std::string_view text) {
    const auto error = [&](std::string why) { return fail("accelerator \"" + std::string(text) + "\" " + why); };
    if (text.empty()) return fail("the accelerator is empty");
    // The key comes last; "Ctrl++" and "+" name the plus key itself.
    std::string_view modifiers, key_word;
    if (text == "+") {
        key_word = text;
    } else if (text.ends_with("++")) {
        key_word = "+";
        modifiers = text.substr(0, text.size() - 2);
    } else if (const auto plus = text.rfind('+'); plus != std::string_view::npos) {
        key_word = text.substr(plus + 1);
        modifiers = text.substr(0, plus);
    } else {
        key_word = text;
    }
    // "Ctrl+" leaves an empty key word, and "Ctrl+Shift" ends in a modifier name; both are
    // reported as having no key.
    if (key_word.empty() || modifier(key_word)) return error("has no key");
    auto key = key_name(key_word);
    if (!key) return error("has an unknown key \"" + std::string(key_word) + "\"");

    Accelerator out{0, *key};
    // Text longer than the key word with no modifiers means a leading '+', as in "+H".
    if (modifiers.empty() && text.size() > key_word.size()) return error("has an empty part");
    while (!modifiers.empty()) {
        // Walks the modifier words left to right. A word that names a key rather than a modifier,
        // as in "Ctrl+A+B", means two keys.
        const auto plus = modifiers.find('+');
        const std::string_view word = modifiers.substr(0, plus);
        if (word.empty()) return error("has an empty part");
        if (auto m = modifier(word))
            out.modifiers |= *m;
        else if (key_name(word))
            return error("has more than one key");
        else
            return error("has an unknown modifier \"" + std::string(word) + "\"");
        if (plus == std::string_view::npos) break;
        modifiers.remove_prefix(plus + 1);
        // A '+' at the very end of the modifiers leaves nothing after it. For "Ctrl++H" (which
        // does not end in "++") the modifiers are "Ctrl+", and this check rejects them.
        if (modifiers.empty()) return error("has an empty part");
    }
    return out;
}

// The order is fixed whatever order the text used: primary|shift with key "h" gives
// "<Primary><Shift>h".
std::string gtk_accelerator(const Accelerator& accelerator) {
    std::string out;
    if (accelerator.modifiers & primary) out += "<Primary>";
    if (accelerator.modifiers & control) out += "<Control>";
    if (accelerator.modifiers & alt) out += "<Alt>";
    if (accelerator.modifiers & shift) out += "<Shift>";
    if (accelerator.modifiers & super) out += "<Super>";
    return out + accelerator.key;
}

} // namespace platform::shell::core
