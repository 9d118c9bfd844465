// Page commands in the assembled program: the dashboard in the main window
// gets through the access list to the program's handler; a name the list
// does not hold, a plugin command and a link window are refused with the
// list's text; a call without the run's invoke key (a wrong one, none, one
// that is not text) gets no answer at all; an inner frame of
// "kelmora.localhost", a loopback host like any other, never loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <nlohmann/json.hpp>

#include "e2e_constants.hpp"
#include "harness.hpp"

namespace kelmora::e2e {
namespace {

using nlohmann::json;

const std::string inner_origin = "https://kelmora.localhost:" + std::to_string(constants::live_port);

// Each page reports what its calls got: {"ok": value}, {"err": text} or, for
// the forged calls, whether any was answered.
const std::string reporting = R"(
const report = (name, value) =>
  fetch("/report?" + encodeURIComponent(JSON.stringify({name, value})), {cache: "no-store"});
const call = (name, command, payload) =>
  window.__kelmoraInvoke(command, payload).then((ok) => report(name, {ok}), (err) => report(name, {err}));
)";

const std::string dashboard = R"(<!doctype html><meta charset="utf-8"><title>Dashboard</title><body><script>)" +
                              reporting + R"(
call("listed name", "notification_permission");
call("other letter case", "Notify", {id: "1", title: "t", body: "b"});
call("invented name", "open_everything");
call("plugin command", "plugin:opener|open_url", {url: "https://example.com/"});
call("updater plugin command", "plugin:updater|check");

// Calls that do not come from the invoke function: a wrong key, none, and one
// that is not text. A proper call made after them is answered after them, so
// by then they were dropped.
let answered = false;
document.addEventListener("kelmora:answer", (event) => {
  if (JSON.parse(event.detail).id >= 424242) answered = true;
});
for (const forged of [{id: 424242, key: "not the key", cmd: "notification_permission"},
                      {id: 424243, cmd: "notification_permission"},
                      {id: 424244, key: 7, cmd: "notification_permission"}])
  document.dispatchEvent(new CustomEvent("kelmora:invoke", {detail: JSON.stringify(forged)}));
window.__kelmoraInvoke("notification_permission").finally(
  () => report("forged calls", answered ? "answered" : "no answer"));

const frame = document.createElement("iframe");
frame.src = ")" + inner_origin +
                              R"(/frame";
document.body.append(frame);

// The whole page is a link to a new window, for a click made with the pointer.
const link = document.createElement("a");
link.href = "/link";
link.target = "_blank";
link.style = "position: fixed; inset: 0; display: block";
document.body.append(link);
</script>)";

const std::string frame_page =
    R"(<!doctype html><meta charset="utf-8"><script>)" + reporting +
    R"(call("inner frame of another origin", "notify", {id: "1", title: "t", body: "b"});</script>)";
const std::string link_page = R"(<!doctype html><meta charset="utf-8"><script>)" + reporting +
                              R"(call("link window", "notify", {id: "1", title: "t", body: "b"});</script>)";

std::map<std::string, json> page_reports(const HttpsServer& server) {
    std::map<std::string, json> out;
    for (const auto& text : server.reports()) {
        const auto report = json::parse(text, nullptr, false);
        if (report.is_object()) out[report.value("name", "")] = report["value"];
    }
    return out;
}

json refused(const std::string& command) {
    return {{"err", "Command " + command + " not allowed by ACL"}};
}

// Makes a recorder the default handler for web addresses in the program's
// folders; the addresses it was handed go to the file it returns.
std::filesystem::path record_outside_addresses(const Folders& folders) {
    namespace fs = std::filesystem;
    const fs::path log = folders.root() / "opened.log", script = folders.root() / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(folders.data() / "applications");
    std::ofstream(folders.data() / "applications" / "kelmora-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(folders.root() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=kelmora-test-recorder.desktop\n"
        << "x-scheme-handler/https=kelmora-test-recorder.desktop\n";
    return log;
}

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Channel, OnlyTheDashboardInTheMainWindowGetsThroughAndAWrongKeyGetsNoAnswer) {
    PrivateDisplay desktop;
    PrivateBus bus;
    Folders folders;
    const auto opened = record_outside_addresses(folders);
    auto server = serve(constants::live_port,
                        {{"/", {.body = dashboard}}, {"/frame", {.body = frame_page}}, {"/link", {.body = link_page}}});
    Program program(folders, bus);
    ASSERT_TRUE(eventually([&] { return page_reports(server).size() == 6; }))
        << page_reports(server).size() << " reports\n"
        << program.standard_error();
    // A link window comes from a user's click only.
    const std::string main = main_window_of(program);
    ASSERT_FALSE(main.empty()) << program.standard_error();
    ASSERT_TRUE(eventually([&] {
        (void)test::run({"xdotool", "mousemove", "--window", main, "300", "300", "click", "1"});
        return eventually([&] { return page_reports(server).contains("link window"); }, 2s);
    })) << program.standard_error();
    const auto seen = page_reports(server);

    // The listed name reached the program's handler, whatever it answers there.
    ASSERT_TRUE(seen.contains("listed name"));
    EXPECT_NE(seen.at("listed name"), refused("notification_permission"));
    EXPECT_TRUE(seen.at("listed name").contains("ok") || seen.at("listed name").contains("err"));

    EXPECT_EQ(seen.at("other letter case"), refused("Notify"));
    EXPECT_EQ(seen.at("invented name"), refused("open_everything"));
    EXPECT_EQ(seen.at("plugin command"), refused("plugin:opener|open_url"));
    EXPECT_EQ(seen.at("updater plugin command"), refused("plugin:updater|check"));
    EXPECT_EQ(seen.at("link window"), refused("notify"));
    EXPECT_EQ(seen.at("forged calls"), "no answer");

    // The frame of "kelmora.localhost" was handed outside, never loaded.
    EXPECT_TRUE(eventually([&] { return text_of(opened) == inner_origin + "/frame\n"; })) << text_of(opened);
    EXPECT_FALSE(seen.contains("inner frame of another origin"));
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, "/frame");
    // One line each on standard error.
    const std::string log = program.standard_error();
    const std::string line = "kelmora shell: dropped page command";
    std::size_t dropped = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++dropped;
    EXPECT_EQ(dropped, 3u) << log;
    for (const char* reason : {": wrong invoke key\n", ": no invoke key\n", ": an invoke key that is not text\n"})
        EXPECT_NE(log.find(std::string("\"notification_permission\" from window \"main\"") + reason), std::string::npos)
            << reason << log;
    EXPECT_TRUE(program.stays_running(0ms));
}

// A page that sends calls without the key as fast as it can: a few lines on
// standard error, then a count of those left out, not one line each.
const std::string flooding =
    R"(<!doctype html><meta charset="utf-8"><title>Dashboard</title><body><script>)" + reporting + R"(
for (let i = 0; i < 10000; ++i)
  document.dispatchEvent(new CustomEvent("kelmora:invoke", {detail: JSON.stringify({id: i, cmd: "notify"})}));
// Answered after all of them, so by then each was dropped.
window.__kelmoraInvoke("notification_permission").finally(() => report("flooded", true));
</script>)";

TEST(Channel, CallsWithoutTheKeyBySheerNumberWriteAFewLinesAndACount) {
    PrivateDisplay desktop;
    PrivateBus bus;
    Folders folders;
    auto server = serve(constants::live_port, {{"/", {.body = flooding}}});
    const auto started = std::chrono::steady_clock::now();
    Program program(folders, bus);
    ASSERT_TRUE(eventually([&] { return page_reports(server).contains("flooded"); }, 60s)) << program.standard_error();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    program.send(SIGTERM);
    ASSERT_EQ(program.wait_exit(20s), 0);

    const std::string log = program.standard_error();
    const auto count = [&](const std::string& text) {
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    };
    const std::size_t shown =
        count("kelmora shell: dropped page command \"notify\" from window \"main\": no invoke key\n");
    // Ten at once, then two a second at most.
    EXPECT_GE(shown, 1u) << log;
    EXPECT_LE(shown, 10u + 2u * static_cast<std::size_t>(seconds + 1)) << seconds << " s\n" << log;
    std::printf("%zu lines for 10000 calls without the key in about %lld s\n", shown, static_cast<long long>(seconds));
    // Every call left out is counted once, in the summaries.
    std::uint64_t left_out = 0;
    const std::regex summary("kelmora shell: ([0-9]+) more dropped page commands not shown\n");
    for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it)
        left_out += std::stoull((*it)[1].str());
    EXPECT_EQ(shown + left_out, 10000u) << log;
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 200) << log;
}

} // namespace
} // namespace kelmora::e2e
