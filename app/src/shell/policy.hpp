#pragma once
// What the windows do with an address: the navigation policy, the new-window
// policy and the names of link windows. Pure decisions; the window-facing code
// in navigation.cpp carries them out.
//
// Threads: any; pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.hpp"
#include "platform/url.hpp"

namespace shell {

// Web, mail and telephone addresses: the ones handed to the system's default
// handler when they are not the live origin's.
bool is_outside_scheme(std::string_view scheme);

enum class Navigation {
    show,    // the window goes on to the address
    outside, // hand the address to the default handler, and stay
    refuse,  // stay, and do nothing else
};

// First match wins: owned, the asset scheme, "blob" and "about" show; other
// outside schemes go outside; the rest is refused. "kelmora.localhost" is a
// host like any other: every "*.localhost" name reaches this machine, so
// whatever listens there must never show inside a window.
Navigation navigation_for(const address::Address& live, const platform::url::Url& url);

enum class NewWindow {
    link_window, // a window of the program's own on that address
    outside,     // the default handler
    nothing,
};

// Owned addresses open link windows; other web, mail and telephone addresses
// go outside; everything else opens nothing.
NewWindow new_window_for(const address::Address& live, const platform::url::Url& url);

// Only a page of the live origin may download, and only what is the live
// origin's (blob URLs by the origin that made them); an address that does not
// parse is not.
bool may_download(const address::Address& live, std::string_view page_url, std::string_view download_url);

// "extra-" and the number in decimal.
std::string link_window_label(std::uint64_t number);

// Whether a page's address, as the web view reports it, is the live origin's;
// an address that does not parse is not.
bool owned_text(const address::Address& live, std::string_view url);

// The window title: the product name, or "Kelmora Trading" without one.
std::string window_title(const std::optional<std::string>& product_name);

} // namespace shell
