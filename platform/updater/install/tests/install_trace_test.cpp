// A real install in a process of its own, traced from outside with strace:
// the new bundle reaches the disk (its volume, then its folder) before the
// exchange, and the bundle's folder after it, before anything of the old
// bundle is removed.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "support.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Matches the removal calls by name in an strace line. "unlinkat(" does not contain "unlink(", so
// both are listed.
bool is_removal(const std::string& line) {
    return line.find("unlink(") != std::string::npos || line.find("unlinkat(") != std::string::npos ||
           line.find("rmdir(") != std::string::npos;
}

} // namespace

TEST(InstallTrace, TheFlushesComeBeforeTheExchangeAndTheExchangeBeforeTheRemoval) {
    kelmora_test::Scratch scratch("trace");
    const fs::path apps = scratch / "apps", tmp = scratch / "tmp", bundle = apps / "Kelmora Trading.app";
    fs::create_directory(apps);
    fs::create_directory(tmp);
    kelmora_test::make_bundle(bundle, "old");
    const auto package = kelmora_test::bundle_package("new");
    kelmora_test::write_file(scratch / "package.tar.gz", std::string(package.begin(), package.end()));

    const fs::path log = scratch / "strace.log";
    // Traced, the install is many times slower than on its own.
    const auto status = kelmora::test::run({"strace", "-f", "-qq", "-y", "-o", log.string(), "-e",
                                            "trace=fsync,fdatasync,syncfs,sync,renameat2,rename,unlink,unlinkat,rmdir",
                                            KELMORA_INSTALL_PROBE, (scratch / "package.tar.gz").string(),
                                            bundle.string(), tmp.string()},
                                           std::chrono::minutes(5));
    ASSERT_TRUE(status) << status.error().message;
    // Status 127 means the strace command could not be run.
    ASSERT_NE(*status, 127) << "strace is needed (scripts/packages.txt)";
    ASSERT_EQ(*status, 0) << kelmora_test::slurp(log);
    EXPECT_EQ(kelmora_test::bundle_marker(bundle), "new");

    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Captures the first path of a successful RENAME_EXCHANGE, which is the unpacked tree swapped
    // into place.
    const std::regex exchange_call(
        R"re(renameat2\(AT_FDCWD[^,]*, "([^"]+)", AT_FDCWD[^,]*, "[^"]+", RENAME_EXCHANGE\) = 0)re");
    // Captures the call name and the descriptor's path printed by -y.
    const std::regex flush_call(R"re((fsync|syncfs)\(\d+<([^>]+)>\) = 0)re");
    std::smatch m;
    std::size_t exchange = lines.size();
    fs::path unpacked;
    // The loop stops at the first successful exchange.
    for (std::size_t i = 0; i < lines.size() && exchange == lines.size(); ++i)
        if (std::regex_search(lines[i], m, exchange_call)) {
            exchange = i;
            unpacked = m[1].str();
        }
    ASSERT_LT(exchange, lines.size()) << kelmora_test::slurp(log);

    std::vector<std::string> flushed_before; // "call path"
    for (std::size_t i = 0; i < exchange; ++i) {
        // Nothing may be removed before the exchange.
        EXPECT_FALSE(is_removal(lines[i])) << lines[i];
        if (std::regex_search(lines[i], m, flush_call)) flushed_before.push_back(m[1].str() + " " + m[2].str());
    }
    const auto at = [&](const std::string& call) {
        return std::find(flushed_before.begin(), flushed_before.end(), call) - flushed_before.begin();
    };
    const auto none = static_cast<std::ptrdiff_t>(flushed_before.size());
    // Both flushes of the unpacked tree must appear before the exchange, with syncfs of its volume
    // ahead of fsync of its folder.
    EXPECT_LT(at("syncfs " + unpacked.string()), none) << kelmora_test::slurp(log);
    EXPECT_LT(at("fsync " + unpacked.string()), none) << kelmora_test::slurp(log);
    EXPECT_LT(at("syncfs " + unpacked.string()), at("fsync " + unpacked.string()));

    std::size_t flushed_after = lines.size(), first_removal = lines.size();
    for (std::size_t i = exchange + 1; i < lines.size(); ++i) {
        // Finds the first fsync of apps after the exchange.
        if (flushed_after == lines.size() && std::regex_search(lines[i], m, flush_call) && m[1] == "fsync" &&
            fs::path(m[2].str()) == apps)
            flushed_after = i;
        if (first_removal == lines.size() && is_removal(lines[i])) first_removal = i;
    }
    ASSERT_LT(flushed_after, lines.size()) << "the bundle's folder was not flushed after the exchange";
    ASSERT_LT(first_removal, lines.size()) << "the old bundle was not removed";
    // The bundle's folder must be flushed before the first removal.
    EXPECT_LT(flushed_after, first_removal);
}
