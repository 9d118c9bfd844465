#pragma once
// The install's system calls with failures chosen by the test; every call
// not told to fail goes to the real system, and each call is logged.

#include <functional>
#include <string>
#include <vector>

#include "platform/updater/system_calls.hpp"

namespace kelmora_test {

class ScriptedCalls : public platform::updater::SystemCalls {
public:
    int exchange_error = 0;
    // By the order of the calls: the first rename fails with rename_errors[0]
    // when that is not 0, and so on.
    std::vector<int> rename_errors;
    // The privileged install; when unset it fails as if dismissed.
    std::function<platform::Status(const platform::updater::PrivilegedPaths&)> privileged;

    std::vector<std::string> log;
    std::vector<platform::updater::PrivilegedPaths> privileged_calls;
    std::vector<std::filesystem::path> touched;

    int exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
        log.push_back("exchange");
        return exchange_error ? exchange_error : SystemCalls::exchange(a, b);
    }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const std::size_t n = renames_++;
        log.push_back("rename");
        if (n < rename_errors.size() && rename_errors[n] != 0) return rename_errors[n];
        return SystemCalls::rename(from, to);
    }
    platform::Status run_privileged(const platform::updater::PrivilegedPaths& paths) override {
        log.push_back("privileged");
        privileged_calls.push_back(paths);
        if (!privileged) return platform::fail("the administrator dialog was dismissed");
        return privileged(paths);
    }
    void touch(const std::filesystem::path& path) override {
        log.push_back("touch");
        touched.push_back(path);
        SystemCalls::touch(path);
    }

private:
    std::size_t renames_ = 0;
};

} // namespace kelmora_test
