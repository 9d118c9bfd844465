/*
 * Gives a test its own temporary tree of XDG, home and temp folders, together with the environment
 * that points programs at them. It also changes environment variables for a scope and puts them
 * back afterwards. ScopedEnvironment saves a variable's old value before each set or unset, and
 * restores the saved values in reverse order when destroyed. A variable changed twice therefore
 * ends at the value it had before the first change.
 */
#include "support/folders.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kelmora::test {
namespace fs = std::filesystem;

Folders::Folders(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private folder in " + pattern);
    root_ = pattern;
    for (const auto& dir : {data(), config(), cache(), state(), runtime(), home(), tmp()})
        fs::create_directories(dir);
    // The XDG runtime folder must be accessible only to its owner. replace sets exactly 0700,
    // whatever the umask left.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

Folders::~Folders() {
    // With keep_ set, the whole tree stays on disk.
    if (keep_) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// GSETTINGS_BACKEND=memory keeps GSettings writes in memory, and NO_AT_BRIDGE=1 keeps GTK from
// starting its accessibility bridge. Every entry has a value, so nothing is removed.
std::map<std::string, std::optional<std::string>> Folders::environment() const {
    return {
        {"XDG_DATA_HOME", data().string()},
        {"XDG_CONFIG_HOME", config().string()},
        {"XDG_CACHE_HOME", cache().string()},
        {"XDG_STATE_HOME", state().string()},
        {"XDG_RUNTIME_DIR", runtime().string()},
        {"HOME", home().string()},
        {"TMPDIR", tmp().string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
    };
}

// An empty optional unsets the variable; a present one sets it.
ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& variables) {
    for (const auto& [name, value] : variables) {
        if (value)
            set(name, *value);
        else
            unset(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Reverse order undoes repeated changes. Setting A twice saves its original value and then the
    // first new value. Restoring the second entry first and the first entry last leaves A at its
    // original value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    // getenv's pointer is copied at once, since a later setenv or unsetenv may invalidate it.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

ScopedEnvironment& ScopedEnvironment::without_proxies() {
    for (const char* name :
         {"all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unset(name);
    return *this;
}

} // namespace kelmora::test
