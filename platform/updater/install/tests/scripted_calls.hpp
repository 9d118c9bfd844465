#pragma once
// The install's system calls with failures chosen by the test; every call
// not told to fail goes to the real system, and each call is logged.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/privileged.hpp"
#include "platform/updater/system_calls.hpp"

namespace kelmora_test {

class ScriptedCalls : public platform::updater::SystemCalls {
  public:
    int exchange_error = 0;
    // By the order of the calls: the first rename fails with rename_errors[0]
    // when that is not 0, and so on.
    std::vector<int> rename_errors;
    // By the order of the flushes, as rename_errors.
    std::vector<int> flush_errors;
    // Folders on a volume of their own: a move into them from outside fails
    // with EXDEV.
    std::vector<std::filesystem::path> other_volumes;
    // The privileged install; when unset it fails as if dismissed.
    std::function<platform::Status(const platform::updater::PrivilegedInstall&)> privileged;
    // Called at each flush with the path flushed (for a volume, the open
    // folder that names it), before it is carried out.
    std::function<void(const std::filesystem::path&)> on_flush;

    // "exchange", "rename", "flush file", "flush folder", "flush volume",
    // "privileged", "touch".
    std::vector<std::string> log;
    std::vector<std::filesystem::path> flushed;
    std::vector<platform::updater::PrivilegedInstall> privileged_calls;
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
    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const std::filesystem::path into = to.parent_path();
        const bool from_within = from.string().starts_with(into.string() + "/");
        if (!from_within && std::find(other_volumes.begin(), other_volumes.end(), into) != other_volumes.end())
            return EXDEV;
        return SystemCalls::rename_no_replace(from, to);
    }
    int flush(int fd) override {
        struct stat st;
        ::fstat(fd, &st);
        if (int e = note_flush(S_ISDIR(st.st_mode) ? "flush folder" : "flush file", fd); e != 0) return e;
        return SystemCalls::flush(fd);
    }
    int flush_volume(int fd) override {
        if (int e = note_flush("flush volume", fd); e != 0) return e;
        return SystemCalls::flush_volume(fd);
    }
    platform::Status run_privileged(const platform::updater::PrivilegedInstall& request) override {
        log.push_back("privileged");
        privileged_calls.push_back(request);
        if (!privileged) return platform::fail("the administrator dialog was dismissed");
        return privileged(request);
    }
    void touch(const std::filesystem::path& path) override {
        log.push_back("touch");
        touched.push_back(path);
        SystemCalls::touch(path);
    }

  private:
    int note_flush(const char* what, int fd) {
        const std::size_t n = flushes_++;
        log.push_back(what);
        std::error_code ec;
        flushed.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec));
        if (on_flush) on_flush(flushed.back());
        return n < flush_errors.size() ? flush_errors[n] : 0;
    }

    std::size_t renames_ = 0;
    std::size_t flushes_ = 0;
};

} // namespace kelmora_test
