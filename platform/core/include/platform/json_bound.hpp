#pragma once
// JSON read from outside with a bound on how deeply it nests. nlohmann's
// parser reads without recursing, but copies, comparisons and output of a
// parsed document recurse once a level; dropping what lies too deep while the
// text is read keeps every later use of the document far from the end of any
// stack. Pure; any thread.

#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// For a parser callback: true for the event of an array or object that opens
// `max_depth` or more levels down (`depth` counts the arrays and objects
// around it). The callback returns false for it, and the parser drops it
// before it is built, still reading its text to the end without recursing, so
// a text that is not JSON is still told apart from one that is too deep.
constexpr bool opens_too_deep(int depth, nlohmann::json::parse_event_t event, int max_depth) {
    return (event == nlohmann::json::parse_event_t::object_start ||
            event == nlohmann::json::parse_event_t::array_start) &&
           depth >= max_depth;
}

struct BoundedJson {
    // Discarded when the text is not JSON. When `too_deep`, what was built
    // around the dropped parts, which are gone (keys and array entries too):
    // enough to tell who sent it, not to read it as if whole.
    nlohmann::json value;
    bool too_deep = false;
};

// Parses `text`, dropping every array or object nested `max_depth` or more
// levels down; never throws for any text.
BoundedJson parse_bounded_json(std::string_view text, int max_depth);

} // namespace platform
