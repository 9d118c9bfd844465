#pragma once
// Files for the update end-to-end tests: what the program leaves, and a
// snapshot to tell whether anything changed.
//
// Threads: the test's thread only.

#include <filesystem>
#include <map>
#include <string>

namespace kelmora::update_e2e {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file);
void write_file(const fs::path& file, const std::string& content);

// Every entry below `root` with its kind, mode, size and modification time,
// to tell whether anything changed.
std::map<std::string, std::string> snapshot(const fs::path& root);

} // namespace kelmora::update_e2e
