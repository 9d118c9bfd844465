// `cmake --install` of this build as the desktop sees it: the entry passes
// desktop-file-validate, every icon the theme asks for is there, the window
// the installed executable shows has the class the entry names, a launcher
// starts it through the entry's Exec, and uninstall leaves nothing behind.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

#include "e2e_constants.hpp"
#include "harness.hpp"

namespace kelmora::e2e {
namespace {

namespace fs = std::filesystem;

const std::string identifier(constants::identifier);
const std::string title(constants::product_name);
const fs::path build_dir = KELMORA_BINARY_DIR;
// It is joined onto both the staged root and the prefix, so it must be a relative path; under
// std::filesystem::path's operator/, an absolute right side would replace the left one.
const fs::path contents = fs::path(KELMORA_INSTALL_BUNDLE_DIR) / "Kelmora Trading.app/Contents";
// For each size, a PNG with that width and height is expected under hicolor/NxN/apps.
constexpr int icon_sizes[] = {KELMORA_ICON_SIZES};

// Failing ASSERTs return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test.
void install(const std::vector<std::string>& options, const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> argv{"cmake", "--install", build_dir.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto status = test::run(test::Spawn{.argv = argv, .environment = env}, 120s);
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_EQ(*status, 0);
}

void uninstall() {
    auto status = test::run({"cmake", "--build", build_dir.string(), "--target", "uninstall"}, 120s);
    ASSERT_TRUE(status) << status.error().message;
    // This uses EXPECT, so a failed uninstall still lets the caller check what was left behind.
    EXPECT_EQ(*status, 0);
}

// The [Desktop Entry] group's keys, as written.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line, group;
    // Keys outside the [Desktop Entry] group are skipped; a key repeated in the group keeps its
    // last value, and localised keys such as Name[fr] are stored under their full text.
    while (std::getline(in, line)) {
        if (line.starts_with("[")) group = line;
        const auto eq = line.find('=');
        if (group == "[Desktop Entry]" && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

void expect_valid(const fs::path& entry) {
    auto said = test::output_of({"desktop-file-validate", entry.string()});
    ASSERT_TRUE(said) << said.error().message;
    // desktop-file-validate prints nothing for a valid entry, so any warning fails the test too.
    EXPECT_EQ(*said, "");
}

// Width and height from a PNG's header; zeros when it is not one.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // Reading fewer than 24 bytes sets the stream's fail state; bytes 1 to 3 of the PNG signature
    // spell "PNG".
    if (!in || std::string(reinterpret_cast<char*>(head + 1), 3) != "PNG") return {0, 0};
    auto be = [&](int at) {
        // Reads four bytes as a big-endian number: 00 00 01 00 gives 256.
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
               head[at + 3];
    };
    // PNG requires IHDR as the first chunk, so after the 8-byte signature and the chunk's length
    // and type, its width sits at byte 16 and its height at byte 20.
    return {be(16), be(20)};
}

// The class half of a window's WM_CLASS.
std::string window_class(const std::string& window) {
    auto said = test::output_of({"xprop", "-id", window, "WM_CLASS"});
    if (!said) return "";
    // WM_CLASS(STRING) = "instance", "Class"
    const auto end = said->rfind('"');
    // Takes the last quoted text: in WM_CLASS(STRING) = "a", "B", end is the final quote and start
    // the one before it, which gives B.
    const auto start = end == std::string::npos ? end : said->rfind('"', end - 1);
    return start == std::string::npos ? "" : said->substr(start + 1, end - start - 1);
}

TEST(Install, StagedUnderDestdirHoldsAValidEntryEveryIconAndTheBundleWhoseWindowHasTheEntrysClass) {
    Folders folders;
    PrivateBus bus;
    const fs::path stage = folders.root() / "stage";
    const fs::path prefix = KELMORA_INSTALL_PREFIX;
    // relative_path drops the leading root, so a prefix of /usr/local becomes stage/usr/local
    // instead of replacing stage.
    const fs::path root = stage / prefix.relative_path();
    ASSERT_NO_FATAL_FAILURE(install({}, {{"DESTDIR", stage.string()}}));

    const fs::path entry = root / "share/applications" / (identifier + ".desktop");
    expect_valid(entry);
    const auto keys = entry_keys(entry);
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), title);
    EXPECT_EQ(keys.at("Icon"), identifier);
    EXPECT_EQ(keys.at("StartupNotify"), "true");
    EXPECT_FALSE(keys.at("Categories").empty());
    // The path as it will be once the stage is in place, quoted for its space.
    const fs::path executable = prefix / contents / "MacOS/kelmora-desktop";
    // Exec names the final path under the prefix, not the staged one.
    EXPECT_EQ(keys.at("Exec"), "\"" + executable.string() + "\"");

    for (int size : icon_sizes) {
        const auto dir = std::to_string(size) + "x" + std::to_string(size);
        const auto icon = root / "share/icons/hicolor" / dir / "apps" / (identifier + ".png");
        EXPECT_EQ(png_size(icon), std::make_pair(std::uint32_t(size), std::uint32_t(size))) << icon;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "share/icons/hicolor/scalable/apps" / (identifier + ".svg")));
    for (const char* part :
         {"Info.plist", "MacOS/kelmora-update-helper", "Frameworks/libkelmora-desktop.so", "Resources/icon.png"})
        EXPECT_TRUE(fs::is_regular_file(root / contents / part)) << part;

    {
        // Runs the staged copy, which is not yet at the path that Exec names.
        Program program(folders, bus, Launch{.executable = stage / executable.relative_path()});
        const std::string window = main_window_of(program);
        ASSERT_FALSE(window.empty()) << program.standard_error();
        // StartupWMClass is how a desktop ties the shown window to this entry.
        EXPECT_EQ(window_class(window), keys.at("StartupWMClass"));
        program.send(SIGTERM);
        EXPECT_EQ(program.wait_exit(20s), 0) << program.standard_error();
    }

    uninstall();
    // Uninstall must remove even the stage directory it created.
    EXPECT_FALSE(fs::exists(stage));
}

TEST(Install, ALauncherStartsTheProgramThroughTheEntryUnderAPrefixThatNeedsQuoting) {
    PrivateDisplay desktop({.manager = WindowManager::openbox});
    Folders folders;
    PrivateBus bus;
    test::adopt_orphans();
    // A space, a double quote, $ and a backtick all need escaping in Exec, so the launcher neither
    // splits the path nor expands anything in it.
    const fs::path prefix = folders.root() / "apps \"q\" $HOME `x`";
    ASSERT_NO_FATAL_FAILURE(install({"--prefix", prefix.string()}, {}));
    const fs::path entry = prefix / "share/applications" / (identifier + ".desktop");
    expect_valid(entry);

    // The launcher starts the program and ends; the program runs on.
    Program launcher(folders, bus, Launch{.arguments = {"launch", entry.string()}, .executable = "/usr/bin/gio"});
    // gio exits once it has started the program, so its status only tells whether the launch went
    // through.
    EXPECT_EQ(launcher.wait_exit(20s), 0) << launcher.standard_error();
    const fs::path executable = prefix / contents / "MacOS/kelmora-desktop";
    {
        std::vector<pid_t> started;
        ASSERT_TRUE(eventually([&] { return !(started = test::processes_of(executable)).empty(); }));
        // The ender is created before the size check, so every process found is ended even when an
        // assertion below returns early.
        struct Ender {
            std::vector<pid_t> pids;
            ~Ender() {
                for (pid_t pid : pids)
                    test::end_process(pid);
            }
        } ender{started};
        ASSERT_EQ(started.size(), 1u);
        std::vector<std::string> windows;
        // The pid limits the search to windows of the launched process, not of any other program
        // with the same title.
        ASSERT_TRUE(eventually([&] { return !(windows = find_windows(title, true, started.front())).empty(); }, 30s));
        EXPECT_EQ(window_class(windows.front()), entry_keys(entry).at("StartupWMClass"));
    }

    uninstall();
    EXPECT_FALSE(fs::exists(prefix));
}

} // namespace
} // namespace kelmora::e2e
