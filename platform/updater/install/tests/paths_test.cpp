// Pure path rules: where an archive entry lands, the previous-version name,
// and the bundle of an executable.
#include <gtest/gtest.h>

#include "platform/updater/install.hpp"
#include "platform/updater/unpack.hpp"

using platform::updater::entry_destination;
using Parts = std::vector<std::string>;

// The first component is dropped even when it is "." or the root, so "./A/B" and "/A/B" both keep
// A. After that, empty and "." components vanish, and ".hidden" or "..x" count as ordinary names.
TEST(EntryDestination, DropsTheFirstComponentWhateverItIs) {
    struct Case {
        const char* path;
        Parts parts;
    };
    const Case cases[] = {
        {"Kelmora Trading.app/Contents/MacOS/app", {"Contents", "MacOS", "app"}},
        {"Other.app/Contents", {"Contents"}},
        {"Kelmora Trading.app/", {}},
        {"Kelmora Trading.app", {}},
        {"./Kelmora Trading.app/Contents", {"Kelmora Trading.app", "Contents"}},
        {"/Kelmora Trading.app/Contents", {"Kelmora Trading.app", "Contents"}},
        {"///Kelmora Trading.app//Contents/./x", {"Kelmora Trading.app", "Contents", "x"}},
        {"./", {}},
        {".", {}},
        {"/", {}},
        {"/etc/passwd", {"etc", "passwd"}}, // absolute paths stay inside too
        {"a/.hidden/..x", {".hidden", "..x"}},
    };
    for (const auto& c : cases) {
        auto got = entry_destination(c.path);
        ASSERT_TRUE(got) << c.path << ": " << got.error().message;
        EXPECT_EQ(*got, c.parts) << c.path;
    }
}

// Any ".." is refused, even one that only climbs back to the top of the archive, as "a/.." does.
// An empty path is refused too.
TEST(EntryDestination, RefusesPathsThatClimb) {
    for (const char* path : {"", "../x", "..", "a/../x", "a/b/../../../x", "./../x", "/../x", "a/..", "a/b/.."})
        EXPECT_FALSE(entry_destination(path)) << path;
}

// " (previous version)" goes in before the last dot. A name whose only dot is its first character
// has no extension, so the text goes at the end.
TEST(PreviousVersionName, KeepsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Kelmora Trading.app", "Kelmora Trading (previous version).app"},
        {"Kelmora", "Kelmora (previous version)"},
        {"a.b.app", "a.b (previous version).app"},
        {".app", ".app (previous version)"},
    };
    for (auto [name, expected] : cases)
        EXPECT_EQ(platform::updater::previous_version_name(name), expected) << name;
}

// A Contents/MacOS pair above the executable gives the folder above Contents. A lone Contents or a
// lone MacOS is refused, with the error set at the install stage.
TEST(BundlePath, OnlyFromInsideABundle) {
    auto bundle = platform::updater::bundle_path_for("/Applications/Kelmora Trading.app/Contents/MacOS/kelmora");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(*bundle, "/Applications/Kelmora Trading.app");
    for (const char* exe : {"/usr/bin/kelmora", "/opt/Contents/kelmora", "/opt/MacOS/kelmora"}) {
        auto outside = platform::updater::bundle_path_for(exe);
        ASSERT_FALSE(outside) << exe;
        EXPECT_EQ(outside.error().stage, platform::updater::Stage::install);
    }
    // This test executable does not sit in a bundle either.
    EXPECT_FALSE(platform::updater::running_bundle_path());
}
