#pragma once
// The program's entry function: assembles, builds and runs the application
// on the shell, and the handlers it registers there.
//
// Threads: run() on the main thread, and it never returns. on_run_event is
// called by the shell on the main thread; make_context runs its work on a
// thread of its own and joins it.

#include <cstddef>

#include <optional>
#include <string_view>

#include "address/address.hpp"
#include "platform/assets/table.hpp"
#include "platform/shell/app.hpp"
#include "platform/single_instance/single_instance.hpp"

// `claim`: this copy is to be the running copy (decided before the toolkit
// started); none: it runs unprotected.
[[noreturn]] void run(std::optional<platform::single_instance::Claim> claim);

// The live address parsed from `text`; a text that does not parse is a fatal
// stop ("the live address is a valid address: " and the parser's reason).
address::Address live_address_or_stop(std::string_view text);

// The generated context, made on a named thread with an 8 MiB stack that is
// joined at once; `assets` moves into that thread and becomes the asset
// provider. A thread that cannot be created, or a context that fails, is a
// fatal stop.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
platform::shell::Context make_context(platform::assets::AssetTable assets,
                                      std::size_t stack_bytes = context_stack_bytes);

// What the program does with a run event.
enum class RunEventAction {
    none,
    refuse_exit, // an exit request without a code: the program keeps running
    show_main,   // reopen: the main window comes forward
};
RunEventAction run_event_action(const platform::shell::RunEvent& event);

void on_run_event(const platform::shell::AppHandle& app, platform::shell::RunEvent& event);
