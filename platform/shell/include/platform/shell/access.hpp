#pragma once
// The access gate over the resolved access list: pages on the asset scheme
// are the application's own, every other page is a remote page. A call
// without a grant gets "Command <name> not allowed by ACL", the name exactly
// as the page passed it.
//
// The shell asks the gate only for calls that carried this run's invoke key,
// so the list is the one check left; the gate holds no key of its own.
//
// Threads: made on any thread; the gate only reads a list that never
// changes, so it may be called on any thread.

#include "platform/acl/access_list.hpp"
#include "platform/shell/command.hpp"

namespace platform::shell {

AccessGate access_gate(acl::ResolvedAccessList list);

} // namespace platform::shell
