// Downloads in a real web view: the dashboard's land in the user's download
// folder, made when missing, beside files of the same name without touching
// them; a download from a frame of another origin leaves no file.

#include <fstream>
#include <iterator>
#include <set>

#include "shell/main_window.hpp"
#include "window_scenario.hpp"

namespace kelmora::window_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::shell;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        out.insert(entry.path().filename().string());
    return out;
}

// A download of `text` under `name` that the page itself makes, as a
// dashboard's export does.
std::string blob_download(const std::string& name, const std::string& text) {
    return "(() => { const a = document.createElement('a');"
           " a.href = URL.createObjectURL(new Blob(['" +
           text +
           "'], {type: 'application/octet-stream'}));"
           " a.download = '" +
           name + "'; document.body.append(a); a.click(); return true; })()";
}

// A frame of another origin (a sandboxed one has an origin of its own) that
// downloads a blob it makes, with no help from the dashboard.
const char* const foreign_frame = R"(
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts allow-downloads';
  sandboxed.srcdoc = `<script>
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['theirs'], {type: 'application/octet-stream'}));
    a.download = 'sandboxed.csv';
    document.documentElement.append(a);
    a.click();
  <\/script>`;
  document.body.append(sandboxed);
  true)";

void downloads() {
    // An export whose connection breaks off halfway.
    WindowScenario scenario({.routes = {{"/cut.csv",
                                         {.headers = {{"Content-Type", "text/csv"},
                                                      {"Content-Disposition", "attachment; filename=\"cut.csv\""}},
                                          .body = "half of it",
                                          .cut = true}}}});
    auto& server = scenario.server();
    // The user's download folder, not made yet.
    const fs::path folder = scenario.root() / "Downloads";
    std::ofstream(scenario.root() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    scenario.run_on_dashboard([&server, &folder](const ps::AppHandle&, const ps::Window& main) {
        ASSERT_TRUE(js(main, foreign_frame));
        // From the dashboard, but cut off: nothing is kept, not even in part.
        ASSERT_TRUE(js(main, "(() => { const a = document.createElement('a'); a.href = '/cut.csv';"
                             " a.download = 'cut.csv'; document.body.append(a); a.click(); return true; })()"));
        ASSERT_TRUE(server.wait_for("/cut.csv"));

        // The dashboard's own: the folder is made and the file lands.
        ASSERT_TRUE(js(main, blob_download("first.txt", "one")));
        ASSERT_TRUE(eventually([&] { return names(folder).contains("first.txt"); }, 20s)) << folder;
        EXPECT_EQ(read(folder / "first.txt"), "one");

        // A file of the user's own under the name the dashboard suggests
        // stays as it is; the download takes a numbered name beside it.
        std::ofstream(folder / "report.csv") << "mine";
        ASSERT_TRUE(js(main, blob_download("report.csv", "from the dashboard")));
        ASSERT_TRUE(eventually([&] { return names(folder).contains("report (1).csv"); }, 20s));
        EXPECT_EQ(read(folder / "report (1).csv"), "from the dashboard");
        EXPECT_EQ(read(folder / "report.csv"), "mine");

        // Nothing else: neither the frame's download nor a partial file.
        EXPECT_EQ(names(folder), (std::set<std::string>{"first.txt", "report.csv", "report (1).csv"}));
        EXPECT_EQ(js_json(main, "location.href"), server.url("/"));
    });
}

TEST(Downloads, TheDashboardsLandBesideTheUsersFilesAndOtherOriginsLeaveNone) {
    KELMORA_IN_CHILD(downloads());
}

} // namespace
} // namespace kelmora::window_test
