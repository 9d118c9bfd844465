// The page-command reader: the input is the call a frame posts (JSON text),
// with "@K" standing for this run's key; the frame's address goes before it
// as the isolated world writes it. A gzip stream is unpacked first, so a
// deeply nested call can be kept as a small regression input.
//
// The reader's verdict is checked against the call as the JSON library reads
// it here, and against a scanner of its own for the nesting:
// - a call without the right key is dropped as unkeyed, one with it never is;
// - a call that is read keeps the frame's address, command and id as posted,
//   its "bytes" exactly as listed, each 0-255, or else its payload;
// - nothing nested deeper than the reader's bound is ever read.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "core/invoke.hpp"
#include "support.hpp"

namespace {

namespace core = platform::shell::core;

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
constexpr std::string_view frame = "https://app.kelmora.trade/trade";

// The gunzipped input; the input itself when it is no whole gzip stream of
// at most 16 MiB. Mutated streams mostly break, and are then read as they
// stand rather than parsed for what they held up to the break.
std::string unpacked(std::string_view input) {
    if (!input.starts_with("\x1f\x8b")) return std::string(input);
    z_stream stream{};
    fuzz::check(inflateInit2(&stream, 15 + 16) == Z_OK, "zlib starts");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK && out.size() < (std::size_t{16} << 20)) {
        const std::size_t done = out.size();
        out.resize(done + 65536);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        stream.avail_out = 65536;
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(done + 65536 - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::string(input);
}

std::string with_key(std::string_view input) {
    std::string out;
    for (std::size_t at = 0; at < input.size();) {
        if (input.substr(at, 2) == "@K") {
            out += key;
            at += 2;
        } else {
            out += input[at++];
        }
    }
    return out;
}

// The deepest nesting of arrays and objects in `text`, strings skipped.
std::size_t depth_of(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\0' && !in_string) break; // the JSON library ends the text at a NUL byte
        if (in_string) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void check_read(const core::InvokeMessage& read, const nlohmann::json& call, std::string_view text) {
    fuzz::check(read.url == frame, "the frame's address is the one before the line break");
    fuzz::check(call.contains("cmd") && call["cmd"].is_string() && read.command == call["cmd"].get<std::string>(),
                "the command is the call's own");
    fuzz::check(call.contains("id") && call["id"].is_number() && read.id == call["id"], "the id is the call's own");
    // A whole message no deeper than the bound, the call's object included.
    fuzz::check(depth_of(text) <= static_cast<std::size_t>(core::max_payload_depth) + 1,
                "nothing nested deeper than the bound is read");

    if (call.contains("bytes")) {
        const auto* bytes = std::get_if<platform::shell::Bytes>(&read.payload);
        fuzz::check(bytes != nullptr && call["bytes"].is_array() && bytes->data.size() == call["bytes"].size(),
                    "\"bytes\" are read as bytes, one for each entry");
        for (std::size_t i = 0; i < bytes->data.size(); ++i) {
            const auto& entry = call["bytes"][i];
            fuzz::check(entry.is_number_unsigned() && entry.get<std::uint64_t>() <= 255 &&
                            entry.get<std::uint64_t>() == bytes->data[i],
                        "each of the bytes is its entry, 0 to 255");
        }
        return;
    }
    const auto* payload = std::get_if<nlohmann::json>(&read.payload);
    fuzz::check(payload != nullptr, "a call without bytes has a JSON payload");
    const auto given = call.find("payload");
    fuzz::check(given == call.end() ? *payload == nlohmann::json::object() : *payload == *given,
                "the payload is the call's own, an empty object when it has none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = with_key(unpacked(fuzz::text(data, size)));
    const std::string posted = std::string(frame) + "\n" + text;
    const auto read = core::parse_invoke(posted, key);

    const auto call = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool keyed = call.is_object() && call.contains("key") && call["key"].is_string() &&
                       call["key"].get_ref<const std::string&>() == key;
    if (!keyed) {
        fuzz::check(!read && read.error().unkeyed, "a call without the right key is dropped as unkeyed");
        return 0;
    }
    if (!read) {
        fuzz::check(!read.error().unkeyed, "a call with the right key is never taken for unkeyed");
        return 0;
    }
    check_read(*read, call, text);
    return 0;
}
