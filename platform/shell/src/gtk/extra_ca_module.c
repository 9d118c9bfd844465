/* A GIO TLS backend for test builds: GnuTLS's backend in every respect but
 * the default database, which also trusts one extra certificate authority,
 * named by KELMORA_EXTRA_CA_FILE. See extra_ca.hpp for why it exists.
 * Without that variable, or with an unreadable file, it trusts exactly what
 * GnuTLS trusts. */

#include <gio/gio.h>

/* ---- the database: the system's verdict, else the extra authority's ---- */

typedef struct {
    /* Kept first so the struct can be cast to and from GTlsDatabase. */
    GTlsDatabase parent;
    /* Holds a reference to GnuTLS's default database, released in finalize. */
    GTlsDatabase* system;
    GTlsDatabase* extra; /* may be NULL */
} KelmoraExtraDb;

typedef struct {
    GTlsDatabaseClass parent;
} KelmoraExtraDbClass;

static GType kelmora_extra_db_get_type(void);
/* The type is registered on the loaded module rather than statically, so kelmora_extra_db_get_type
   is valid only after g_io_module_load has run. */
G_DEFINE_DYNAMIC_TYPE(KelmoraExtraDb, kelmora_extra_db, G_TYPE_TLS_DATABASE)

static GTlsCertificateFlags extra_db_verify_chain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                                  GSocketConnectable* identity, GTlsInteraction* interaction,
                                                  GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                                  GError** error) {
    KelmoraExtraDb* self = (KelmoraExtraDb*)database;
    /* A verdict of 0 means the system store accepts the chain as it is. */
    GTlsCertificateFlags verdict =
        g_tls_database_verify_chain(self->system, chain, purpose, identity, interaction, flags, cancellable, error);
    /* The system's answer stands when it passes, when no extra authority was loaded, or when the
       check failed with an error instead of returning flags. */
    if (verdict == 0 || self->extra == NULL || (error != NULL && *error != NULL)) return verdict;
    /* NULL as the error slot keeps any error from the second check away from the caller; the same
       identity is passed, so host names are checked here too. */
    GTlsCertificateFlags extra =
        g_tls_database_verify_chain(self->extra, chain, purpose, identity, interaction, flags, cancellable, NULL);
    /* Example: the system returns UNKNOWN_CA and the extra authority returns 0, so the chain
       passes; if the extra check also fails, the caller gets the system's flags, not the extra
       ones. */
    return extra == 0 ? 0 : verdict;
}

static GTlsCertificate* extra_db_lookup_issuer(GTlsDatabase* database, GTlsCertificate* certificate,
                                               GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                               GCancellable* cancellable, GError** error) {
    KelmoraExtraDb* self = (KelmoraExtraDb*)database;
    GTlsCertificate* issuer =
        g_tls_database_lookup_certificate_issuer(self->system, certificate, interaction, flags, cancellable, error);
    /* Same order as verification: the extra authority is asked only when the system finds no
       issuer and reports no error. */
    if (issuer != NULL || self->extra == NULL || (error != NULL && *error != NULL)) return issuer;
    return g_tls_database_lookup_certificate_issuer(self->extra, certificate, interaction, flags, cancellable, NULL);
}

static void kelmora_extra_db_finalize(GObject* object) {
    KelmoraExtraDb* self = (KelmoraExtraDb*)object;
    /* Both references were taken when the database was built; extra may be NULL, which
       g_clear_object accepts. */
    g_clear_object(&self->system);
    g_clear_object(&self->extra);
    G_OBJECT_CLASS(kelmora_extra_db_parent_class)->finalize(object);
}

static void kelmora_extra_db_init(KelmoraExtraDb* self) {
    (void)self;
}

static void kelmora_extra_db_class_init(KelmoraExtraDbClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kelmora_extra_db_finalize;
    GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(klass);
    /* Only chain verification and issuer lookup are replaced here. */
    database->verify_chain = extra_db_verify_chain;
    database->lookup_certificate_issuer = extra_db_lookup_issuer;
}

static void kelmora_extra_db_class_finalize(KelmoraExtraDbClass* klass) {
    (void)klass;
}

/* ---- the backend: GnuTLS's, but for the default database ---- */

typedef struct {
    GObject parent;
    /* Guards the lazy creation of database in backend_default_database. */
    GMutex lock;
    /* Built on the first request and kept for the backend's lifetime. */
    GTlsDatabase* database;
} KelmoraExtraBackend;

typedef struct {
    GObjectClass parent;
} KelmoraExtraBackendClass;

static void kelmora_extra_backend_iface_init(GTlsBackendInterface* iface);
static GType kelmora_extra_backend_get_type(void);
G_DEFINE_DYNAMIC_TYPE_EXTENDED(KelmoraExtraBackend, kelmora_extra_backend, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_TLS_BACKEND, kelmora_extra_backend_iface_init))

static GTlsBackend* gnutls_backend(void) {
    /* g_once_init_enter lets one caller build the backend while concurrent callers wait, so every
       thread gets the same instance. */
    static gsize made = 0;
    static GTlsBackend* backend = NULL;
    if (g_once_init_enter(&made)) {
        GIOExtensionPoint* point = g_io_extension_point_lookup(G_TLS_BACKEND_EXTENSION_POINT_NAME);
        GIOExtension* gnutls = g_io_extension_point_get_extension_by_name(point, "gnutls");
        /* When no extension named gnutls is registered, backend stays NULL. */
        if (gnutls != NULL) backend = G_TLS_BACKEND(g_object_new(g_io_extension_get_type(gnutls), NULL));
        g_once_init_leave(&made, 1);
    }
    return backend;
}

static gboolean backend_supports_tls(GTlsBackend* b) {
    (void)b;
    /* Without GnuTLS's backend, TLS is reported as unsupported. */
    return gnutls_backend() && g_tls_backend_supports_tls(gnutls_backend());
}
static gboolean backend_supports_dtls(GTlsBackend* b) {
    (void)b;
    return gnutls_backend() && g_tls_backend_supports_dtls(gnutls_backend());
}
static GType backend_certificate_type(void) {
    /* Certificates, connections and file databases all use GnuTLS's types, so only the default
       database differs from GnuTLS's backend. */
    return g_tls_backend_get_certificate_type(gnutls_backend());
}
static GType backend_client_type(void) {
    return g_tls_backend_get_client_connection_type(gnutls_backend());
}
static GType backend_server_type(void) {
    return g_tls_backend_get_server_connection_type(gnutls_backend());
}
static GType backend_file_database_type(void) {
    return g_tls_backend_get_file_database_type(gnutls_backend());
}
static GType backend_dtls_client_type(void) {
    return g_tls_backend_get_dtls_client_connection_type(gnutls_backend());
}
static GType backend_dtls_server_type(void) {
    return g_tls_backend_get_dtls_server_connection_type(gnutls_backend());
}

static GTlsDatabase* backend_default_database(GTlsBackend* backend) {
    KelmoraExtraBackend* self = (KelmoraExtraBackend*)backend;
    g_mutex_lock(&self->lock);
    /* Built once under the lock; later calls hand out the same database. */
    if (self->database == NULL) {
        KelmoraExtraDb* database = g_object_new(kelmora_extra_db_get_type(), NULL);
        /* Straight to GnuTLS's method: g_tls_backend_get_default_database()
         * holds a lock that our caller already holds. */
        GTlsBackend* gnutls = gnutls_backend();
        /* The returned reference is owned by the database's system field. */
        database->system = G_TLS_BACKEND_GET_INTERFACE(gnutls)->get_default_database(gnutls);
        const gchar* file = g_getenv("KELMORA_EXTRA_CA_FILE");
        /* With the variable unset or empty, extra stays NULL and the database trusts exactly the
           system store; g_initable_new gives NULL for an unreadable file, with the same result. */
        if (file != NULL && *file != '\0')
            database->extra =
                G_TLS_DATABASE(g_initable_new(backend_file_database_type(), NULL, NULL, "anchors", file, NULL));
        self->database = G_TLS_DATABASE(database);
    }
    g_mutex_unlock(&self->lock);
    /* Each call returns a new reference for the caller; the backend keeps its own. */
    return g_object_ref(self->database);
}

static void kelmora_extra_backend_iface_init(GTlsBackendInterface* iface) {
    iface->supports_tls = backend_supports_tls;
    iface->supports_dtls = backend_supports_dtls;
    iface->get_certificate_type = backend_certificate_type;
    iface->get_client_connection_type = backend_client_type;
    iface->get_server_connection_type = backend_server_type;
    iface->get_file_database_type = backend_file_database_type;
    /* The only method not forwarded to GnuTLS's backend. */
    iface->get_default_database = backend_default_database;
    iface->get_dtls_client_connection_type = backend_dtls_client_type;
    iface->get_dtls_server_connection_type = backend_dtls_server_type;
}

static void kelmora_extra_backend_init(KelmoraExtraBackend* self) {
    /* The lock lives inside the instance, so it is initialised with it. */
    g_mutex_init(&self->lock);
}
static void kelmora_extra_backend_class_init(KelmoraExtraBackendClass* klass) {
    (void)klass;
}
static void kelmora_extra_backend_class_finalize(KelmoraExtraBackendClass* klass) {
    (void)klass;
}

/* ---- the module's entry points ---- */

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
    /* Both types are registered before the extension point looks up kelmora_extra_backend_get_type
       below. */
    kelmora_extra_db_register_type(G_TYPE_MODULE(module));
    kelmora_extra_backend_register_type(G_TYPE_MODULE(module));
    /* Above GnuTLS's priority, and chosen by name through GIO_USE_TLS. */
    g_io_extension_point_implement(G_TLS_BACKEND_EXTENSION_POINT_NAME, kelmora_extra_backend_get_type(),
                                   "kelmora-extra-ca", 1000);
    /* GnuTLS's types live on in the objects we hand out; never unload. */
    g_type_module_use(G_TYPE_MODULE(module));
}

/* Nothing to undo: g_type_module_use in g_io_module_load keeps the module loaded. */
G_MODULE_EXPORT void g_io_module_unload(GIOModule* module) {
    (void)module;
}

/* Tells GIO which extension point the module implements without loading it; the caller frees the
   copied list. */
G_MODULE_EXPORT char** g_io_module_query(void) {
    char* points[] = {G_TLS_BACKEND_EXTENSION_POINT_NAME, NULL};
    return g_strdupv(points);
}
