#include "core/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/utf8.hpp"

namespace platform::shell::core {
namespace {

// Room under the file-system limit of 255 bytes for " (NNNN)".
constexpr std::size_t longest_name = 200;
// An extension longer than this is part of the name, not a file type.
constexpr std::size_t longest_extension = 16;
// Past this many names taken, the download is given up rather than searched on.
constexpr unsigned most_numbers = 9999;

// Cuts `text` to at most `size` bytes without splitting a UTF-8 sequence.
// A byte that belongs to no sequence stands alone, so the cut moves back at
// most three bytes however ill-formed the name.
std::string_view cut(std::string_view text, std::size_t size) {
    if (text.size() <= size) return text;
    std::size_t end = 0;
    for (const Utf8Char& c : Utf8Chars(text.substr(0, size + 3))) {
        if (c.offset + c.length > size) break;
        end = c.offset + c.length;
    }
    return text.substr(0, end);
}

// Where the extension starts: at the last dot that is not the first byte, and
// only when what follows is short; npos when there is none.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > longest_extension)
        return std::string_view::npos;
    return dot;
}

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// rename(2) that fails with EEXIST instead of replacing; on file systems that
// cannot do that in one step, a hard link and an unlink do the same, and on
// those without hard links a look before the rename has to do.
int move_without_replacing(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    if (access(to, F_OK) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

} // namespace

std::string download_name(std::string_view suggested) {
    const std::size_t slash = suggested.rfind('/');
    std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    while (name.starts_with('.'))
        name.remove_prefix(1);
    if (name.empty()) return "download";
    if (name.size() <= longest_name) return std::string(name);
    const std::size_t dot = extension_start(name);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return std::string(cut(name, longest_name - extension.size())) + std::string(extension);
}

std::string numbered_name(std::string_view name, unsigned number) {
    const std::size_t dot = extension_start(name);
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

Result<std::filesystem::path> reserve_partial(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("the download folder " + folder.string() + " cannot be made: " + error.message());
    std::string pattern = (folder / ".kelmora-download-XXXXXX").string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("no file can be made in " + folder.string() + ": " + error_text(errno));
    close(fd);
    return std::filesystem::path(pattern);
}

Result<std::filesystem::path> keep_download(const std::filesystem::path& partial, std::string_view name) {
    const std::filesystem::path folder = partial.parent_path();
    int error = 0;
    for (unsigned number = 0; number <= most_numbers; ++number) {
        const std::filesystem::path target = folder / (number == 0 ? std::string(name) : numbered_name(name, number));
        error = move_without_replacing(partial.c_str(), target.c_str());
        if (error == 0) return target;
        if (error != EEXIST) break;
    }
    unlink(partial.c_str());
    return fail("the download cannot be kept as " + std::string(name) + " in " + folder.string() + ": " +
                (error == EEXIST ? std::string("every name is taken") : error_text(error)));
}

} // namespace platform::shell::core
