/*
 * Checks that parse_accelerator turns the shell's accelerator text into an Accelerator and that
 * gtk_accelerator renders it as the GTK accelerator string. Text that does not parse comes back as
 * an error value whose message must contain a given phrase. Files from the test data folder are
 * read byte for byte, and each must also come back as an error without throwing.
 */
#include "core/accelerator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform::shell::core {
namespace {

// One accepted text and the exact string gtk_accelerator must give for it.
struct Readable {
    const char* text;
    const char* gtk;
};

TEST(Accelerator, ReadsTheShellFormat) {
    // The cases show that modifier names ignore case ("commandorcontrol"), that aliases map
    // (CmdOrCtrl to Primary, Option to Alt, Cmd to Super, Esc to Escape), and that letters come
    // out lower case. A plus as the last part is the key, so "Ctrl++" splits into Ctrl and a plus
    // key and gives "<Control>plus".
    const Readable cases[] = {
        {"CmdOrCtrl+[", "<Primary>bracketleft"},
        {"CmdOrCtrl+]", "<Primary>bracketright"},
        {"CmdOrCtrl+R", "<Primary>r"},
        {"CmdOrCtrl+Shift+H", "<Primary><Shift>h"},
        {"commandorcontrol+shift+h", "<Primary><Shift>h"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"Option+Super+F12", "<Alt><Super>F12"},
        {"Shift+PageDown", "<Shift>Page_Down"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+Plus", "<Control>plus"},
        {"+", "plus"},
        {"F1", "F1"},
        {"Esc", "Escape"},
        {"Cmd+,", "<Super>comma"},
        {"CmdOrCtrl+ArrowLeft", "<Primary>Left"},
        {"Shift+7", "<Shift>7"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // ASSERT ends this case at once, so *parsed is never read from an error.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(gtk_accelerator(*parsed), c.gtk) << c.text;
    }
}

TEST(Accelerator, RefusesWhatDoesNotRead) {
    struct Case {
        const char* text;
        const char* why;
    };
    // The reasons are matched as substrings, so "unknown key" alone also passes for the long F
    // number. "Ctrl++A" is refused as an empty part because its plus is not the last part, while
    // "Ctrl++" is accepted above.
    const Case cases[] = {
        {"", "empty"},
        {"Ctrl+", "no key"},
        {"Ctrl+Shift", "no key"},
        {"Shift", "no key"},
        {"Ctrl+A+B", "more than one key"},
        {"Hyper+A", "unknown modifier \"Hyper\""},
        {"Ctrl+F25", "unknown key \"F25\""},
        {"F0", "unknown key \"F0\""},
        {"F2222222222", "unknown key \"F2222222222\""}, // beyond any integer type's reach
        {"F99999999999999999999999", "unknown key"},
        {"F1x", "unknown key \"F1x\""},
        {"F-1", "unknown key \"F-1\""},
        {"Ctrl+Banana", "unknown key \"Banana\""},
        {"+A", "empty part"},
        {"Ctrl++A", "empty part"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().message.find(c.why), std::string::npos) << c.text << ": " << parsed.error().message;
    }
}

// Inputs a fuzzer found (tests/data/fuzz-findings, the "accelerator-" ones):
// each is an error value, never an exception.
TEST(Accelerator, FuzzFindingsAreErrorValues) {
    // KELMORA_TESTDATA_DIR has to be defined at build time. If the folder is missing,
    // directory_iterator throws and the test fails.
    const std::filesystem::path dir = std::filesystem::path(KELMORA_TESTDATA_DIR) / "fuzz-findings";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("accelerator-")) continue;
        ++seen;
        std::ifstream in(entry.path(), std::ios::binary);
        // A binary read keeps every byte as found, including NULs and bytes that are not UTF-8.
        const std::string text(std::istreambuf_iterator<char>(in), {});
        SCOPED_TRACE(entry.path().filename().string());
        // parsed starts as a failure, so it holds a value even if the call throws before the
        // assignment.
        Result<Accelerator> parsed = fail("not read");
        EXPECT_NO_THROW(parsed = parse_accelerator(text));
        EXPECT_FALSE(parsed);
    }
    // This stops a run that matched no files from passing without checking anything.
    EXPECT_GT(seen, 0);
}

} // namespace
} // namespace platform::shell::core
