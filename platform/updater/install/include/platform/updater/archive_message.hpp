#pragma once
// libarchive's error text, read in one place. For some damaged streams (a
// gzip stream without its trailer) the library has an error and no text at
// all: a null pointer, which must never reach a std::string. Any thread.

#include <string>

struct archive;

namespace platform::updater {

// The archive's last error message; a plain stand-in when it has none.
std::string archive_message(archive* a);

} // namespace platform::updater
