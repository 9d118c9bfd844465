/* The floor the side-by-side benchmark measures the program against: one GTK 3
 * window holding one WebKitGTK web view with WebKit's defaults, nothing else.
 *
 *   side_by_side_bare_window --url URL --cert PEM [--width W --height H] [--compositing never]
 *                            [--relay on]
 *
 * With "--compositing never" the web view draws as the program's does where
 * the machine's GL is a software one (hardware acceleration policy NEVER),
 * so the two can be compared under the same settings.
 *
 * The web view trusts the certificate in PEM for 127.0.0.1. Like the program,
 * the window hides when asked to close, so it can be measured hidden. A script
 * message handler "rt" in the page's world answers each message with the
 * value it carried: the bare round trip that the page-command channel is
 * compared with. With "--relay on" the handler lives in an isolated world
 * instead, and two small scripts relay the page's calls to it through DOM
 * events, as the program's channel does (the shell learns the calling frame's
 * address only from a world the page cannot reach); the handler answers each
 * call by its id. That measures what the relay itself costs. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gboolean on_rt(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) {
    (void)manager;
    (void)data;
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

static gboolean on_relay(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    (void)manager;
    (void)data;
    char* text = jsc_value_to_string(value);
    const char* at = strstr(text, "\"id\":");
    long id = at ? strtol(at + 5, NULL, 10) : 0;
    char answer[64];
    snprintf(answer, sizeof answer, "{\"id\":%ld,\"ok\":\"default\"}", id);
    g_free(text);
    JSCValue* out = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
    return TRUE;
}

/* Bare versions of the program's two channel scripts: no key, no queueing. */
static const char* relay_main = "(() => {"
                                "  const pending = {};"
                                "  let next = 1;"
                                "  document.addEventListener('r:answer', (e) => {"
                                "    const a = JSON.parse(e.detail);"
                                "    const resolve = pending[a.id];"
                                "    delete pending[a.id];"
                                "    resolve(a.ok);"
                                "  });"
                                "  window.__kelmoraInvoke = (cmd, payload) => new Promise((resolve) => {"
                                "    const id = next++;"
                                "    pending[id] = resolve;"
                                "    const detail = JSON.stringify({ id, key: 'k', cmd, payload });"
                                "    document.dispatchEvent(new CustomEvent('r:invoke', { detail, cancelable: true }));"
                                "  });"
                                "})();";
static const char* relay_isolated =
    "(() => {"
    "  const handler = window.webkit.messageHandlers.rt;"
    "  document.addEventListener('r:invoke', (e) => {"
    "    e.preventDefault();"
    "    handler.postMessage(location.href + '\\n' + e.detail)"
    "      .then((r) => document.dispatchEvent(new CustomEvent('r:answer', { detail: r })));"
    "  });"
    "})();";

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    gtk_widget_hide(window);
    return TRUE;
}

int main(int argc, char** argv) {
    const char *url = NULL, *cert = NULL, *compositing = NULL;
    int width = 1320, height = 880;
    gboolean relay = FALSE;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--url"))
            url = argv[i + 1];
        else if (!strcmp(argv[i], "--cert"))
            cert = argv[i + 1];
        else if (!strcmp(argv[i], "--width"))
            width = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--height"))
            height = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--compositing"))
            compositing = argv[i + 1];
        else if (!strcmp(argv[i], "--relay"))
            relay = !strcmp(argv[i + 1], "on");
    }
    if (!url || !cert) {
        fprintf(stderr, "usage: %s --url URL --cert PEM [--width W --height H]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    GError* error = NULL;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert, &error);
    if (!certificate) {
        fprintf(stderr, "%s: %s\n", cert, error->message);
        g_error_free(error);
        return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (relay) {
        WebKitUserScript* page_side = webkit_user_script_new(relay_main, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        WebKitUserScript* isolated =
            webkit_user_script_new_for_world(relay_isolated, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "relay", NULL, NULL);
        webkit_user_content_manager_add_script(content, page_side);
        webkit_user_content_manager_add_script(content, isolated);
        webkit_user_script_unref(page_side);
        webkit_user_script_unref(isolated);
        g_signal_connect(content, "script-message-with-reply-received::rt", G_CALLBACK(on_relay), NULL);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "rt", "relay");
    } else {
        g_signal_connect(content, "script-message-with-reply-received::rt", G_CALLBACK(on_rt), NULL);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "rt", NULL);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    WebKitSettings* settings = webkit_settings_new();
    if (compositing && !strcmp(compositing, "never"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, NULL));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
