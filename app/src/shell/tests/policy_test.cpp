/*
 * Tests the shell's address policies against one live origin: where a navigation goes (show,
 * outside or refuse), what a request for a new window opens, and which downloads are allowed. It
 * also tests the outside-scheme list, link window labels, owned_text and the window title. One
 * table drives both the navigation test and the new-window test, so every address is checked
 * against both policies. Further tests cover a live origin with its own port and text that is no
 * address.
 */
#include "shell/policy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using address::Address;
using platform::url::Url;
using shell::Navigation;
using shell::NewWindow;

// Parsed on first use and kept for the process. The result is dereferenced without a check, so the
// literal has to parse.
const Address& live() {
    static const Address address = *Address::parse("https://app.kelmora.trade");
    return address;
}

// Turns a case's text into a Url. A text that does not parse is reported with the text itself, so
// the failing row can be found.
Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// One row of the shared table: the expected outcome of each policy for the same address.
struct Case {
    std::string_view url;
    Navigation navigation;
    NewWindow new_window;
};

// Every rule of both policies, in the order they are tried.
constexpr Case cases[] = {
    // The live origin stays inside, and opens link windows.
    {"https://app.kelmora.trade", Navigation::show, NewWindow::link_window},
    {"https://app.kelmora.trade/markets/aud?range=1d#top", Navigation::show, NewWindow::link_window},
    {"https://APP.Kelmora.Trade:443/x", Navigation::show, NewWindow::link_window},
    {"blob:https://app.kelmora.trade/7f1c", Navigation::show, NewWindow::link_window},
    // The program's own pages stay; they open nothing.
    {"kelmora://localhost/index.html", Navigation::show, NewWindow::nothing},
    {"KELMORA://localhost/offline.js", Navigation::show, NewWindow::nothing},
    {"kelmora://elsewhere/", Navigation::show, NewWindow::nothing},
    // The internal schemes stay and open nothing.
    {"about:blank", Navigation::show, NewWindow::nothing},
    {"about:srcdoc", Navigation::show, NewWindow::nothing},
    {"blob:https://other.example/7f1c", Navigation::show, NewWindow::nothing},
    {"blob:null/7f1c", Navigation::show, NewWindow::nothing},
    // Web, mail and telephone addresses of anywhere else go outside.
    {"http://app.kelmora.trade/", Navigation::outside, NewWindow::outside},
    {"https://app.kelmora.trade:8443/", Navigation::outside, NewWindow::outside},
    {"https://feeds.app.kelmora.trade/", Navigation::outside, NewWindow::outside},
    {"https://kelmora.trade/", Navigation::outside, NewWindow::outside},
    {"https://kelmora.localhost.example/", Navigation::outside, NewWindow::outside},
    // The asset scheme's word under ".localhost" is a loopback host like any
    // other: whatever listens there is not the program's.
    {"http://kelmora.localhost/index.html", Navigation::outside, NewWindow::outside},
    {"http://kelmora.localhost:8080/", Navigation::outside, NewWindow::outside},
    {"https://kelmora.localhost/", Navigation::outside, NewWindow::outside},
    {"http://localhost/index.html", Navigation::outside, NewWindow::outside},
    {"https://news.example/story?id=1", Navigation::outside, NewWindow::outside},
    {"mailto:desk@kelmora.trade", Navigation::outside, NewWindow::outside},
    {"tel:+61200000000", Navigation::outside, NewWindow::outside},
    // Everything else is refused and opens nothing.
    {"data:text/html,<p>hi", Navigation::refuse, NewWindow::nothing},
    {"file:///etc/passwd", Navigation::refuse, NewWindow::nothing},
    {"javascript:alert(1)", Navigation::refuse, NewWindow::nothing},
    {"ws://app.kelmora.trade/", Navigation::refuse, NewWindow::nothing},
    {"wss://app.kelmora.trade/", Navigation::refuse, NewWindow::nothing},
    {"ftp://files.example/", Navigation::refuse, NewWindow::nothing},
    {"sms:+61200000000", Navigation::refuse, NewWindow::nothing},
    {"x-custom://open?thing=1", Navigation::refuse, NewWindow::nothing},
    {"ws://kelmora.localhost/", Navigation::refuse, NewWindow::nothing},
    {"ftp://kelmora.localhost/", Navigation::refuse, NewWindow::nothing},
};

// Each row is checked on its own, with its address in the failure message, so one wrong row does
// not hide the others. Host and scheme case do not matter: the upper-case live host on its default
// port 443 still shows. Any change of scheme, port or subdomain sends the address outside.
TEST(NavigationPolicy, EachAddressMeetsTheFirstRuleThatFits) {
    for (const auto& c : cases)
        EXPECT_EQ(shell::navigation_for(live(), url(c.url)), c.navigation) << c.url;
}

// Uses the same rows as the navigation test. Shown addresses open a link window only when they
// belong to the live origin, including blob URLs made by it. The asset scheme and the other
// internal schemes show but open nothing. Outside rows go outside under both policies, and refused
// rows open nothing.
TEST(NewWindowPolicy, OwnedOpensLinkWindowsOutsideSchemesGoOutRestOpensNothing) {
    for (const auto& c : cases)
        EXPECT_EQ(shell::new_window_for(live(), url(c.url)), c.new_window) << c.url;
}

// Origins compare host and port as written. With the live origin on port 8443, the same host
// without that port goes outside. The loopback IP with the right port also goes outside, because
// it is a different host text.
TEST(NavigationPolicy, TheLiveOriginWithAPortIsAnOriginOfItsOwn) {
    const Address local = *Address::parse("https://localhost:8443");
    EXPECT_EQ(shell::navigation_for(local, url("https://localhost:8443/x")), Navigation::show);
    EXPECT_EQ(shell::navigation_for(local, url("https://localhost/x")), Navigation::outside);
    EXPECT_EQ(shell::navigation_for(local, url("https://127.0.0.1:8443/x")), Navigation::outside);
    EXPECT_EQ(shell::new_window_for(local, url("https://localhost:8443/y")), NewWindow::link_window);
}

// An exact, case-sensitive match on the bare scheme word. Upper-case HTTP and the empty string are
// refused here, even though full URLs with upper-case schemes are matched elsewhere after parsing.
TEST(OutsideSchemes, AreWebMailAndTelephoneOnly) {
    for (const char* scheme : {"http", "https", "mailto", "tel"})
        EXPECT_TRUE(shell::is_outside_scheme(scheme));
    for (const char* scheme : {"", "HTTP", "ftp", "sms", "ws", "wss", "file", "data", "blob", "about", "kelmora"})
        EXPECT_FALSE(shell::is_outside_scheme(scheme)) << scheme;
}

// Both the page and the download must belong to the live origin. A blob counts by the origin
// inside it, so a null-origin blob and another origin's blob are refused. An asset-scheme page, a
// blank page or empty page text refuse even a download from the live origin. A page may download
// its own address.
TEST(Downloads, OnlyAPageOfTheLiveOriginMayDownloadAndOnlyWhatIsTheLiveOrigins) {
    struct DownloadCase {
        std::string_view page;
        std::string_view download;
        bool allowed;
    };
    const DownloadCase downloads[] = {
        {"https://app.kelmora.trade/board", "https://app.kelmora.trade/export.csv", true},
        {"https://app.kelmora.trade/board", "blob:https://app.kelmora.trade/7f1c", true},
        {"https://app.kelmora.trade/export.csv", "https://app.kelmora.trade/export.csv", true},
        // What another origin made or serves, also inside the dashboard.
        {"https://app.kelmora.trade/board", "blob:null/7f1c", false},
        {"https://app.kelmora.trade/board", "blob:https://other.example/7f1c", false},
        {"https://app.kelmora.trade/board", "https://other.example/export.csv", false},
        {"https://app.kelmora.trade/board", "http://app.kelmora.trade/export.csv", false},
        {"https://app.kelmora.trade/board", "http://kelmora.localhost/export.csv", false},
        {"https://app.kelmora.trade/board", "kelmora://localhost/index.html", false},
        {"https://app.kelmora.trade/board", "data:text/csv,a", false},
        {"https://app.kelmora.trade/board", "", false},
        // Pages that are not the dashboard's.
        {"kelmora://localhost/", "blob:https://app.kelmora.trade/7f1c", false},
        {"https://other.example/", "https://app.kelmora.trade/export.csv", false},
        {"about:blank", "https://app.kelmora.trade/export.csv", false},
        {"", "https://app.kelmora.trade/export.csv", false},
    };
    for (const auto& c : downloads)
        EXPECT_EQ(shell::may_download(live(), c.page, c.download), c.allowed) << c.page << " " << c.download;
}

// The label is "extra-" followed by the decimal number, with no padding. The largest 64-bit value
// shows there is no width limit.
TEST(LinkWindows, AreLabelledExtraAndTheirNumber) {
    EXPECT_EQ(shell::link_window_label(1), "extra-1");
    EXPECT_EQ(shell::link_window_label(10), "extra-10");
    EXPECT_EQ(shell::link_window_label(std::numeric_limits<std::uint64_t>::max()), "extra-18446744073709551615");
}

// Only text that parses as an address of the live origin is owned. An out-of-range port such as
// 99999, prose and empty text fail to parse, so they are not owned. The asset scheme parses but is
// not the live origin.
TEST(OwnedText, IsFalseForTextThatIsNoAddress) {
    EXPECT_TRUE(shell::owned_text(live(), "https://app.kelmora.trade/board"));
    EXPECT_FALSE(shell::owned_text(live(), "kelmora://localhost/index.html"));
    EXPECT_FALSE(shell::owned_text(live(), ""));
    EXPECT_FALSE(shell::owned_text(live(), "https://app.kelmora.trade:99999/"));
    EXPECT_FALSE(shell::owned_text(live(), "not an address"));
}

// With no product name given, the fixed default title is used.
TEST(WindowTitle, IsTheProductNameOrKelmoraTrading) {
    EXPECT_EQ(shell::window_title("Kelmora Test"), "Kelmora Test");
    EXPECT_EQ(shell::window_title(std::nullopt), "Kelmora Trading");
}

} // namespace
