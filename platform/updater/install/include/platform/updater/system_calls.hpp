#pragma once
// The few system calls of the install whose failures matter to its outcome,
// behind one seam so tests can make them fail on purpose. The real ones come
// from SystemCalls::real().
//
// Threads: the real calls keep no state and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

#include "platform/result.hpp"

namespace platform::updater {

// What the administrator's helper is handed: all it needs to check the
// package itself. Both paths are absolute.
struct PrivilegedInstall {
    std::filesystem::path bundle;  // the bundle path; its own helper runs
    std::filesystem::path package; // this user's copy of the package, which the helper copies and checks
    std::string signature;         // Base64 of the minisign signature text
    std::string version;           // the version the package must be signed for
};

class SystemCalls {
  public:
    virtual ~SystemCalls() = default;

    // Each returns 0 or the errno value of the failure.
    [[nodiscard]] virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b);
    [[nodiscard]] virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Fails with EEXIST instead of replacing anything at `to`.
    [[nodiscard]] virtual int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Writes all of `bytes` at `offset`.
    [[nodiscard]] virtual int write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset);
    // Waits until what was written to the open file or folder is on the disk
    // (fsync), so a power cut cannot leave a new bundle of empty files.
    [[nodiscard]] virtual int flush(int fd);
    // The same for everything written to the volume that holds `fd`
    // (syncfs): a whole unpacked tree at the cost of one flush.
    [[nodiscard]] virtual int flush_volume(int fd);

    // The whole install again, as administrator, by the bundle's own
    // helper; blocks until the administrator dialog and the helper have ended.
    [[nodiscard]] virtual Status run_privileged(const PrivilegedInstall& request);

    // Gives the bundle a fresh modification time; the outcome is ignored.
    virtual void touch(const std::filesystem::path& path);

    static SystemCalls& real();
};

} // namespace platform::updater
