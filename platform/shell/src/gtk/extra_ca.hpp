#pragma once
// Test builds: an extra certificate authority that the web views trust beside
// the system store.
//
// WebKit checks certificates in its network process, which takes its trust
// from GIO's default TLS database and offers no API to add to it. So the
// shell points GIO, in its own environment that the web processes inherit,
// at a small TLS module of ours (extra_ca_module.c): it hands out GnuTLS's
// connections unchanged and a database that accepts a chain when the system
// store accepts it, or else when the extra authority does (host name checked
// as usual). The product build names no extra authority and never loads it.
// Main thread, before GTK and WebKit start.

#include <string>

namespace platform::shell::gtk {

void trust_extra_ca(const std::string& pem_file);

} // namespace platform::shell::gtk
