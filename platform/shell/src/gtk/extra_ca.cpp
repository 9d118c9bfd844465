/*
 * Sets the environment so GIO loads our TLS module, picks it by name, and finds the PEM file.
 */
#include "gtk/extra_ca.hpp"

#include <glib.h>

namespace platform::shell::gtk {

void trust_extra_ca(const std::string& pem_file) {
    std::string modules = KELMORA_TLS_MODULE_DIR;
    // Any module folders already named stay, after ours.
    if (const char* more = g_getenv("GIO_EXTRA_MODULES"); more && *more) modules += std::string(":") + more;
    g_setenv("GIO_EXTRA_MODULES", modules.c_str(), TRUE);
    g_setenv("GIO_USE_TLS", "kelmora-extra-ca", TRUE);
    g_setenv("KELMORA_EXTRA_CA_FILE", pem_file.c_str(), TRUE);
}

} // namespace platform::shell::gtk
