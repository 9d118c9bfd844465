// The administrator's helper as the tests build it: the real helper's run
// with the trust of the test key pair in tests/data (whose secret key signs
// the test packages) and the installed version 0.1.1.
#include <fstream>
#include <iterator>

#include "platform/updater/administrator_install.hpp"
#include "support/base64.hpp"

int main(int argc, char** argv) {
    std::ifstream in(KELMORA_TEST_PUBKEY, std::ios::binary);
    const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const platform::updater::Trust trust{
        .pubkey = kelmora::test::base64(key),
        .running = *platform::Version::parse("0.1.1"),
        .require_signed_version = true,
        .downgrades = platform::updater::Downgrades::refused,
    };
    return platform::updater::administrator_main(argc, argv, trust);
}
