#pragma once
// Which pages may call which page commands. Manifests and capabilities are
// the build's statement; resolve() works them out once, at start-up, into
// the resolved access list that every call is checked against. The resolved
// list is immutable afterwards, so any thread may read it.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/glob.hpp"
#include "platform/result.hpp"

namespace platform::acl {

// The application's own manifest; its commands are the program's own page
// commands. Every other manifest belongs to a plugin (or to the shell).
inline constexpr std::string_view app_manifest_name = "__app-acl__";

struct Permission {
    std::string identifier; // unique within its manifest
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Manifest {
    std::string name;
    std::vector<Permission> permissions;
};

struct PermissionRef {
    std::string manifest;
    std::string identifier;
};

struct Capability {
    std::string identifier{};
    std::string description{};
    std::vector<std::string> windows{};  // glob patterns on window labels
    std::vector<std::string> webviews{}; // glob patterns on web-view labels
    bool local = false;                  // the application's own pages
    std::vector<std::string> remote{};   // URL patterns of remote pages
    std::vector<PermissionRef> permissions{};
};

// A compiled URL pattern: true when a page URL matches it. Must be safe to
// call from any thread.
using UrlMatcher = std::function<bool(std::string_view url)>;
// Parses and compiles one URL pattern; called only while resolving.
using UrlPatternCompiler = std::function<Result<UrlMatcher>(std::string_view pattern)>;

struct AccessEntry {
    enum class Context { local, remote };
    Context context = Context::local;
    std::string url_pattern; // remote only: the pattern as written
    UrlMatcher url;          // remote only: its compiled form
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
};

struct ResolvedAccessList {
    // Exact command name (plugin commands as "plugin:<manifest>|<command>")
    // to the entries that allow or deny it.
    std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
    bool has_app_manifest = false;
};

// Fails when a capability names a manifest or permission that does not
// exist, or one of its URL patterns does not compile: start-up must stop.
Result<ResolvedAccessList> resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities,
                                   const UrlPatternCompiler& compile);

} // namespace platform::acl
