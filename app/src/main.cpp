// The executable's entry: decides this copy's role before anything heavy
// loads, then starts the program library.

#include <dlfcn.h>

#include <csignal>
#include <string>
#include <variant>

#include "config/build_constants.hpp"
#include "platform/bundle.hpp"
#include "platform/fatal.hpp"
#include "platform/single_instance/single_instance.hpp"
#include "program_entry.hpp"

namespace si = platform::single_instance;

namespace {

[[noreturn]] void cannot_start(const std::string& reason) {
    platform::fatal("Kelmora Trading could not start: " + reason);
}

ProgramEntry load_program() {
    const auto executable = platform::current_executable();
    if (!executable) cannot_start(executable.error().message);
    const auto library = executable->parent_path() / program_library;
    // Global, as the toolkit's libraries would be had the executable linked them.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) cannot_start(::dlerror());
    void* entry = ::dlsym(handle, program_entry_name);
    if (entry == nullptr) cannot_start(::dlerror());
    return reinterpret_cast<ProgramEntry>(entry);
}

} // namespace

int main() {
    // A write to a socket or pipe whose reader has gone must fail with an
    // error, never end the process (the single-instance hand-over relies on it).
    std::signal(SIGPIPE, SIG_IGN);
    // A second start hands over here, having loaded neither the display nor
    // the web view.
    auto role = si::decide(config::identifier);
    if (std::holds_alternative<si::HandedOver>(role)) return 0;
    auto* claim = std::get_if<si::Claim>(&role);
    const int start_lock = claim ? claim->release_lock().release() : -1;
    load_program()(claim != nullptr ? 1 : 0, start_lock);
}
