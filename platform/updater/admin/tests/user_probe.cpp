// The ordinary user's side of an update, in a process of its own that runs
// as that user:
//   user-probe PACKAGE SIGNATURE VERSION BUNDLE TEMPORARY-FOLDER LAUNCHER
// It checks the package as the program does and installs it with LAUNCHER
// in pkexec's place. Exit status 0 when installed; otherwise 1, with the
// error on standard error.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/updater/install.hpp"
#include "platform/updater/privileged.hpp"
#include "platform/updater/verify.hpp"
#include "support/base64.hpp"

namespace {

class Launcher final : public platform::updater::SystemCalls {
  public:
    explicit Launcher(std::filesystem::path launcher) : launcher_(std::move(launcher)) {}
    platform::Status run_privileged(const platform::updater::PrivilegedInstall& request) override {
        return platform::updater::run_privileged_install(request, launcher_);
    }

  private:
    std::filesystem::path launcher_;
};

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string package = slurp(argv[1]);
    const std::string pubkey = kelmora::test::base64(slurp(KELMORA_TEST_PUBKEY));
    const std::string signature = argv[2];
    const auto version = platform::Version::parse(argv[3]);
    if (!version) return 2;
    const auto check = [&](std::span<const std::uint8_t> bytes) {
        return platform::updater::verify_signature(bytes, pubkey, signature, *version, true);
    };
    Launcher calls(argv[6]);
    auto done = platform::updater::install(
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), argv[4], check,
        {.temp_dir = argv[5], .home_dir = argv[5], .calls = &calls}, {signature, argv[3]});
    if (done) return 0;
    std::fprintf(stderr, "%s\n", done.error().describe().c_str());
    return 1;
}
