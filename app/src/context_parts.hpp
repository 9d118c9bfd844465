#pragma once
// Two parts of the generated context: the provider that serves the asset
// scheme from the compiled-in asset table, and the access gate that checks
// every page command against the resolved access list.
//
// Threads: both are made on the context thread at start-up. The provider is
// called on run-time workers, possibly several at once; the gate on the main
// thread. Both only read values that never change, so any thread works.

#include <string>

#include "platform/acl/access_list.hpp"
#include "platform/assets/table.hpp"
#include "platform/shell/app.hpp"

// Serves every request from `table`; HTML answers carry the served policy
// made from `policy` (the configuration record's content-security policy).
platform::shell::AssetProvider asset_provider(platform::assets::AssetTable table, std::string policy);

// Pages on the asset scheme are the application's own; every other page is a
// remote page. A call without a grant gets "Command <name> not allowed by
// ACL", the name exactly as the page passed it.
platform::shell::AccessGate access_gate(platform::acl::ResolvedAccessList list);
