#pragma once
// The program's page commands: "notify", "notification_permission" and
// "request_notification_permission", taken from the page's payload and
// answered through the responder. Calls reach this only after the access
// gate has let them through.
//
// Threads: both functions are called on the main thread and return at once;
// no command waits on the notification centre there. Argument errors are
// answered before they return; everything else later, from the run time's
// blocking pool.

#include "notify/system.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/command.hpp"

// What the commands reach: the notification centre (through the bundle
// identifier guard) and the run time whose blocking pool waits for the user.
struct CommandServices {
    const notify::system::Host& host;
    platform::Runtime& runtime;
};

// True when `request` names one of the three commands (exactly, with case);
// it is then answered exactly once. Any other name is left unanswered.
bool dispatch_page_command(const platform::shell::CommandRequest& request, platform::shell::Responder responder,
                           const CommandServices& services);

// The page-command handler given to the shell: dispatch_page_command with the
// process's notification centre and the application's run time.
bool on_page_command(const platform::shell::AppHandle& app, const platform::shell::CommandRequest& request,
                     platform::shell::Responder responder);
