/*
 * Pure address decisions for windows. Each asks the live address whether it owns the URL first,
 * then falls back on the URL's scheme. The navigation, new-window and download checks differ in
 * which schemes they accept, and text addresses are parsed before the ownership check.
 */
#include "shell/policy.hpp"

#include "platform/assets/serve.hpp"

namespace shell {

bool is_outside_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Navigation navigation_for(const address::Address& live, const platform::url::Url& url) {
    if (live.owns(url)) return Navigation::show;
    // Asset, blob and about pages show in place, but new_window_for has no such case, so a
    // new-window request for them opens nothing.
    if (url.scheme() == platform::assets::asset_scheme) return Navigation::show;
    if (url.scheme() == "blob" || url.scheme() == "about") return Navigation::show;
    if (is_outside_scheme(url.scheme())) return Navigation::outside;
    return Navigation::refuse;
}

NewWindow new_window_for(const address::Address& live, const platform::url::Url& url) {
    if (live.owns(url)) return NewWindow::link_window;
    if (is_outside_scheme(url.scheme())) return NewWindow::outside;
    return NewWindow::nothing;
}

bool may_download(const address::Address& live, std::string_view page_url, std::string_view download_url) {
    // Both addresses must parse and be owned, so an owned page cannot download from another
    // origin.
    return owned_text(live, page_url) && owned_text(live, download_url);
}

std::string link_window_label(std::uint64_t number) {
    return "extra-" + std::to_string(number);
}

bool owned_text(const address::Address& live, std::string_view url) {
    const auto parsed = platform::url::Url::parse(url);
    return parsed && live.owns(*parsed);
}

std::string window_title(const std::optional<std::string>& product_name) {
    return product_name.value_or("Kelmora Trading");
}

} // namespace shell
