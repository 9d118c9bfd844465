// The package unpacker, on a private folder of its own: any bytes unpack or
// fail with an error value, and nothing is ever written outside the unpack
// folder. Input that is not a gzip stream is taken for the tar archive inside
// one and compressed here first, so the fuzzer reaches the entry rules
// without having to forge checksums.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "platform/updater/unpack.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = platform::updater;

// outer/into below a private folder: an entry that climbs out of `into`
// lands in `outer` or above, where it is seen.
struct Folders {
    fs::path top;
    fs::path outer;
    fs::path into;

    Folders() {
        std::string name = (fs::temp_directory_path() / "kelmora-package-fuzz-XXXXXX").string();
        fuzz::check(::mkdtemp(name.data()) != nullptr, "a private folder can be made");
        top = name;
        outer = top / "outer";
        into = outer / "into";
        fs::create_directory(outer);
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

bool only_child(const fs::path& folder, const fs::path& child) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != child) return false;
        ++count;
    }
    return count == 1;
}

// Checks where every file's bytes go; durability is of no interest here, so
// the flushes are skipped (a syncfs per run would dominate the run time).
class WatchedCalls : public updater::SystemCalls {
  public:
    int write_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) override {
        std::error_code error;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        const auto inside = folders().into.string() + "/";
        fuzz::check(!error && target.string().starts_with(inside), "file bytes are written inside the unpack folder");
        return SystemCalls::write_at(fd, bytes, offset);
    }
    int flush(int) override { return 0; }
    int flush_volume(int) override { return 0; }
};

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

    Folders& f = folders();
    fs::create_directory(f.into);
    WatchedCalls calls;
    (void)updater::unpack_package(package, f.into, calls);

    fuzz::check(only_child(f.top, f.outer) && only_child(f.outer, f.into),
                "nothing is written beside the unpack folder");
    std::error_code ignored;
    fs::remove_all(f.into, ignored);
    fuzz::check(!fs::exists(f.into), "the unpack folder can be cleared");
    return 0;
}
