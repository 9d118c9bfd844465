/*
 * Turns a libarchive reader's failure into a readable reason: its own error text first, then the
 * errno it recorded, and otherwise a fixed fallback.
 */
#include "platform/updater/archive_message.hpp"

#include <cstring>

#include <archive.h>

namespace platform::updater {

std::string archive_message(archive* a) {
    if (!a) return "the archive could not be read";
    if (const char* text = archive_error_string(a); text && *text) return text;
    if (const int e = archive_errno(a); e > 0) return std::strerror(e);
    return "the archive is damaged and the archive library gave no reason";
}

} // namespace platform::updater
