#pragma once
// The install's temporary folders: made with a fixed prefix and 6 random
// letters and digits, locked for as long as their install runs, removed with
// what they hold unless kept; and the removal of those an earlier install
// left behind (a kill, a power cut). Updater thread; no shared state.

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform::updater {

inline constexpr std::string_view backup_prefix = "kelmora-update-backup-";
inline constexpr std::string_view unpack_prefix = "kelmora-update-unpack-";
inline constexpr std::string_view copy_prefix = "kelmora-update-copy-";
// Holds this user's copy of the package for the administrator's helper.
inline constexpr std::string_view package_prefix = "kelmora-update-package-";

// Removes a tree without following links; folders the package made
// read-only are opened up first. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

class TempFolder {
  public:
    // The folder, or the errno value of the failure.
    static Expected<TempFolder, int> make(const std::filesystem::path& in, std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

  private:
    TempFolder(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    // Held for the folder's life: a folder nobody holds is a leftover.
    UniqueFd lock_;
    bool keep_ = false;
};

// In each of `places`: removes this user's unpack, copy and package folders that no
// running install holds, and its backup folders when empty (one that still
// holds an old bundle is the user's previous version and stays). Symbolic
// links, other users' folders and other names are left alone.
void remove_leftovers_in(const std::vector<std::filesystem::path>& places);

} // namespace platform::updater
