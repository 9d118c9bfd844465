/*
 * Implements a byte-driven URL parser and the matching serialiser. basic_parse cleans the input
 * and runs a Parser, which advances p_ through the bytes and passes each one, or eof past the end,
 * to the method for the current state_. A state method updates url_, may switch state_, and moves
 * p_: decrementing it makes the next state see the same byte again, and skipping ahead consumes a
 * whole run. buffer_, mark_ and the flags carry partial scheme, port, host and segment text
 * between steps. With an override, parsing starts in that state and stops early through finish().
 */
#include "parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "host.hpp"
#include "text.hpp"

namespace platform::url::detail {
namespace {

// The byte values from at() are 0 to 255, so -1 never collides with a real byte.
constexpr int eof = -1;

struct ByteSet {
    std::array<bool, 256> bytes{};
    constexpr explicit ByteSet(std::string_view members) {
        for (char c : members)
            bytes[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return bytes[static_cast<unsigned char>(c)]; }
};
// Host runs stop at '[' and ']' as well, so host() sees each bracket and can keep inside_brackets_
// current.
constexpr ByteSet host_stops(":/?#[]\\");
constexpr ByteSet authority_stops("@/?#\\");
constexpr ByteSet tab_or_newline("\t\n\r");

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The drive must stand alone or be followed by a slash, backslash, '?' or '#', so "C:x" does not
// count but "C:/x" and "C|" do.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}
bool is_single_dot(std::string_view s) {
    // The percent-encoded dot counts in any case, so ".%2E" is a double dot.
    return s == "." || iequals_ascii(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// A list path is held serialised: "" is the empty list, "/" the list of one
// empty segment, "/a/b" the list ("a", "b").
std::string_view first_segment(const UrlRecord& url) {
    // For path "/C:/x" this yields "C:". The leading slash is skipped before searching for the
    // next one.
    std::string_view path = url.path;
    if (path.empty()) return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}
bool has_one_segment(const UrlRecord& url) {
    return !url.path.empty() && url.path.find('/', 1) == std::string::npos;
}
void shorten_path(UrlRecord& url) {
    // A file path whose only segment is a normalised drive letter is kept, so ".." never climbs
    // above "C:". On an empty path rfind finds nothing and nothing changes.
    if (url.scheme == "file" && has_one_segment(url) && is_normalized_windows_drive_letter(first_segment(url))) return;
    if (auto slash = url.path.rfind('/'); slash != std::string::npos) url.path.erase(slash);
}
void append_segment(UrlRecord& url, std::string_view segment) {
    url.path += '/';
    url.path += segment;
}

// Trims C0 controls and spaces at both ends, removes tabs and newlines, and
// replaces ill-formed UTF-8.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
    // Trimming removes every byte up to 0x20 (the C0 controls and space), but only for a full
    // parse, not for an override.
    if (trim) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    const bool has_tab_or_newline = std::any_of(input.begin(), input.end(), tab_or_newline);
    const bool utf8 = all_ascii(input) || is_utf8(input);
    // Returns a view of the caller's text without copying. Otherwise the result views storage,
    // which must outlive its use.
    if (!has_tab_or_newline && utf8) return input;
    storage = utf8 ? std::string(input) : to_utf8_lossy(input);
    std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return storage;
}

class Parser {
  public:
    // With an override, url already holds a scheme, so special_ is computed from it here instead
    // of waiting for set_scheme.
    Parser(std::string_view input, const UrlRecord* base, UrlRecord& url, std::optional<State> override)
        : input_(input), base_(base), url_(url), override_(override),
          state_(override ? *override : State::scheme_start), special_(is_special_scheme(url.scheme)) {}

    Status run();

  private:
    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : eof; }
    std::string_view remaining() const { return p_ + 1 < input_.size() ? input_.substr(p_ + 1) : std::string_view{}; }
    bool special() const { return special_; }
    // special_ is cached, so every scheme change must go through here to keep it in step.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    // Appends the bytes from p_ up to the first one that `stop` accepts,
    // encoded, and leaves p_ on the last byte taken.
    template <class Stop> void take_run(std::string& out, const EncodeSet& set, Stop stop) {
        std::size_t end = p_;
        while (end < input_.size() && !stop(input_[end]))
            ++end;
        append_encoded(out, input_.substr(p_, end - p_), set);
        // Leaving p_ one byte short lets run()'s ++p_ land on the stopping byte. The step for that
        // byte, or for eof, then handles it.
        p_ = end - 1;
    }
    bool base_is_file() const { return base_ && base_->scheme == "file"; }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    void set_host(ParsedHost host) {
        url_.host_kind = host.kind;
        url_.host = std::move(host.text);
    }

    // Each returns false to stop; `error_` tells a failure from the end of an
    // overridden state.
    bool step(int c);
    bool scheme_start(int c);
    bool scheme(int c);
    bool no_scheme(int c);
    bool relative(int c);
    bool relative_slash(int c);
    bool authority(int c);
    bool host(int c);
    bool port(int c);
    bool file(int c);
    bool file_slash(int c);
    bool file_host(int c);
    bool path_start(int c);
    bool path(int c);
    bool opaque_path(int c);
    bool query(int c);
    bool failure(std::string why) {
        error_ = std::move(why);
        return false;
    }
    bool take_host(std::string_view text);
    bool finish() { return false; }

    std::string_view input_;
    const UrlRecord* base_;
    UrlRecord& url_;
    std::optional<State> override_;
    State state_;
    bool special_;
    std::size_t p_ = 0;
    std::string buffer_;
    // Set on entering the authority, moved past each '@', and reused as the start of the file
    // host.
    std::size_t mark_ = 0; // where the authority or host text starts
    // Once set, a later '@' adds the earlier one to the userinfo as "%40".
    bool at_sign_seen_ = false;
    // Inside brackets, a colon belongs to an IPv6 address rather than starting a port.
    bool inside_brackets_ = false;
    // Set by the first ':' of the userinfo; every later byte goes to the password.
    bool password_token_seen_ = false;
    // Engaged only by failure(), so run() can tell an error from finish()'s clean early stop.
    std::optional<std::string> error_;
};

Status Parser::run() {
    constexpr auto before_start = static_cast<std::size_t>(-1);
    // The step at eof runs exactly once at the end, unless that state moves p_ back to reread it.
    // Example, empty input: scheme_start gets eof and decrements p_ from 0 to before_start. The
    // guard lets the loop continue, ++p_ wraps to 0, and no_scheme sees eof.
    for (p_ = 0;; ++p_) {
        if (!step(at(p_))) break;
        // A state may step back from the end to look at it again.
        if (p_ != before_start && p_ >= input_.size()) break;
    }
    if (error_) return fail(std::move(*error_));
    return {};
}

bool Parser::step(int c) {
    switch (state_) {
    case State::scheme_start:
        return scheme_start(c);
    case State::scheme:
        return scheme(c);
    case State::no_scheme:
        return no_scheme(c);
    case State::special_relative_or_authority:
        // Skipping the first slash here and the second through the loop's ++ leaves the
        // ignore-slashes state on the byte after "//". Otherwise the same byte is reread as
        // relative.
        if (c == '/' && at(p_ + 1) == '/') {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            state_ = State::relative;
            --p_;
        }
        return true;
    case State::path_or_authority:
        // Reached from scheme(), which already skipped the first slash, so c is the second one and
        // the authority starts after it.
        if (c == '/') {
            state_ = State::authority;
            mark_ = p_ + 1;
        } else {
            state_ = State::path;
            --p_;
        }
        return true;
    case State::relative:
        return relative(c);
    case State::relative_slash:
        return relative_slash(c);
    case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        // Missing slashes are tolerated: in "http:h", the 'h' is reread as the start of the
        // authority.
        if (c == '/' && at(p_ + 1) == '/')
            ++p_;
        else
            --p_;
        return true;
    case State::special_authority_ignore_slashes:
        // Any mix of '/' and '\\' is skipped. The first other byte starts the authority and is
        // reread there.
        if (c != '/' && c != '\\') {
            state_ = State::authority;
            mark_ = p_;
            --p_;
        }
        return true;
    case State::authority:
        return authority(c);
    case State::host:
    case State::hostname:
        return host(c);
    case State::port:
        return port(c);
    case State::file:
        return file(c);
    case State::file_slash:
        return file_slash(c);
    case State::file_host:
        return file_host(c);
    case State::path_start:
        return path_start(c);
    case State::path:
        return path(c);
    case State::opaque_path:
        return opaque_path(c);
    case State::query:
        return query(c);
    case State::fragment:
        // The fragment is taken in one run to the end. The dereference needs url_.fragment
        // engaged, and every transition into this state in this file sets it to an empty string
        // first.
        if (c != eof) take_run(*url_.fragment, fragment_set, [](char) { return false; });
        return true;
    }
    // Reached only for a State value that has no case above.
    return failure("internal parser state");
}

bool Parser::scheme_start(int c) {
    if (c != eof && is_alpha(static_cast<char>(c))) {
        buffer_ += to_lower(static_cast<char>(c));
        state_ = State::scheme;
        return true;
    }
    state_ = State::no_scheme;
    --p_;
    return true;
}

bool Parser::scheme(int c) {
    auto scheme_byte = [](char b) { return is_alnum(b) || b == '+' || b == '-' || b == '.'; };
    if (c != eof && scheme_byte(static_cast<char>(c))) {
        // The whole run of scheme bytes is consumed at once, and p_ is stepped back so the loop
        // lands on the byte that ended the run.
        while (p_ < input_.size() && scheme_byte(input_[p_]))
            buffer_ += to_lower(input_[p_++]);
        --p_;
        return true;
    }
    if (c == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
            state_ = State::file;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
        } else if (special()) {
            state_ = State::special_authority_slashes;
        } else if (at(p_ + 1) == '/') {
            state_ = State::path_or_authority;
            ++p_;
        } else {
            url_.path.clear();
            url_.opaque_path = true;
            state_ = State::opaque_path;
        }
        return true;
    }
    // Not a scheme after all: start over without one.
    buffer_.clear();
    state_ = State::no_scheme;
    // The byte after the letters was not ':' (for example "ab/c" or "abc"), so everything is
    // reread from byte 0 as a schemeless URL. Setting p_ to before_start lets the loop's ++p_ wrap
    // back to 0.
    p_ = static_cast<std::size_t>(-1);
    return true;
}

bool Parser::no_scheme(int c) {
    // With an opaque-path base only a fragment-only reference works. Example: "#x" against
    // "mailto:a" copies scheme, path and query and starts an empty fragment.
    if (!base_ || (base_->opaque_path && c != '#')) return failure("relative URL without a base");
    if (base_->opaque_path && c == '#') {
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        url_.fragment = std::string();
        state_ = State::fragment;
        return true;
    }
    state_ = base_->scheme != "file" ? State::relative : State::file;
    --p_;
    return true;
}

bool Parser::relative(int c) {
    set_scheme(base_->scheme);
    if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
        return true;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
        url_.query = std::string();
        state_ = State::query;
    } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::fragment;
    } else if (c != eof) {
        url_.query.reset();
        shorten_path(url_);
        state_ = State::path;
        --p_;
    }
    return true;
}

// "//" (or a backslash variant for special schemes) starts a new authority. A single slash keeps
// the base authority and rereads c as the first byte of an absolute path.
bool Parser::relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
        state_ = State::authority;
        mark_ = p_ + 1;
    } else {
        copy_authority_from_base();
        state_ = State::path;
        --p_;
    }
    return true;
}

bool Parser::authority(int c) {
    if (c == '@') {
        // Each '@' turns the text since mark_ into userinfo. Example "a:b@c@h": username "a", and
        // the password gets "b" then "%40c"; the host is read from after the last '@'.
        const std::string_view credentials = input_.substr(mark_, p_ - mark_);
        std::string text;
        if (at_sign_seen_) text = "%40";
        text += credentials;
        at_sign_seen_ = true;
        for (char ch : text) {
            if (ch == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, ch, userinfo_set);
        }
        mark_ = p_ + 1;
        return true;
    }
    if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && p_ == mark_) return failure("missing host");
        p_ = mark_ - 1;
        state_ = State::host;
        return true;
    }
    // Skips ahead to the next byte that can end the userinfo or the authority.
    std::size_t end = p_ + 1;
    while (end < input_.size() && !authority_stops(input_[end]))
        ++end;
    p_ = end - 1;
    return true;
}

bool Parser::take_host(std::string_view text) {
    auto parsed = parse_host(text, special());
    if (!parsed) return failure(std::move(parsed.error().message));
    set_host(std::move(*parsed));
    return true;
}

bool Parser::host(int c) {
    // Setting the host of a file URL uses the file rules, which map "localhost" to an empty host.
    if (override_ && url_.scheme == "file") {
        --p_;
        state_ = State::file_host;
        return true;
    }
    // The host text runs from mark_ to p_.
    const std::string_view text = input_.substr(mark_, std::min(p_, input_.size()) - mark_);
    if (c == ':' && !inside_brackets_) {
        if (text.empty()) return failure("missing host");
        // The hostname override accepts only a host, so text with a port is refused instead of
        // being split.
        if (override_ == State::hostname) return failure("a host name cannot carry a port");
        if (!take_host(text)) return false;
        state_ = State::port;
        return true;
    }
    if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // The delimiter is left for path_start to see.
        --p_;
        if (special() && text.empty()) return failure("missing host");
        // An override may not empty the host while credentials or a port remain, so parsing stops
        // and the URL keeps its old host.
        if (override_ && text.empty() && (!url_.username.empty() || !url_.password.empty() || url_.port.has_value()))
            return finish();
        if (!take_host(text)) return false;
        state_ = State::path_start;
        if (override_) return finish();
        return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    std::size_t end = p_ + 1;
    while (end < input_.size() && !host_stops(input_[end]))
        ++end;
    p_ = end - 1;
    return true;
}

bool Parser::port(int c) {
    if (c != eof && is_digit(static_cast<char>(c))) {
        buffer_ += static_cast<char>(c);
        return true;
    }
    // Under an override, any non-digit ends the port, so trailing text is ignored.
    if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
        if (!buffer_.empty()) {
            std::uint32_t value = 0;
            // The check after each digit fails on the first value above 65535, so "65536" fails
            // and the uint32_t never overflows.
            for (char d : buffer_) {
                value = value * 10 + static_cast<std::uint32_t>(d - '0');
                if (value > 65535) return failure("invalid port number");
            }
            if (default_port(url_.scheme) == value)
                url_.port.reset();
            else
                url_.port = static_cast<std::uint16_t>(value);
            buffer_.clear();
            if (override_) return finish();
        }
        // Under an override, a port value that starts with a non-digit fails.
        if (override_) return failure("invalid port number");
        state_ = State::path_start;
        --p_;
        return true;
    }
    return failure("invalid port number");
}

bool Parser::file(int c) {
    set_scheme("file");
    // A file URL always has a host, empty here unless the branches below copy the base's.
    url_.host_kind = HostKind::empty;
    url_.host.clear();
    if (c == '/' || c == '\\') {
        state_ = State::file_slash;
        return true;
    }
    if (base_is_file()) {
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
        } else if (c != eof) {
            url_.query.reset();
            // A reference starting with a drive letter begins a new path from the drive. Any other
            // byte replaces the base's last segment.
            if (!starts_with_windows_drive_letter(input_.substr(p_)))
                shorten_path(url_);
            else
                url_.path.clear();
            state_ = State::path;
            --p_;
        }
        return true;
    }
    state_ = State::path;
    --p_;
    return true;
}

bool Parser::file_slash(int c) {
    if (c == '/' || c == '\\') {
        state_ = State::file_host;
        mark_ = p_ + 1;
        return true;
    }
    if (base_is_file()) {
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        if (!starts_with_windows_drive_letter(p_ < input_.size() ? input_.substr(p_) : std::string_view{}) &&
            is_normalized_windows_drive_letter(first_segment(*base_)))
            append_segment(url_, first_segment(*base_));
    }
    state_ = State::path;
    --p_;
    return true;
}

bool Parser::file_host(int c) {
    if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (!override_ && is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first segment.
            state_ = State::path;
            return true;
        }
        if (buffer_.empty()) {
            url_.host_kind = HostKind::empty;
            url_.host.clear();
            if (override_) return finish();
            state_ = State::path_start;
            return true;
        }
        if (!take_host(buffer_)) return false;
        // "localhost" is stored as the empty host.
        if (url_.host == "localhost") {
            url_.host_kind = HostKind::empty;
            url_.host.clear();
        }
        if (override_) return finish();
        // Cleared only here, because the drive-letter branch hands buffer_ to path().
        buffer_.clear();
        state_ = State::path_start;
        return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
}

bool Parser::path_start(int c) {
    // A special URL always enters the path, consuming a leading slash or backslash so the path
    // state never sees an empty first segment from it.
    if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --p_;
    } else if (!override_ && c == '?') {
        url_.query = std::string();
        state_ = State::query;
    } else if (!override_ && c == '#') {
        url_.fragment = std::string();
        state_ = State::fragment;
    } else if (c != eof) {
        state_ = State::path;
        if (c != '/') --p_;
    } else if (override_ && url_.host_kind == HostKind::none) {
        append_segment(url_, "");
    }
    return true;
}

bool Parser::path(int c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (c == eof || slash || (!override_ && (c == '?' || c == '#'))) {
        // ".." drops the last segment, and adds an empty one when nothing follows it, so "/a/b/.."
        // becomes "/a/" and "/a/b/../c" becomes "/a/c". "." adds nothing before a slash but an
        // empty segment at the end.
        if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) append_segment(url_, "");
        } else if (is_single_dot(buffer_) && !slash) {
            append_segment(url_, "");
        } else if (!is_single_dot(buffer_)) {
            // "C|" as the first segment of a file path is normalised to "C:". An empty buffer_
            // still appends an empty segment, so "a//b" keeps it.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            append_segment(url_, buffer_);
        }
        buffer_.clear();
        if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
        }
        return true;
    }
    // Under an override, '?' and '#' are kept as path text instead of ending the path.
    const bool backslash = special(), query_or_fragment = !override_;
    take_run(buffer_, path_set, [&](char b) {
        return b == '/' || (backslash && b == '\\') || (query_or_fragment && (b == '?' || b == '#'));
    });
    return true;
}

bool Parser::opaque_path(int c) {
    if (c == '?' || c == '#') {
        // Spaces before a query or fragment would not survive a round trip.
        while (!url_.path.empty() && url_.path.back() == ' ')
            url_.path.pop_back();
        if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
        } else {
            url_.fragment = std::string();
            state_ = State::fragment;
        }
    } else if (c != eof) {
        // The opaque path is percent-encoded only for C0 controls, up to the next '?' or '#'.
        take_run(url_.path, c0_control_set, [](char b) { return b == '?' || b == '#'; });
    }
    return true;
}

bool Parser::query(int c) {
    // As in the fragment state, url_.query must be engaged, and each transition into this state in
    // this file engages it.
    if ((!override_ && c == '#') || c == eof) {
        if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
        }
        return true;
    }
    const bool stop_at_hash = !override_;
    take_run(*url_.query, special() ? special_query_set : query_set,
             [stop_at_hash](char b) { return stop_at_hash && b == '#'; });
    return true;
}

} // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

Status basic_parse(std::string_view input, const UrlRecord* base, UrlRecord& url, std::optional<State> override) {
    std::string storage;
    // storage lives in this frame for the whole run, since the cleaned input may be a view of it.
    // Trimming is skipped under an override.
    input = clean_input(input, !override, storage);
    return Parser(input, base, url, override).run();
}

std::string serialize(const UrlRecord& url) {
    std::string out;
    // The 16 extra bytes cover "//", ':', '@' and up to five port digits.
    out.reserve(url.scheme.size() + url.host.size() + url.path.size() + 16 + (url.query ? url.query->size() + 1 : 0) +
                (url.fragment ? url.fragment->size() + 1 : 0));
    out += url.scheme;
    out += ':';
    if (url.host_kind != HostKind::none) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            // The ':' is written only with a non-empty password, so an empty password leaves just
            // "user@".
            if (!url.password.empty()) {
                out += ':';
                out += url.password;
            }
            out += '@';
        }
        out += url.host;
        if (url.port) {
            out += ':';
            out += std::to_string(*url.port);
        }
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
        // A path starting with an empty segment would read as a host.
        out += "/.";
    }
    out += url.path;
    if (url.query) {
        out += '?';
        out += *url.query;
    }
    if (url.fragment) {
        out += '#';
        out += *url.fragment;
    }
    return out;
}

Url Access::make(UrlRecord record) {
    Url url;
    // The text is serialised before the record is moved into the Url.
    url.href_ = serialize(record);
    url.r_ = std::move(record);
    return url;
}

} // namespace platform::url::detail
