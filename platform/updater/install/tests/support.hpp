#pragma once
// Fixtures for the install tests: packages built entry by entry (hostile
// ones included, which the tar tool would refuse to write), private scratch
// folders, and a listing of a folder tree to compare against.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelmora_test {

class TarGz {
  public:
    TarGz& folder(std::string path, unsigned mode = 0755);
    TarGz& file(std::string path, std::string content, unsigned mode = 0644, std::time_t mtime = 1'600'000'000);
    TarGz& symlink(std::string path, std::string target);
    TarGz& hard_link(std::string path, std::string target);
    TarGz& fifo(std::string path);

    // The gzip stream (or, on request, the bare tar archive).
    enum class Compression { gzip, none };
    std::vector<std::uint8_t> bytes(Compression compression = Compression::gzip) const;

  private:
    struct Entry {
        enum class Kind { folder, file, symlink, hard_link, fifo } kind;
        std::string path;
        std::string content; // the data, or the link target
        unsigned mode;
        std::time_t mtime;
    };
    std::vector<Entry> entries_;
};

// A private folder under the test's temporary folder, removed at the end.
class Scratch {
  public:
    explicit Scratch(const std::string& name);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Every entry below `root`, by relative path: "dir 0755", "file 0644 <content>",
// "link -> <target>".
std::map<std::string, std::string> listing(const std::filesystem::path& root);

std::string slurp(const std::filesystem::path& file);
void spit(const std::filesystem::path& file, const std::string& content);

// A small installed bundle: Contents/MacOS/app holding `marker`.
void make_bundle(const std::filesystem::path& bundle, const std::string& marker);
std::string bundle_marker(const std::filesystem::path& bundle);

// A package of a bundle whose executable holds `marker`.
std::vector<std::uint8_t> bundle_package(const std::string& marker, const std::string& top = "Kelmora Trading.app");

// A tmpfs mounted at `at` for the object's life; mounting needs root
// (CAP_SYS_ADMIN), and tests skip when it fails.
class Tmpfs {
  public:
    Tmpfs(std::filesystem::path at, const std::string& options);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

#define REQUIRE_MOUNTED(volume)                                                                                        \
    if (!(volume).mounted()) GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN)"

// Runs the rest of a test as an ordinary user (nobody), for what root would
// get past; `owned` and what it holds are handed to that user first. A test
// that is not root already is that ordinary user.
class AsUser {
  public:
    static constexpr unsigned uid = 65534;
    static constexpr unsigned gid = 65534;
    explicit AsUser(const std::filesystem::path& owned = {});
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool active() const;

    // Back to root while `action` runs, as pkexec gives the script.
    template <class F> auto as_root(F&& action) {
        Root root(active_);
        return action();
    }

  private:
    struct Root {
        explicit Root(bool dropped);
        ~Root();
        bool dropped;
    };
    bool active_ = false;
};

// Bytes still free on the volume that holds `path`.
std::uint64_t free_bytes(const std::filesystem::path& path);

} // namespace kelmora_test
