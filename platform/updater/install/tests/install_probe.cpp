// A real install in a process of its own, for tracing its system calls:
//   install-probe PACKAGE BUNDLE TEMPORARY-FOLDER
// The package is taken as checked. Exit status 0 when installed; otherwise
// 1, with the error on standard error.
#include <cstdio>

#include "platform/updater/install.hpp"
#include "support.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string package = kelmora_test::slurp(argv[1]);
    const auto accept = [](std::span<const std::uint8_t>) -> platform::updater::UpdateResult<void> { return {}; };
    auto done =
        platform::updater::install(std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()),
                                   argv[2], accept, {.temp_dir = argv[3], .home_dir = argv[3]});
    if (done) return 0;
    std::fprintf(stderr, "%s\n", done.error().describe().c_str());
    return 1;
}
