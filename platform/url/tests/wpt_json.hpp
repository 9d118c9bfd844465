#pragma once
// Loads a web-platform-tests JSON file. Their strings are JavaScript strings
// and may hold lone surrogates, which JSON readers refuse; a URL API sees
// such a string with each lone surrogate turned into U+FFFD, so that is what
// is done here before parsing.

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace wpt {

inline bool is_hex4(const std::string& s, std::size_t at) {
    if (at + 4 > s.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

inline unsigned escape_value(const std::string& s, std::size_t at) {
    return std::stoul(s.substr(at, 4), nullptr, 16);
}

inline std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && is_hex4(text, i + 2)) {
            const unsigned v = escape_value(text, i + 2);
            const bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
            if (high && i + 11 < text.size() && text.compare(i + 6, 2, "\\u") == 0 && is_hex4(text, i + 8)) {
                const unsigned next = escape_value(text, i + 8);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    out.append(text, i, 12);
                    i += 11;
                    continue;
                }
            }
            if (high || low) {
                out += "\\uFFFD";
                i += 5;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

inline nlohmann::json load(const std::string& relative) {
    std::ifstream in(std::string(KELMORA_TESTDATA_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

} // namespace wpt
