// The program's entry on the shell: the run-event rules and the fatal stops
// of start-up that need no display.

#include <gtest/gtest.h>

#include "config/record.hpp"
#include "offline/assets.hpp"
#include "run.hpp"

namespace {

using platform::shell::RunEvent;

TEST(RunEvents, OnlyAnExitRequestWithoutACodeIsRefusedAndReopenShowsTheMainWindow) {
    struct Case {
        RunEvent event;
        RunEventAction action;
    };
    // Only an exit request with no code is refused. A request with any code, the restart code
    // included, leads to no action, and a reopen brings back the main window.
    const Case cases[] = {
        {RunEvent::exit_requested(std::nullopt), RunEventAction::refuse_exit},
        {RunEvent::exit_requested(0), RunEventAction::none},
        {RunEvent::exit_requested(3), RunEventAction::none},
        {RunEvent::exit_requested(platform::shell::restart_exit_code), RunEventAction::none},
        {RunEvent::reopen(), RunEventAction::show_main},
        {RunEvent::ready(), RunEventAction::none},
        {RunEvent::exit(0), RunEventAction::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_event_action(c.event), c.action)
            << int(c.event.kind()) << " " << c.event.exit_code().value_or(-1);
}

TEST(GeneratedContext, MadeOnItsOwnThreadFromTheCompiledInValues) {
    const auto context = make_context(offline::asset_table());
    EXPECT_EQ(context.config.product_name, "Kelmora Trading");
    EXPECT_EQ(context.config.identifier, config::identifier);
    EXPECT_EQ(context.package.name, "Kelmora Trading");
    EXPECT_EQ(context.package.version.to_string(), config::version);
    // A 32 by 32 icon at four bytes per pixel holds 4096 bytes.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(context.extra_ca_file, config::extra_ca_file);
}

// The stop must exit with code 101 and print where the thread stopped, the creation error after
// the stack message, and then a note line.
TEST(GeneratedContext, AThreadThatCannotBeCreatedIsAFatalStop) {
    // No system gives a thread a stack of 64 TiB.
    EXPECT_EXIT(make_context(offline::asset_table(), std::size_t{1} << 46), ::testing::ExitedWithCode(101),
                "thread '.*' stopped at .*\nunable to create thread with 8MiB stack: .+\nnote: ");
}

} // namespace

// A space inside the host and a text with no scheme both fail to parse. Each must end the process
// with code 101 and the stop message.
TEST(LiveAddress, ACompiledInTextThatDoesNotParseIsAFatalStop) {
    EXPECT_EXIT(live_address_or_stop("https://exa mple.trade"), ::testing::ExitedWithCode(101),
                "thread '.*' stopped at .*\nthe live address is a valid address: .+\nnote: ");
    EXPECT_EXIT(live_address_or_stop("app.kelmora.trade"), ::testing::ExitedWithCode(101),
                "the live address is a valid address: ");
}

TEST(LiveAddress, TheCompiledInAddressParses) {
    const auto live = live_address_or_stop(config::live_address);
    // origin() gives back the text as written, while text() adds the slash of the root path.
    EXPECT_EQ(live.origin(), config::live_address);
    EXPECT_EQ(live.text(), std::string(config::live_address) + "/");
}
