// Runs the embed_assets tool the way the build does and reads what it wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "embed/digest.hpp"

namespace fs = std::filesystem;

namespace {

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
    int run(const std::string& files) {
        const std::string command = "'" EMBED_ASSETS_TOOL "' --root '" + (dir_ / "front").string() + "' --output '" +
                                    output().string() + "' --namespace web --function table " + files + " 2>/dev/null";
        return std::system(command.c_str());
    }
    fs::path output() const { return dir_ / "table.cpp"; }
    std::string generated() const {
        std::ifstream in(output(), std::ios::binary);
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
    ASSERT_EQ(run("index.html offline.js sub/style.css empty.txt"), 0);
    const auto source = generated();
    for (const char* path : {"\"/index.html\"", "\"/offline.js\"", "\"/sub/style.css\"", "\"/empty.txt\""})
        EXPECT_NE(source.find(path), std::string::npos) << path;
    EXPECT_NE(source.find("{CspKind::script, \"" + embed::sha256_source("go();\n") + "\"}"), std::string::npos);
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
    EXPECT_EQ(generated().find(embed::sha256_source("one();")), std::string::npos);
    EXPECT_NE(generated().find(embed::sha256_source("two();")), std::string::npos);
}

TEST_F(EmbedTool, RefusesMissingFilesAndPathsOutsideTheRoot) {
    write("index.html", "x");
    std::ofstream(dir_ / "secret.txt") << "outside";
    EXPECT_NE(run("index.html missing.js"), 0);
    EXPECT_NE(run("../secret.txt"), 0);
    EXPECT_NE(run("'" + (dir_ / "secret.txt").string() + "'"), 0);
    EXPECT_FALSE(fs::exists(output()));
}
