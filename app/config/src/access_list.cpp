#include "config/access_list.hpp"

#include "config/build_constants.hpp"
#include "config/live_origin.hpp"
#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace config {

namespace acl = platform::acl;

platform::acl::Manifest app_manifest() {
    return {std::string(acl::app_manifest_name),
            {
                {"allow-notification-permission", {"notification_permission"}, {}},
                {"allow-notify", {"notify"}, {}},
                {"allow-request-notification-permission", {"request_notification_permission"}, {}},
                {"deny-notification-permission", {}, {"notification_permission"}},
                {"deny-notify", {}, {"notify"}},
                {"deny-request-notification-permission", {}, {"request_notification_permission"}},
            }};
}

// Test builds serve the dashboard on a port of their own; keeping the live
// origin whole (the product's has no port) lets their pattern match it.
std::string live_address_pattern(std::string_view live_origin) {
    return std::string(live_origin) + "/*";
}

platform::acl::Capability dashboard_capability(std::string_view live_origin) {
    const std::string app(acl::app_manifest_name);
    return {
        .identifier = "dashboard",
        .description = "The live dashboard in the main window may use notifications.",
        .windows = {"main"},
        .webviews = {},
        .local = false,
        .remote = {live_address_pattern(live_origin)},
        .permissions = {{app, "allow-notify"},
                        {app, "allow-notification-permission"},
                        {app, "allow-request-notification-permission"}},
    };
}

platform::acl::UrlPatternCompiler url_patterns() {
    return [](std::string_view text) -> platform::Result<acl::UrlMatcher> {
        auto pattern = platform::url::UrlPattern::compile_remote(text);
        if (!pattern) return std::unexpected(pattern.error());
        return [pattern = std::move(*pattern)](std::string_view page) {
            auto url = platform::url::Url::parse(page);
            return url && pattern.matches(*url);
        };
    };
}

platform::Result<platform::acl::ResolvedAccessList> access_list(const platform::acl::UrlPatternCompiler& compile) {
    auto origin = live_origin(live_address);
    if (!origin) return std::unexpected(origin.error());
    return acl::resolve({app_manifest()}, {dashboard_capability(*origin)}, compile);
}

} // namespace config
