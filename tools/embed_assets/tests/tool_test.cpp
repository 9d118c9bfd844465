// Runs the embed_assets tool the way the build does and reads what it wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "embed/digest.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp with front/sub already made, and it is removed in
// TearDown.
class EmbedTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "embed-assets-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "front" / "sub");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / "front" / name, std::ios::binary) << bytes;
    }
    // `form` and `files` are words apart by spaces, as on a command line.
    int run(const std::string& files, const std::string& form = "--function table") {
        // Root, output and the namespace "web" are always passed; the default form gives table
        // mode, and an empty form gives text mode.
        std::vector<std::string> argv{
            EMBED_ASSETS_TOOL, "--root", (dir_ / "front").string(), "--output", output().string(),
            "--namespace",     "web"};
        for (const auto& words : {form, files}) {
            std::istringstream in(words);
            for (std::string word; in >> word;)
                argv.push_back(word);
        }
        // The tool's stderr is discarded; -1 means the tool could not be run at all.
        return kelmora::test::run({.argv = argv, .error = kelmora::test::Stream::null}).value_or(-1);
    }
    fs::path output() const { return dir_ / "table.cpp"; }
    std::string generated() const {
        std::ifstream in(output(), std::ios::binary);
        // A missing output file reads as an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

} // namespace

TEST_F(EmbedTool, WritesEveryFileAndTheHashOfEachScript) {
    write("index.html", "<!doctype html>");
    write("offline.js", "go();\n");
    write("sub/style.css", "p{}");
    write("empty.txt", "");
    // empty.txt checks that a zero-byte file is still written as an entry.
    ASSERT_EQ(run("index.html offline.js sub/style.css empty.txt"), 0);
    const auto source = generated();
    for (const char* path : {"\"/index.html\"", "\"/offline.js\"", "\"/sub/style.css\"", "\"/empty.txt\""})
        EXPECT_NE(source.find(path), std::string::npos) << path;
    // The script entry must appear with the hash of the uncompressed text.
    EXPECT_NE(source.find("{CspKind::script, \"" + embed::sha256_source("go();\n") + "\"}"), std::string::npos);
    // An HTML page with no sources of its own is listed with an empty list.
    EXPECT_NE(source.find("{\"/index.html\", {}}"), std::string::npos);
    EXPECT_NE(source.find("AssetTable table()"), std::string::npos);
}

TEST_F(EmbedTool, AChangedScriptGetsItsNewHash) {
    write("index.html", "<!doctype html>");
    write("offline.js", "one();");
    ASSERT_EQ(run("index.html offline.js"), 0);
    EXPECT_NE(generated().find(embed::sha256_source("one();")), std::string::npos);

    write("offline.js", "two();");
    ASSERT_EQ(run("index.html offline.js"), 0);
    // A second run replaces the output, so the old hash must be gone.
    EXPECT_EQ(generated().find(embed::sha256_source("one();")), std::string::npos);
    EXPECT_NE(generated().find(embed::sha256_source("two();")), std::string::npos);
}

TEST_F(EmbedTool, RefusesMissingFilesAndPathsOutsideTheRoot) {
    write("index.html", "x");
    std::ofstream(dir_ / "secret.txt") << "outside";
    EXPECT_NE(run("index.html missing.js"), 0);
    // A relative path that climbs out of the root and an absolute path below are both refused,
    // though each file exists.
    EXPECT_NE(run("../secret.txt"), 0);
    EXPECT_NE(run((dir_ / "secret.txt").string()), 0);
    // No run got past its inputs, so no output file was ever written.
    EXPECT_FALSE(fs::exists(output()));
}

namespace {

// The bytes of constant `name` as the generated source spells them, one
// '\xNN' literal each, or nothing when the source does not define it.
std::optional<std::string> constant_bytes(const std::string& source, const std::string& name) {
    // The list ends at the terminating '\0', which is left out of the decoded bytes.
    const std::string start = "constexpr char " + name + "_bytes[] = {";
    const auto from = source.find(start);
    if (from == std::string::npos) return std::nullopt;
    const auto to = source.find("'\\0'};", from);
    if (to == std::string::npos) return std::nullopt;
    const std::string list = source.substr(from + start.size(), to - from - start.size());
    std::string bytes;
    const std::regex byte(R"('\\x([0-9a-f]{2})')");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), byte); it != std::sregex_iterator(); ++it)
        bytes += static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16));
    // The constant must also be defined with a length equal to the decoded byte count, or the
    // result is nothing.
    if (source.find("const std::string_view " + name + "{" + name + "_bytes, " + std::to_string(bytes.size()) + "};") ==
        std::string::npos)
        return std::nullopt;
    return bytes;
}

} // namespace

TEST_F(EmbedTool, WritesEachTextAsAConstantNamedAfterItsFile) {
    // Quotes, backslashes, a raw-string end, NUL and bytes above 0x7F all
    // come through as they are.
    const std::string awkward = std::string("a \"quote\" \\ )kelmora_js\" \0 \xC3\xA9\n", 30);
    write("invoke_main.js", awkward);
    write("sub/bridge.js", "bridge();\n");
    write("empty.txt", "");
    // An empty form leaves out --function, so each file becomes a text constant.
    ASSERT_EQ(run("invoke_main.js sub/bridge.js empty.txt", ""), 0);
    const auto source = generated();
    EXPECT_NE(source.find("namespace web {"), std::string::npos);
    EXPECT_EQ(constant_bytes(source, "invoke_main_js"), awkward);
    EXPECT_EQ(constant_bytes(source, "bridge_js"), "bridge();\n");
    EXPECT_EQ(constant_bytes(source, "empty_txt"), "");
    // Text mode must not emit an asset table.
    EXPECT_EQ(source.find("AssetTable"), std::string::npos);
}

TEST_F(EmbedTool, AMarkThatIsMissingOrTwiceFailsTheBuild) {
    write("once.js", "let c = __MARK__;");
    write("never.js", "let c = {};");
    write("twice.js", "__MARK__ + __MARK__");
    EXPECT_EQ(run("once.js", "--placeholder __MARK__"), 0);
    EXPECT_NE(run("never.js", "--placeholder __MARK__"), 0);
    EXPECT_NE(run("twice.js", "--placeholder __MARK__"), 0);
    // With several files, one bad file fails the whole run, and the check also applies in table
    // mode.
    EXPECT_NE(run("once.js twice.js", "--function table --placeholder __MARK__"), 0);
}

TEST_F(EmbedTool, RefusesAFileNameThatCannotNameAConstant) {
    // A name starting with a digit cannot be an identifier, so the run fails and writes nothing.
    write("1st.js", "x");
    EXPECT_NE(run("1st.js", ""), 0);
    EXPECT_FALSE(fs::exists(output()));
}
