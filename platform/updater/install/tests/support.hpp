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

} // namespace kelmora_test
