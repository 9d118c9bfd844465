// The web-platform-tests URL data: every case of urltestdata.json and
// toascii.json, but for the few listed below with the reason.

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/url.hpp"
#include "wpt_json.hpp"

using platform::url::Url;

namespace {

// Cases where libidn2 (IDNA2008) and the URL Standard (UTS #46) part ways.
// The program's own host is ASCII, and the web view hands over hosts already
// in ASCII form; these only matter for links to such hosts elsewhere.
const std::map<std::string, std::string> idna2008_departures = {
    {"ftp://%e2%98%83", "U+2603 SNOWMAN is DISALLOWED in IDNA2008"},
    {"https://%e2%98%83", "U+2603 SNOWMAN is DISALLOWED in IDNA2008"},
};
const std::map<std::string, std::string> toascii_departures = {
    {"a\u2020--", "U+2020 DAGGER is DISALLOWED in IDNA2008"},
    {"-\u2020", "U+2020 DAGGER is DISALLOWED in IDNA2008"},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
     "U+2020 DAGGER is DISALLOWED in IDNA2008 (and the label is over 63 octets)"},
};

std::string search_of(const Url& url) {
    auto q = url.query();
    return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const Url& url) {
    auto f = url.fragment();
    return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string port_of(const Url& url) {
    return url.port() ? std::to_string(*url.port()) : "";
}
std::string host_of(const Url& url) {
    return std::string(url.host()) + (url.port() ? ":" + port_of(url) : "");
}

// Compares every field a case gives; returns the mismatches as text.
std::string mismatches(const Url& url, const nlohmann::json& expected) {
    std::string out;
    auto check = [&](const char* field, const std::string& actual) {
        if (!expected.contains(field)) return;
        const auto want = expected[field].get<std::string>();
        if (want != actual) out += std::string(" ") + field + ": got \"" + actual + "\" want \"" + want + "\";";
    };
    check("href", url.href());
    check("protocol", std::string(url.scheme()) + ":");
    check("username", std::string(url.username()));
    check("password", std::string(url.password()));
    check("host", host_of(url));
    check("hostname", std::string(url.host()));
    check("port", port_of(url));
    check("pathname", std::string(url.path()));
    check("search", search_of(url));
    check("hash", hash_of(url));
    check("origin", url.origin().serialize());
    return out;
}

// Runs one case; returns "" when it passes, else what went wrong. The
// "relativeTo" hint marks failures that only lack a base; it is for harnesses
// that reuse inputs as bases, so it is not read here.
std::string run_case(const nlohmann::json& c) {
    const auto input = c["input"].get<std::string>();
    std::optional<Url> base;
    if (!c["base"].is_null()) {
        auto parsed = Url::parse(c["base"].get<std::string>());
        if (!parsed) return "base did not parse: " + parsed.error().message;
        base = std::move(*parsed);
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (c.value("failure", false)) return url ? "parsed as " + url->href() + ", expected failure" : "";
    if (!url) return "failed: " + url.error().message;
    // What parses serialises to a text that parses back to itself.
    auto again = Url::parse(url->href());
    if (!again || again->href() != url->href()) return "href " + url->href() + " does not parse again to itself";
    return mismatches(*url, c);
}

TEST(UrlConformance, UrlTestData) {
    const auto data = wpt::load("url/urltestdata.json");
    std::size_t ran = 0;
    std::set<std::string> seen_departures;
    for (const auto& c : data) {
        if (c.is_string()) continue; // section comment
        const auto input = c["input"].get<std::string>();
        const auto problem = run_case(c);
        if (auto it = idna2008_departures.find(input); it != idna2008_departures.end()) {
            seen_departures.insert(input);
            EXPECT_NE(problem, "") << input << " now passes; take it off the list";
            continue;
        }
        ++ran;
        EXPECT_EQ(problem, "") << "input \"" << input << "\" base " << c["base"];
    }
    EXPECT_EQ(seen_departures.size(), idna2008_departures.size());
    EXPECT_GT(ran, 850u);
}

// toascii.json: each input is the host of a special URL; a null output means
// the URL must fail.
TEST(UrlConformance, ToAscii) {
    const auto data = wpt::load("url/toascii.json");
    for (const auto& c : data) {
        if (c.is_string()) continue;
        const auto input = c["input"].get<std::string>();
        std::string problem;
        for (const std::string prefix : {"https://", "file://"}) {
            auto url = Url::parse(prefix + input + "/x");
            if (c["output"].is_null()) {
                if (url) problem += prefix + " parsed as " + url->href() + "; ";
            } else if (!url) {
                problem += prefix + " failed: " + url.error().message + "; ";
            } else if (url->host() != c["output"].get<std::string>()) {
                problem += prefix + " host " + std::string(url->host()) + "; ";
            } else if (auto again = Url::parse(url->href()); !again || again->href() != url->href()) {
                problem += prefix + " href " + url->href() + " does not parse again; ";
            }
        }
        if (toascii_departures.contains(input)) {
            EXPECT_NE(problem, "") << input << " now passes; take it off the list";
            continue;
        }
        EXPECT_EQ(problem, "") << "input \"" << input << "\" want " << c["output"];
    }
}

} // namespace
