// Build-time tool, the one way files are compiled in. With --function it
// compresses the files into an asset table, with the content-security hash of
// every script; without, each file becomes a std::string_view named after it
// ("bridge.js" gives "bridge_js"). With --placeholder, every file must hold
// that text exactly once, so a script cannot lose the mark the program
// replaces at run time.
//   embed_assets --root DIR --output FILE.cpp --namespace NS [--function NAME]
//                [--placeholder TEXT] FILE...
// FILEs are paths below DIR; in a table, each is served at "/" + its path.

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

// Reads the whole file as raw bytes; false when it cannot be opened or a read error sets bad,
// while reaching the end is not an error.
bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// These extensions are compressed in brotli's text mode; every other file uses the generic mode.
bool is_text(const std::string& ext) {
    return ext == ".html" || ext == ".js" || ext == ".css" || ext == ".svg" || ext == ".json" || ext == ".txt";
}

int usage() {
    std::fprintf(stderr, "usage: embed_assets --root DIR --output FILE.cpp --namespace NS [--function NAME] "
                         "[--placeholder TEXT] FILE...\n");
    return 2;
}

// Counts matches without overlap by resuming past each one, so "aa" occurs once in "aaa"; part
// must not be empty, which main ensures by refusing an empty placeholder.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Writing to a .partial file and renaming it over the output means output is replaced only by a
// complete file, and a failed run leaves no new output.
bool write_file(const fs::path& output, const std::string& source) {
    const fs::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << source;
        // The flush is checked while the stream is still open, so a write error shows up before
        // the rename.
        if (!out.flush()) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", partial.c_str());
            return false;
        }
    }
    std::error_code error;
    fs::rename(partial, output, error);
    if (error) {
        std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::vector<std::string> inputs;
    // Every argument starting with "--" takes the next one as its value, and a repeated option
    // keeps the last value; an option with no value after it is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) return usage();
            options[arg.substr(2)] = argv[++i];
        } else {
            inputs.push_back(arg);
        }
    }
    for (const char* required : {"root", "output", "namespace"})
        if (!options.contains(required)) return usage();
    // --function alone picks table mode; without it each file becomes a text constant.
    const bool as_table = options.contains("function");
    const std::string placeholder = options.contains("placeholder") ? options["placeholder"] : "";
    // An empty placeholder is refused, because counting an empty text would never end.
    if (options.contains("placeholder") && placeholder.empty()) return usage();

    embed::Table table;
    std::vector<embed::Text> texts;
    for (const auto& input : inputs) {
        // Normalizing first means "sub/../../x" becomes "../x" and is refused; absolute and empty
        // paths are refused too.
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
        // The placeholder check comes before the mode split, so it applies to text constants and
        // table entries alike.
        if (!placeholder.empty() && count(bytes, placeholder) != 1) {
            std::fprintf(stderr, "embed_assets: %s must hold %s exactly once, holds it %zu times\n", input.c_str(),
                         placeholder.c_str(), count(bytes, placeholder));
            return 1;
        }
        if (!as_table) {
            // Only the file name names the constant, so "sub/bridge.js" gives "bridge_js" and two
            // files with the same name in different folders give the same name.
            const auto name = embed::constant_name(relative.filename().string());
            if (!name) {
                std::fprintf(stderr, "embed_assets: %s cannot name a constant\n", input.c_str());
                return 1;
            }
            texts.push_back({*name, std::move(bytes)});
            continue;
        }
        const std::string ext = relative.extension().string();
        // The compressed bytes are stored, while the entry below records the uncompressed size.
        auto stored = embed::brotli_compress(bytes, is_text(ext) ? embed::Content::text : embed::Content::binary);
        if (!stored) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", input.c_str());
            return 1;
        }
        // generic_string uses '/' separators, so the served path looks the same on every platform.
        const std::string asset_path = "/" + relative.generic_string();
        // The hash is of the uncompressed script, and sources keep the input order of the scripts.
        if (ext == ".js") table.script_sources.push_back(embed::sha256_source(bytes));
        if (ext == ".html") table.html_pages.push_back(asset_path);
        table.files.push_back({asset_path, std::move(*stored), bytes.size()});
    }

    // Output is written only after every input has passed, so any failed input leaves no new file.
    const std::string source = as_table ? embed::emit_table(table, options["namespace"], options["function"])
                                        : embed::emit_texts(texts, options["namespace"]);
    return write_file(options["output"], source) ? 0 : 1;
}
