/*
 * Tests the pure functions that turn a notification or an authorization prompt into a NotifyCall
 * and fit it to a service. Presentation flags become sound, transient and urgency hints, and
 * authorization options become the prompt's body. Sender fields and texts are repaired into valid
 * UTF-8. The body is markup-escaped according to the service's capabilities.
 */
#include <gtest/gtest.h>

#include "delivery.hpp"

namespace n = platform::notifications;
namespace p = platform::notifications::presentation;

TEST(Delivery, PresentationBecomesHints) {
    // shown is what presented() must answer. sound expects a sound_name and no suppress_sound. An
    // empty urgency means no urgency hint is set.
    struct Case {
        unsigned presentation;
        bool sound_in_content;
        bool shown;
        bool sound;
        bool transient;
        std::optional<std::uint8_t> urgency;
    };
    // Read across the rows: a sound is kept only when both the flag and the content ask for it.
    // Each row without list is transient. List alone is the one row with urgency 0. Sound-only,
    // badge-only and zero count as not shown.
    const Case cases[] = {
        {p::banner | p::list | p::sound, true, true, true, false, std::nullopt},
        {p::banner | p::list | p::sound, false, true, false, false, std::nullopt},
        {p::banner | p::list, true, true, false, false, std::nullopt},
        {p::banner, true, true, false, true, std::nullopt},
        {p::alert | p::sound, true, true, true, true, std::nullopt},
        {p::list, true, true, false, false, std::uint8_t{0}},
        {p::sound, true, false, true, true, std::nullopt},
        {p::badge, true, false, false, true, std::nullopt},
        {0, true, false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presentation);
        n::Content content{"Title", "Body", c.sound_in_content, nullptr};
        auto call = n::notification_call({"App", "", ""}, content, c.presentation, 7);
        EXPECT_EQ(n::presented(c.presentation), c.shown);
        EXPECT_EQ(call.hints.sound_name.has_value(), c.sound);
        EXPECT_EQ(call.hints.suppress_sound, !c.sound);
        EXPECT_EQ(call.hints.transient, c.transient);
        EXPECT_EQ(call.hints.urgency, c.urgency);
        // replaces_id 7 is passed through unchanged.
        EXPECT_EQ(call.replaces_id, 7u);
        EXPECT_EQ(call.summary, "Title");
        EXPECT_EQ(call.body, "Body");
        // One action pair, key "default" with label "Open". An expire_timeout of -1 leaves expiry
        // to the server.
        EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open"}));
        EXPECT_EQ(call.expire_timeout, -1);
    }
}

TEST(Delivery, QuestionNamesWhatIsAskedFor) {
    namespace a = platform::notifications::authorization;
    // Each set option adds a word in the order alerts, sounds, icon badges, joined with commas and
    // a final "and". With no options the body is empty.
    const std::pair<unsigned, std::string> cases[] = {
        {a::alert | a::sound, "Notifications may include alerts and sounds."},
        {a::alert, "Notifications may include alerts."},
        {a::alert | a::sound | a::badge, "Notifications may include alerts, sounds, and icon badges."},
        {0, ""},
    };
    for (const auto& [options, body] : cases) {
        auto call = n::prompt_call({"Kelmora Trading", "", ""}, options);
        EXPECT_EQ(call.body, body);
        // The curly quotes are written as escapes. The prompt carries urgency 2 (critical), and
        // expire_timeout 0 means it does not expire on its own.
        EXPECT_EQ(call.summary, "\u201cKelmora Trading\u201d Would Like to Send You Notifications");
        // Actions alternate key and label, so "deny" and "allow" are what the service reports
        // back.
        EXPECT_EQ(call.actions, (std::vector<std::string>{"deny", "Don\u2019t Allow", "allow", "Allow"}));
        EXPECT_EQ(call.hints.urgency, std::uint8_t{2});
        EXPECT_EQ(call.expire_timeout, 0);
    }
}

TEST(Delivery, EveryCallSaysWhoSendsIt) {
    // The icon is a file URI with a percent-encoded space, and it must be passed through
    // unchanged.
    const n::Sender sender{"Kelmora Trading", "file:///opt/Kelmora%20Trading.app/Contents/Resources/icon.png",
                           "trade.kelmora.desktop"};
    const n::NotifyCall calls[] = {
        n::notification_call(sender, n::Content{"T", "B", true, nullptr}, p::banner | p::sound, 0),
        n::notification_call(sender, n::Content{"T", "B", false, nullptr}, p::list, 3),
        n::prompt_call(sender, 6),
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.app_name, "Kelmora Trading");
        EXPECT_EQ(call.app_icon, sender.icon);
        EXPECT_EQ(call.hints.desktop_entry, "trade.kelmora.desktop");
    }
    // Without an entry to name, no hint rather than an empty one.
    const auto bare = n::prompt_call({"Kelmora Trading", "", ""}, 6);
    EXPECT_EQ(bare.app_icon, "");
    EXPECT_EQ(bare.hints.desktop_entry, std::nullopt);
}

TEST(Delivery, TextsSentAreValidUtf8) {
    // Each invalid byte becomes U+FFFD (EF BF BD). The cut three-byte sequence leaves two bytes,
    // which give two replacements. An embedded NUL is replaced as well, so the text cannot end
    // early.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", "caf\xc3\xa9 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe2\x80", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0inside", 10), "nul\xef\xbf\xbdinside"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(n::valid_utf8(in), out);
    auto call = n::notification_call({"A\xff", "i\xfe", "e\xfd"}, n::Content{"T\xfe", "B\xc0\x80", true, nullptr},
                                     p::banner, 0);
    // Every sender field and the summary come out repaired, not only the body.
    EXPECT_EQ(call.app_name, "A\xef\xbf\xbd");
    EXPECT_EQ(call.app_icon, "i\xef\xbf\xbd");
    EXPECT_EQ(call.hints.desktop_entry, "e\xef\xbf\xbd");
    EXPECT_EQ(call.summary, "T\xef\xbf\xbd");
}

TEST(Delivery, MarkupEscaping) {
    // Only &, < and > are escaped, and quotes stay as they are. An existing entity is escaped
    // again, so it shows exactly as typed.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"P&L < 5%", "P&amp;L &lt; 5%"},
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"<a href=\"https://x.example/\">x</a>", "&lt;a href=\"https://x.example/\"&gt;x&lt;/a&gt;"},
        {"&amp; stays text", "&amp;amp; stays text"},
        {"'quotes' \"stay\"", "'quotes' \"stay\""},
        {">>><<<&&&", "&gt;&gt;&gt;&lt;&lt;&lt;&amp;&amp;&amp;"},
        {"\xC3\xA9t\xC3\xA9 & \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 &amp; \xE2\x82\xAC"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(n::escape_markup(text), escaped) << text;
}

TEST(Delivery, WhatTheServiceCanDo) {
    const auto none = n::read_capabilities({});
    EXPECT_FALSE(none.body_markup);
    EXPECT_FALSE(none.actions);
    // Unrelated capability names sit beside the two that matter and must not disturb them.
    const auto all = n::read_capabilities({"actions", "body", "body-hyperlinks", "body-markup", "sound"});
    EXPECT_TRUE(all.body_markup);
    EXPECT_TRUE(all.actions);
    // Names are matched whole, letter case included.
    const auto near = n::read_capabilities({"Body-Markup", "action", "body-markup-x"});
    EXPECT_FALSE(near.body_markup);
    EXPECT_FALSE(near.actions);
}

TEST(Delivery, OnlyTheBodyIsEscapedAndOnlyForMarkup) {
    // Escaping happens in for_service, not in notification_call. The call keeps the raw text, and
    // only the body changes, and only when body_markup is on.
    n::Content content{"A & <b>", "B & <i>", false, nullptr};
    const auto call = n::notification_call({"App <x>", "", ""}, content, p::banner, 0);
    const auto markup = n::for_service(call, {.body_markup = true, .actions = true});
    EXPECT_EQ(markup.summary, "A & <b>");
    EXPECT_EQ(markup.app_name, "App <x>");
    EXPECT_EQ(markup.body, "B &amp; &lt;i&gt;");
    EXPECT_EQ(n::for_service(call, {.body_markup = false, .actions = true}).body, "B & <i>");
    // Not knowing, escape: a stray "&amp;" is better than a page's link.
    EXPECT_EQ(n::for_service(call, n::unknown_capabilities).body, "B &amp; &lt;i&gt;");
}
