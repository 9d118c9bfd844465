#pragma once
// Content types of the asset scheme's answers. Pure; any thread.

#include <string_view>

namespace platform::assets {

// From the requested path's ending (after its last ".", ASCII lower case):
// html, js, css and svg map directly; any other ending, or none, is
// "text/html" unless the body's leading bytes show a common binary type.
std::string_view content_type(std::string_view requested_path, std::string_view body);

} // namespace platform::assets
