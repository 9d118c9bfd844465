// The update publishers' example in README.md, taken from the file itself
// and run as it stands: its manifest and its commands pack a bundle, sign it
// with the real minisign tool and write the manifest; the updater then finds,
// downloads and installs that update from a local HTTPS server. What the
// example leaves to the publisher stands in as the README says: a test key
// pair under the example's file names, a small bundle in build/, and the
// local server's address in place of the update host.
#include "platform/updater/self_updater.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "minisign_tool.hpp"
#include "support.hpp"
#include "support/folders.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using kelmora::test::HttpsServer;
using kelmora::test::test_tls;
using kelmora_test::MinisignKey;
using nlohmann::json;

constexpr std::string_view section_title = "\n## Publishing an update\n";
constexpr std::string_view update_host = "https://updates.kelmora.trade";

// The section of the README about publishing, up to the next section.
std::optional<std::string> publishing_section() {
    const std::string readme = kelmora_test::read_file(fs::path(KELMORA_SOURCE_DIR) / "README.md");
    const auto start = readme.find(section_title);
    if (start == std::string::npos) return std::nullopt;
    const auto end = readme.find("\n## ", start + section_title.size());
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The body of the first fenced block of `language` in `text`.
std::optional<std::string> fenced(const std::string& text, std::string_view language) {
    const std::string open = "\n```" + std::string(language) + "\n";
    const auto start = text.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto body = start + open.size();
    const auto end = text.find("\n```", body);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(body, end - body + 1);
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class PublishedUpdate : public testing::Test {
  protected:
    PublishedUpdate() {
        for (auto dir : {"publisher", "publisher/build", "apps", "tmp", "home"})
            fs::create_directory(scratch_.root() / dir);
        kelmora_test::make_bundle(publisher() / "build/Kelmora Trading.app", "new");
        kelmora_test::make_bundle(installed(), "old");
        key_ = MinisignKey::generate(publisher(), "kelmora-update");
    }

    fs::path publisher() const { return scratch_.root() / "publisher"; }
    fs::path installed() const { return scratch_.root() / "apps/Kelmora Trading.app"; }

    // Serves what the publisher made: the manifest at the update address's
    // path, every package beside it.
    void publish() {
        ASSERT_TRUE(server_.set_route("/latest.json", {.body = kelmora_test::read_file(publisher() / "latest.json")}));
        for (const auto& entry : fs::directory_iterator(publisher())) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".tar.gz")) continue;
            ASSERT_TRUE(server_.set_route("/" + name, {.body = kelmora_test::read_file(entry.path())}));
        }
    }

    UpdateResult<SelfUpdater> updater() const {
        ConfigRecord record;
        record.plugins["updater"] = json{{"endpoints", {server_.url("/latest.json")}},
                                         {"pubkey", key_.public_b64()},
                                         {"requireSignedVersion", true}};
        PackageInfo running;
        running.version = *Version::parse("0.1.1");
        Options request;
        request.extra_ca_file = test_tls().ca.string();
        request.proxy_environment = http::Environment{};
        return SelfUpdater::make(record, running, installed() / "Contents/MacOS/app", request,
                                 {.temp_dir = scratch_.root() / "tmp", .home_dir = scratch_.root() / "home"});
    }

    kelmora::test::Folders scratch_{"kelmora-published-update"};
    HttpsServer server_ = HttpsServer::must_start({.host = "127.0.0.1"});
    MinisignKey key_;
};

TEST_F(PublishedUpdate, TheReadmeExamplePacksSignsAndInstalls) {
    const auto section = publishing_section();
    ASSERT_TRUE(section) << "README.md has no section \"Publishing an update\"";
    auto manifest = fenced(*section, "json");
    const auto commands = fenced(*section, "sh");
    ASSERT_TRUE(manifest) << "the section shows no manifest";
    ASSERT_TRUE(commands) << "the section shows no commands";
    ASSERT_NE(manifest->find(update_host), std::string::npos);
    // The origin without its final "/", as the update host is written.
    std::string origin = server_.url("/");
    origin.pop_back();
    replace_all(*manifest, update_host, origin);
    kelmora_test::write_file(publisher() / "manifest.json", *manifest);

    auto ran = kelmora::test::run({.argv = {"sh", "-eu", "-c", *commands}, .working_directory = publisher()});
    ASSERT_TRUE(ran) << ran.error().message;
    ASSERT_EQ(*ran, 0) << "the example's commands failed:\n" << *commands;
    publish();

    auto made = updater();
    ASSERT_TRUE(made) << made.error().describe();
    auto found = made->check();
    ASSERT_TRUE(found) << found.error().describe();
    ASSERT_TRUE(*found) << "the published manifest offers no update";
    const Update& update = **found;
    EXPECT_EQ(update.version.to_string(), "0.1.2");
    auto package = made->download(update);
    ASSERT_TRUE(package) << package.error().describe();
    auto done = made->install(update, *package);
    ASSERT_TRUE(done) << done.error().describe();
    EXPECT_EQ(kelmora_test::bundle_marker(installed()), "new");
    EXPECT_TRUE(kelmora_test::listing(scratch_.root() / "tmp").empty());
}

} // namespace
} // namespace platform::updater
