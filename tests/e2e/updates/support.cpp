/*
 * Reads and writes whole files as raw bytes, and records each entry under a folder by relative
 * path with its mode, size and modification time, so two snapshots compare equal only when nothing
 * changed.
 */
#include "support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kelmora::update_e2e {

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a symbolic link itself rather than its target; an entry it cannot stat
        // is left out.
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        std::ostringstream line;
        // The octal mode carries the file-type bits too, so a change of kind shows.
        line << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
             << st.st_mtim.tv_nsec;
        out[fs::relative(entry.path(), root).string()] = line.str();
    }
    return out;
}

} // namespace kelmora::update_e2e
