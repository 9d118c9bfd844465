/*
 * Gives the test process one temporary scratch folder, removed at exit, and starts GTK once with
 * its XDG folders and settings kept inside that folder.
 */
#include "harness/toolkit.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <gtk/gtk.h>

namespace web {

namespace {

std::filesystem::path make_scratch_dir() {
    const char* base = g_get_tmp_dir();
    std::string pattern = std::string(base) + "/kelmora-web-XXXXXX";
    // g_mkdtemp fills in the XXXXXX in place; g_error ends the run if no folder can be made.
    if (!g_mkdtemp(pattern.data())) g_error("cannot make a scratch folder under %s", base);
    return pattern;
}

void remove_scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
}

} // namespace

const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = make_scratch_dir();
    // Registered once `dir` exists, so it runs before `dir` is destroyed.
    [[maybe_unused]] static const bool cleaned_at_exit = std::atexit(remove_scratch_dir) == 0;
    return dir;
}

void ensure_toolkit() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto& dir = scratch_dir();
        // Points each XDG folder into the scratch folder, so nothing started here reads or writes
        // the user's own files.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const auto folder = dir / "xdg" / name;
            std::filesystem::create_directories(folder);
            g_setenv(name, folder.c_str(), TRUE);
        }
        // Settings kept in memory and no accessibility bridge, so GTK needs neither of those
        // services.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        if (!gtk_init_check(nullptr, nullptr)) g_error("GTK cannot start: is there a display (xvfb-run)?");
    });
}

} // namespace web
