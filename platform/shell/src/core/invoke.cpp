/*
 * Reads one call posted from a window's isolated script world and writes the answer that goes
 * back. parse_invoke splits the frame's address off at the first line break, parses the rest with
 * a depth bound, and checks the key before any other field. Only then does it read the id, the
 * command, and either the bytes or the payload. Failures come in two kinds: unkeyed ones carry no
 * id and get no reply, while malformed ones keep the call's numeric id so that an error answer can
 * reach the page. The rest makes the per-run key, compares keys, splits plugin command names and
 * encodes answers.
 */
#include "core/invoke.hpp"

#include <random>

#include "platform/json_bound.hpp"

namespace platform::shell::core {

namespace {

// The page chooses the command's name; keep what we print to one readable line.
std::string printable(std::string_view text) {
    std::string out;
    // Only the first 80 bytes are kept; control bytes and DEL become '?', so "a\nb" prints as
    // "a?b", while bytes from 0x80 up pass unchanged.
    for (unsigned char c : text.substr(0, 80))
        out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    return out;
}

// The command is read only from an object that holds text under "cmd"; the id stays null because
// an unkeyed call is never answered.
std::unexpected<InvokeFault> unkeyed(const nlohmann::json& message, std::string reason) {
    std::string command = "?";
    if (message.is_object())
        if (const auto it = message.find("cmd"); it != message.end() && it->is_string())
            command = printable(it->get_ref<const std::string&>());
    return std::unexpected(InvokeFault{true, std::move(command), std::move(reason), nullptr});
}

std::unexpected<InvokeFault> malformed(nlohmann::json id, std::string reason) {
    return std::unexpected(InvokeFault{false, "?", std::move(reason), std::move(id)});
}

} // namespace

std::expected<InvokeMessage, InvokeFault> parse_invoke(std::string_view posted, std::string_view expected_key) {
    const auto line_break = posted.find('\n');
    // Without a line break there is no address to split off, so the text counts as no call at all
    // and stays silent.
    if (line_break == std::string_view::npos) return unkeyed(nullptr, "not a page command");
    // The call object is one level more.
    auto [message, too_deep] = parse_bounded_json(posted.substr(line_break + 1), max_payload_depth + 1);
    if (!message.is_object()) return unkeyed(message, "not a page command");
    const auto key = message.find("key");
    if (key == message.end()) return unkeyed(message, "no invoke key");
    if (!key->is_string()) return unkeyed(message, "an invoke key that is not text");
    // Until this check passes, every failure is unkeyed.
    if (!same_key(expected_key, key->get_ref<const std::string&>())) return unkeyed(message, "wrong invoke key");

    const auto text_of = [&](const char* name) -> std::optional<std::string> {
        const auto it = message.find(name);
        if (it == message.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto id_field = message.find("id");
    // A string or missing id becomes null, and such a call is refused as malformed with no id to
    // answer by.
    nlohmann::json id = id_field != message.end() && id_field->is_number() ? *id_field : nullptr;
    if (id.is_null()) return malformed(nullptr, "the invoke message lacks its id");
    auto command = text_of("cmd");
    if (!command) return malformed(std::move(id), "the invoke message lacks its command");
    if (too_deep)
        return malformed(std::move(id),
                         "the invoke message nests deeper than " + std::to_string(max_payload_depth) + " levels");

    // The payload starts as an empty object, which stands for an absent "payload".
    InvokeMessage out{std::move(id), key->get<std::string>(), std::move(*command),
                      std::string(posted.substr(0, line_break)), nlohmann::json::object()};
    // "bytes" is looked at first, so a call carrying both uses its bytes and ignores its payload.
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array()) return malformed(std::move(out.id), "the invoke message's bytes are not a list");
        Bytes data;
        data.data.reserve(bytes->size());
        // Negative and fractional numbers fail is_number_unsigned; [0, 255] is read, but [256]
        // refuses the whole call.
        for (const auto& b : *bytes) {
            // Read at full width: a narrower read would wrap 2^32 + 65 to 65.
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return malformed(std::move(out.id), "the invoke message's bytes hold a value that is not a byte");
            data.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        out.payload = std::move(data);
    } else if (const auto payload = message.find("payload"); payload != message.end()) {
        out.payload = std::move(*payload); // taken over: a copy would walk every level again
    }
    return out;
}

std::string make_invoke_key() {
    // Each of the four 32-bit draws is written as eight hex digits, lowest nibble first, giving 32
    // digits; a draw of 0x1a writes "a1000000".
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = device();
        for (int j = 0; j < 8; ++j, word >>= 4)
            key += digits[word & 0xf];
    }
    return key;
}

bool same_key(std::string_view expected, std::string_view given) {
    // A shell without a key admits nothing, not every call without one.
    unsigned char diff = expected.size() == given.size() && !expected.empty() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return diff == 0;
}

std::optional<PluginCommand> plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    // "plugin:fs" gives plugin "fs" with an empty command; only the first bar splits, so
    // "plugin:fs|read|x" gives "fs" and "read|x".
    if (bar == std::string_view::npos) return PluginCommand{std::string(name), {}};
    return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string encode_answer(const nlohmann::json& id, const Responder::Answer& answer) {
    nlohmann::json out;
    out["id"] = id;
    // A JSON value in the answer goes under "ok", and text goes under "err".
    if (const auto* value = std::get_if<nlohmann::json>(&answer))
        out["ok"] = *value;
    else
        out["err"] = std::get<std::string>(answer);
    // Texts from the program may hold anything; invalid UTF-8 is replaced, never thrown.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace platform::shell::core
