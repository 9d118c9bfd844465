// Build-time tool: compresses the frontend's files into a compiled-in asset
// table, with the content-security hash of every script.
//   embed_assets --root DIR --output FILE.cpp --namespace NS --function NAME FILE...
// FILEs are paths below DIR; each is served at "/" + its path.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "embed/compress.hpp"
#include "embed/digest.hpp"
#include "embed/emit.hpp"

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool is_text(const std::string& ext) {
    return ext == ".html" || ext == ".js" || ext == ".css" || ext == ".svg" || ext == ".json" || ext == ".txt";
}

int usage() {
    std::fprintf(stderr, "usage: embed_assets --root DIR --output FILE.cpp --namespace NS --function NAME FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) return usage();
            options[arg.substr(2)] = argv[++i];
        } else {
            inputs.push_back(arg);
        }
    }
    for (const char* required : {"root", "output", "namespace", "function"})
        if (!options.contains(required)) return usage();

    embed::Table table;
    for (const auto& input : inputs) {
        const fs::path relative = fs::path(input).lexically_normal();
        if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
            std::fprintf(stderr, "embed_assets: %s is not a path below the root\n", input.c_str());
            return 1;
        }
        std::string bytes;
        if (!read_file(fs::path(options["root"]) / relative, bytes)) {
            std::fprintf(stderr, "embed_assets: cannot read %s\n", input.c_str());
            return 1;
        }
        const std::string ext = relative.extension().string();
        auto stored = embed::brotli_compress(bytes, is_text(ext) ? embed::Content::text : embed::Content::binary);
        if (!stored) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", input.c_str());
            return 1;
        }
        const std::string asset_path = "/" + relative.generic_string();
        if (ext == ".js") table.script_sources.push_back(embed::sha256_source(bytes));
        if (ext == ".html") table.html_pages.push_back(asset_path);
        table.files.push_back({asset_path, std::move(*stored), bytes.size()});
    }

    const std::string source = embed::emit_table(table, options["namespace"], options["function"]);
    const fs::path output = options["output"];
    const fs::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    std::error_code error;
    fs::rename(partial, output, error);
    if (error) {
        std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(), error.message().c_str());
        return 1;
    }
    return 0;
}
