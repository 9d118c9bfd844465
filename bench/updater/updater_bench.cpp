// Each benchmark times our code and a reference (a tool, or our code without
// one of its costs) on the same input in the same iteration and reports
// both, with ratio = ours / reference (below 1 means we are faster). Needs
// `minisign`, `tar` and `gzip` on PATH.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include "platform/updater/install.hpp"
#include "platform/updater/unpack.hpp"
#include "platform/updater/verify.hpp"
#include "support/base64.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The reference tools on the large inputs take far longer than a test's
// usual step.
constexpr std::chrono::minutes tool_limit{10};

// The tool's exit status; its output goes nowhere. Spawned, not forked: a
// fork would copy this process's hundreds of megabytes of page tables and
// charge the tool for it.
int run(const std::vector<std::string>& argv) {
    return kelmora::test::run({.argv = argv, .share_memory = true}, tool_limit).value_or(-1);
}

void must(const std::vector<std::string>& argv) {
    if (run(argv) != 0) throw std::runtime_error("failed: " + argv[0]);
}

std::vector<std::uint8_t> read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_of(const fs::path& file) {
    const auto bytes = read_all(file);
    return kelmora::test::base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("kelmora-updater-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        fs::remove_all(work_dir(), ignored);
    }
} cleanup;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double ours, double reference) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["reference_ms"] = reference / n * 1e3;
    state.counters["ratio"] = ours / reference;
}

// A 200 MB package (random bytes, as compressed data looks) signed by a
// fresh key with the default, prehashed algorithm.
void BM_VerifyVsMinisign(benchmark::State& state) {
    const fs::path dir = work_dir() / "verify";
    fs::create_directories(dir);
    const fs::path package = dir / "package.tar.gz";
    {
        std::vector<std::uint8_t> bytes(200u * 1000 * 1000);
        randombytes_buf(bytes.data(), bytes.size());
        std::ofstream(package, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    must({"minisign", "-G", "-f", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
    must({"minisign", "-S", "-s", (dir / "k.key").string(), "-m", package.string(), "-t", "version:0.1.2"});
    const auto bytes = read_all(package);
    const std::string pubkey = base64_of(dir / "k.pub");
    const std::string signature = base64_of(package.string() + ".minisig");
    const platform::Version version{0, 1, 2, {}, {}};

    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = platform::updater::verify_signature(bytes, pubkey, signature, version, true);
        const double t = seconds_since(start);
        if (!result) state.SkipWithError(result.error().describe().c_str());
        ours += t;
        state.SetIterationTime(t);

        start = Clock::now();
        if (run({"minisign", "-V", "-q", "-p", (dir / "k.pub").string(), "-m", package.string()}) != 0)
            state.SkipWithError("minisign -V refused the package");
        reference += seconds_since(start);
    }
    report(state, ours, reference);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_VerifyVsMinisign)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A bundle-like tree: one large, fairly compressible resource and thousands
// of small files in nested folders, about 160 MB in all, as tar.gz.
fs::path make_large_package(const fs::path& dir) {
    const fs::path top = dir / "src/Kelmora Trading.app";
    std::mt19937_64 rng(42);
    auto chunk = [&](std::size_t size) {
        static const char words[] = "abcdefghijklmnopqrstuvwxyz      \n";
        std::string s(size, ' ');
        for (auto& c : s)
            c = words[rng() % (sizeof words - 1)];
        return s;
    };
    fs::create_directories(top / "Contents/Resources");
    {
        std::ofstream big(top / "Contents/Resources/big.dat", std::ios::binary);
        const std::string piece = chunk(1 << 20);
        for (int i = 0; i < 96; ++i)
            big << piece.substr(static_cast<std::size_t>(i)) << piece.substr(0, static_cast<std::size_t>(i));
    }
    for (int d = 0; d < 40; ++d) {
        const fs::path folder = top / "Contents/Frameworks" / ("F" + std::to_string(d)) / "Versions/A";
        fs::create_directories(folder);
        fs::create_symlink("A", folder.parent_path() / "Current");
        for (int f = 0; f < 100; ++f)
            std::ofstream(folder / ("file" + std::to_string(f)), std::ios::binary) << chunk(1024 + rng() % 31744);
    }
    const fs::path package = dir / "package.tar.gz";
    must({"tar", "-czf", package.string(), "-C", (dir / "src").string(), "Kelmora Trading.app"});
    fs::remove_all(dir / "src");
    return package;
}

void BM_UnpackVsTar(benchmark::State& state) {
    const fs::path dir = work_dir() / "unpack";
    fs::create_directories(dir);
    const fs::path package = make_large_package(dir);
    const auto bytes = read_all(package);
    state.counters["package_mb"] = static_cast<double>(bytes.size()) / 1e6;

    double ours = 0, reference = 0;
    for (auto _ : state) {
        const fs::path mine = dir / "ours", theirs = dir / "tar";
        fs::create_directories(mine);
        fs::create_directories(theirs);
        ::sync();

        auto start = Clock::now();
        auto result = platform::updater::unpack_package(bytes, mine);
        const double t = seconds_since(start);
        if (!result) state.SkipWithError(result.error().describe().c_str());
        ours += t;
        state.SetIterationTime(t);

        start = Clock::now();
        if (run({"tar", "-xzf", package.string(), "-C", theirs.string()}) != 0) state.SkipWithError("tar -xzf failed");
        reference += seconds_since(start);

        fs::remove_all(mine);
        fs::remove_all(theirs);
    }
    report(state, ours, reference);
    fs::remove_all(dir);
}
BENCHMARK(BM_UnpackVsTar)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same install with and without its flushes (every file and folder of
// the new bundle before the swap, the bundle's folder after it), on the
// package above: what an update that survives a power cut costs. Each
// iteration replaces the bundle once each way; the disk is synced, untimed,
// before each, so neither pays for the other's writes.
class Unflushed : public platform::updater::SystemCalls {
  public:
    int flush(int) override { return 0; }
};

void BM_InstallFlushedVsUnflushed(benchmark::State& state) {
    const fs::path dir = work_dir() / "install";
    fs::create_directories(dir / "tmp");
    const fs::path package = make_large_package(dir);
    const auto bytes = read_all(package);
    state.counters["package_mb"] = static_cast<double>(bytes.size()) / 1e6;
    const fs::path bundle = dir / "apps/Kelmora Trading.app";
    fs::create_directories(bundle);
    const auto accept = [](std::span<const std::uint8_t>) -> platform::updater::UpdateResult<void> { return {}; };
    Unflushed unflushed;
    const auto install = [&](platform::updater::SystemCalls* calls) {
        ::sync();
        const auto start = Clock::now();
        auto result = platform::updater::install(bytes, bundle, accept,
                                                 {.temp_dir = dir / "tmp", .home_dir = dir / "tmp", .calls = calls});
        const double t = seconds_since(start);
        if (!result) state.SkipWithError(result.error().describe().c_str());
        return t;
    };

    double flushed = 0, plain = 0;
    for (auto _ : state) {
        const double t = install(nullptr);
        flushed += t;
        state.SetIterationTime(t);
        plain += install(&unflushed);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["flushed_ms"] = flushed / n * 1e3;
    state.counters["unflushed_ms"] = plain / n * 1e3;
    state.counters["ratio"] = flushed / plain;
    fs::remove_all(dir);
}
BENCHMARK(BM_InstallFlushedVsUnflushed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
