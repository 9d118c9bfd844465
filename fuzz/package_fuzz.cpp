// The package unpacker, in a private folder made afresh for each input and
// removed after it: any bytes unpack or fail with an error value, and the
// tree left behind, walked here with lstat and never following a link, holds
// to the rules whatever the outcome:
// - nothing exists in the private folder but the unpack folder and what is
//   below it (folders, links and hard links are made by the unpacker
//   directly, so only the result shows where they went);
// - only folders, files and symbolic links, none with set-user-ID,
//   set-group-ID or sticky bits;
// - no hard link reaches a file outside the unpack folder: each file has
//   exactly as many names below it as its link count.
// File data goes through the unpacker's seam, which checks where each write
// lands as it happens. Input that is not a gzip stream is taken for the tar
// archive inside one and compressed here first, so the fuzzer reaches the
// entry rules without having to forge checksums.
//
// CI runs this as root, so permissions do not stop a stray write: these
// checks on the tree are what would show it.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/updater/unpack.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = platform::updater;

// top/outer/into, made for one input: an entry that climbs out of `into`
// lands in `outer` or `top`, where the walk sees it.
struct Folders {
    fs::path top;
    fs::path outer;
    fs::path into;

    Folders() {
        static const std::string pattern = (fuzz::scratch_folder() / "kelmora-package-fuzz-XXXXXX").string();
        std::string name = pattern;
        fuzz::check(::mkdtemp(name.data()) != nullptr, "a private folder can be made");
        top = name;
        outer = top / "outer";
        into = outer / "into";
        fs::create_directory(outer);
        fs::create_directory(into);
    }
    ~Folders() {
        // An unpacked folder may have lost its owner's permissions; as root
        // that does not matter, for anyone else they are given back first.
        if (::geteuid() != 0) give_back_permissions(top);
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    static void give_back_permissions(const fs::path& folder) {
        ::chmod(folder.c_str(), 0700);
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error)) give_back_permissions(it->path());
    }
};

const fs::path* current_into = nullptr;

// Checks where every file's bytes go; durability is of no interest here, so
// the flushes are skipped (a syncfs per run would dominate the run time).
class WatchedCalls : public updater::SystemCalls {
  public:
    int write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
        std::error_code error;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        const auto inside = current_into->string() + "/";
        fuzz::check(!error && target.string().starts_with(inside), "file bytes are written inside the unpack folder");
        return SystemCalls::write_at(fd, bytes, offset);
    }
    int flush(int) override { return 0; }
    int flush_volume(int) override { return 0; }
};

// The names in `folder`, without "." and "..".
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        out.push_back(it->path().filename().string());
    fuzz::check(!error, "the unpacked tree can be listed");
    return out;
}

struct Walk {
    // Names found per file (device, inode), and each file's link count.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> files;
};

void walk(const fs::path& path, Walk& seen) {
    struct stat st {};
    fuzz::check(::lstat(path.c_str(), &st) == 0, "every listed path can be looked at");
    fuzz::check(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode),
                "only folders, files and links are unpacked");
    if (!S_ISLNK(st.st_mode)) {
        fuzz::check((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0,
                    "no set-user-ID, set-group-ID or sticky bit is unpacked");
        fuzz::check((st.st_mode & (S_IWGRP | S_IWOTH)) == 0, "nothing unpacked is writable by group or others");
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder left without search permission is still walked: as root
        // that works, and otherwise the caller removes it all the same.
        if (::access(path.c_str(), R_OK | X_OK) != 0 && ::geteuid() != 0) return;
        for (const auto& name : names_in(path))
            walk(path / name, seen);
        return;
    }
    auto& [names, links] = seen.files[{st.st_dev, st.st_ino}];
    ++names;
    links = st.st_nlink;
}

void check_tree(const Folders& f) {
    fuzz::check(names_in(f.top) == std::vector<std::string>{"outer"} &&
                    names_in(f.outer) == std::vector<std::string>{"into"},
                "nothing is written beside the unpack folder");
    struct stat st {};
    fuzz::check(::lstat(f.into.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "the unpack folder stays a folder");
    Walk seen;
    walk(f.into, seen);
    for (const auto& [file, count] : seen.files)
        fuzz::check(count.first == count.second, "no hard link reaches outside the unpack folder");
}

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    fuzz::check(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib starts");
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    fuzz::check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib compresses");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::vector<std::uint8_t> package =
        gzipped ? std::vector<std::uint8_t>(input.begin(), input.end()) : gzip(input);

    const Folders f;
    current_into = &f.into;
    WatchedCalls calls;
    (void)updater::unpack_package(package, f.into, calls);
    check_tree(f);
    current_into = nullptr;
    return 0;
}
