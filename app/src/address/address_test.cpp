#include "address/address.hpp"

#include <gtest/gtest.h>

#include "config/build_constants.hpp"

using address::Address;
using platform::url::Url;

namespace {

constexpr std::string_view live = "https://app.kelmora.trade";

Address live_address() {
    auto parsed = Address::parse(live);
    EXPECT_TRUE(parsed) << parsed.error().message;
    return std::move(*parsed);
}

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
    return std::move(*parsed);
}

TEST(Address, TextEndsWithSlashAndOriginIsTheCompiledText) {
    const auto address = live_address();
    EXPECT_EQ(address.text(), "https://app.kelmora.trade/");
    EXPECT_EQ(address.origin(), live);
}

TEST(Address, CompiledInAddressParsesToItsOwnOrigin) {
    auto parsed = Address::parse(config::live_address);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->origin(), config::live_address);
    EXPECT_EQ(parsed->text(), std::string(config::live_address) + "/");
    EXPECT_TRUE(parsed->owns(parsed->url()));
}

TEST(Address, OwnsTheLiveOriginWhateverThePathQueryOrFragment) {
    const auto address = live_address();
    for (const char* text : {
             "https://app.kelmora.trade",
             "https://app.kelmora.trade/",
             "https://app.kelmora.trade/orders/42?tab=open#row-7",
             "https://app.kelmora.trade:443/x",
             "HTTPS://APP.KELMORA.TRADE/",
             "https://%61pp.kelmora.trade/",          // percent-encoded letter in the host
             "https://\xEF\xBD\x81pp.kelmora.trade/", // FULLWIDTH LATIN SMALL LETTER A, mapped by IDNA
             "https://user:secret@app.kelmora.trade/",
             "https://app.kelmora.trade\\orders",
             "blob:https://app.kelmora.trade/6f1c0d5e-uuid",
             "blob:https://app.kelmora.trade:443/6f1c0d5e-uuid",
         })
        EXPECT_TRUE(address.owns(url(text))) << text;
}

TEST(Address, OwnsNothingOfAnotherOrigin) {
    const auto address = live_address();
    for (const char* text : {
             "http://app.kelmora.trade/",
             "https://app.kelmora.trade:8443/",
             "https://www.app.kelmora.trade/",
             "https://kelmora.trade/",
             "https://app.kelmora.trade./",
             "https://app.kelmora.trade.evil.example/",
             "https://app.kelmora.trade@evil.example/",
             "https://evil.example/#https://app.kelmora.trade/",
             "https://evil.example/?next=https://app.kelmora.trade/",
             "wss://app.kelmora.trade/",
             "ws://app.kelmora.trade/",
             "ftp://app.kelmora.trade/",
             "file:///app.kelmora.trade/",
             "kelmora://localhost/index.html",
             "about:blank",
             "data:text/html,<p>hi</p>",
             "javascript:location='https://app.kelmora.trade/'",
             "blob:http://app.kelmora.trade/uuid",
             "blob:kelmora://localhost/uuid",
             "blob:file:///tmp/x",
             "blob:blob:https://app.kelmora.trade/uuid",
             "blob:not a url",
         })
        EXPECT_FALSE(address.owns(url(text))) << text;
}

TEST(Address, AnOpaqueOriginIsNeverOwnedNotEvenTheSecondTime) {
    const auto address = live_address();
    const auto blank = url("about:blank");
    EXPECT_FALSE(address.owns(blank));
    EXPECT_FALSE(address.owns(blank));
}

// A test build's live address: a loopback host with its own port.
TEST(Address, HostAndPortOfALocalAddressAreComparedExactly) {
    auto parsed = Address::parse("https://127.0.0.1:8443");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), "https://127.0.0.1:8443/");
    EXPECT_EQ(parsed->origin(), "https://127.0.0.1:8443");
    EXPECT_TRUE(parsed->owns(url("https://127.0.0.1:8443/dashboard")));
    EXPECT_TRUE(parsed->owns(url("https://0x7f.0.0.1:8443/"))); // the same address, written otherwise
    EXPECT_FALSE(parsed->owns(url("https://127.0.0.1/")));
    EXPECT_FALSE(parsed->owns(url("https://localhost:8443/")));

    auto v6 = Address::parse("https://[::1]:8443");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->origin(), "https://[::1]:8443");
    EXPECT_TRUE(v6->owns(url("https://[0:0:0:0:0:0:0:1]:8443/x")));
}

TEST(Address, TextThatIsNoUrlFailsWithTheParsersReason) {
    for (const auto& [text, reason] : std::initializer_list<std::pair<const char*, const char*>>{
             {"https://", "missing host"},
             {"app.kelmora.trade", "relative URL without a base"},
             {"https://app.kelmora.trade:99999", "invalid port number"},
             {"https://app kelmora.trade", "forbidden character in host"},
         }) {
        auto parsed = Address::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, reason) << text;
    }
}

} // namespace
