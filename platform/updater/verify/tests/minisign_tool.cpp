#include "minisign_tool.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sodium.h>

extern char** environ;

namespace kelmora_test {

int run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The tools' chatter on standard output is of no use to a test log.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

MinisignKey MinisignKey::generate(const std::filesystem::path& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".key"), dir / (name + ".pub")};
    if (run({"minisign", "-G", "-f", "-W", "-p", key.public_key.string(), "-s", key.secret.string()}) != 0)
        throw std::runtime_error("minisign -G failed");
    return key;
}

std::string MinisignKey::public_b64() const {
    return base64(read_file(public_key));
}

std::string MinisignKey::sign_b64(const std::filesystem::path& message, const std::string& trusted_comment,
                                  Kind kind) const {
    const auto sig = message.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret.string(), "-m", message.string(),
                                  "-x",       sig,  "-t", trusted_comment};
    if (kind == Kind::legacy) argv.push_back("-l");
    if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_file(sig));
}

} // namespace kelmora_test
