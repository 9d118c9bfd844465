/*
 * Resolves manifests and capabilities into the per-command allowed and denied tables. resolve()
 * walks each capability's permission references and looks each one up by manifest name and
 * identifier. For every command the permission allows or denies, it appends freshly built access
 * entries for the capability's contexts under the command's key. An unknown reference or a URL
 * pattern that does not compile stops the whole resolution with that error, and no partial list is
 * returned.
 */
#include "platform/acl/access_list.hpp"

#include <algorithm>
#include <iterator>

namespace platform::acl {
namespace {

// Commands of the application's manifest keep their bare name; others are keyed
// "plugin:<manifest>|<command>", e.g. manifest "opener" with "open_url" gives
// "plugin:opener|open_url", the exact form decide() looks up.
std::string command_key(const Manifest& manifest, const std::string& command) {
    if (manifest.name == app_manifest_name) return command;
    return "plugin:" + manifest.name + "|" + command;
}

// Takes the first manifest with the referenced name and its first permission with the identifier;
// manifest_out is written only on success.
Result<const Permission*> find_permission(const std::vector<Manifest>& manifests, const PermissionRef& ref,
                                          const Manifest*& manifest_out) {
    const auto manifest = std::ranges::find(manifests, ref.manifest, &Manifest::name);
    if (manifest == manifests.end()) return fail("unknown permission manifest \"" + ref.manifest + "\"");
    const auto permission = std::ranges::find(manifest->permissions, ref.identifier, &Permission::identifier);
    if (permission == manifest->permissions.end())
        return fail("unknown permission \"" + ref.identifier + "\" in manifest \"" + ref.manifest + "\"");
    manifest_out = &*manifest;
    return &*permission;
}

// One entry per context of the capability; each holds its own compiled pattern.
Result<std::vector<AccessEntry>> entries_for(const Capability& capability, const UrlPatternCompiler& compile) {
    std::vector<Glob> windows(capability.windows.begin(), capability.windows.end());
    std::vector<Glob> webviews(capability.webviews.begin(), capability.webviews.end());
    std::vector<AccessEntry> entries;
    // The local entry comes first, with no URL, then one remote entry per pattern in written
    // order; a capability that is neither local nor remote yields no entries.
    if (capability.local) entries.push_back({AccessEntry::Context::local, {}, {}, windows, webviews});
    for (const auto& pattern : capability.remote) {
        auto matcher = compile(pattern);
        if (!matcher)
            return fail("capability \"" + capability.identifier + "\": URL pattern \"" + pattern +
                        "\" does not parse: " + matcher.error().message);
        // The compiled matcher is moved into this entry only, so no two entries share one.
        entries.push_back({AccessEntry::Context::remote, pattern, std::move(*matcher), windows, webviews});
    }
    return entries;
}

} // namespace

Result<ResolvedAccessList> resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities,
                                   const UrlPatternCompiler& compile) {
    ResolvedAccessList list;
    // Set whenever the application's manifest is present, even if no capability refers to it;
    // decide() refuses ungranted calls when it is set.
    list.has_app_manifest = std::ranges::any_of(manifests, [](auto& m) { return m.name == app_manifest_name; });
    for (const auto& capability : capabilities) {
        for (const auto& ref : capability.permissions) {
            const Manifest* manifest = nullptr;
            auto permission = find_permission(manifests, ref, manifest);
            if (!permission) return std::unexpected(permission.error());
            for (const auto& [commands, table] :
                 {std::pair{&(*permission)->allow, &list.allowed}, std::pair{&(*permission)->deny, &list.denied}}) {
                for (const auto& command : *commands) {
                    // Entries are rebuilt for every command, recompiling each pattern, e.g. two
                    // commands and two remote patterns compile four matchers.
                    auto entries = entries_for(capability, compile);
                    if (!entries) return std::unexpected(entries.error());
                    // operator[] creates the command's slot on first use, even when the entry list
                    // is empty; later capabilities append, so a command's entries follow
                    // capability order.
                    auto& slot = (*table)[command_key(*manifest, command)];
                    std::ranges::move(*entries, std::back_inserter(slot));
                }
            }
        }
    }
    return list;
}

} // namespace platform::acl
