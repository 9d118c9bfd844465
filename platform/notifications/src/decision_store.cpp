#include "decision_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/notifications/desktop.hpp"
#include "platform/unique_fd.hpp"

namespace platform::notifications {
namespace fs = std::filesystem;

namespace {
// Far above what a decision takes; a larger file is not one we wrote.
constexpr std::size_t decision_file_limit = 4096;
} // namespace

std::optional<AuthorizationStatus> parse_status(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    AuthorizationStatus value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    // Only what the store writes is a decision: any other number would read
    // as "default" to the page while the centre took it as decided.
    if (value != status::denied && value != status::authorized) return std::nullopt;
    return value;
}

DecisionStore::DecisionStore(std::optional<fs::path> data_dir) {
    if (data_dir) file_ = *data_dir / decision_file_name;
}

AuthorizationStatus DecisionStore::read() const {
    const std::lock_guard held(lock_);
    if (unsaved_) return *unsaved_;
    if (!file_) return status::not_determined;
    // Read with plain calls: the page asks for this on every permission
    // check, and a stream's set-up costs more than the read itself. The
    // caller may be the main thread, so a pipe or device put in the file's
    // place must neither block the read nor feed it without end.
    const UniqueFd fd(::open(file_->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return status::not_determined;
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > decision_file_limit) return status::not_determined;
    }
    // Anything but a decision the store writes counts as undecided, so a
    // damaged file makes the program ask again rather than guess.
    return parse_status(text).value_or(status::not_determined);
}

namespace {
Status write_file(const fs::path& file, AuthorizationStatus decision) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    // Written beside and renamed over, so a crash leaves the old decision or
    // the new one, never half of one.
    const fs::path temporary = file.string() + ".tmp." + std::to_string(getpid());
    const std::string text = std::to_string(decision) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write " + temporary.string() + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int reason = written ? errno : saved;
        ::unlink(temporary.c_str());
        return fail("cannot write " + file.string() + ": " + std::strerror(reason));
    }
    return {};
}
} // namespace

Status DecisionStore::write(AuthorizationStatus decision) {
    const std::lock_guard held(lock_);
    auto written = file_ ? write_file(*file_, decision) : fail("no data directory to keep the decision in");
    if (written)
        unsaved_.reset();
    else
        unsaved_ = decision;
    return written;
}

} // namespace platform::notifications
