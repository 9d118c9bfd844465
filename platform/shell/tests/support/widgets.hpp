// Looks at what the GTK backend built, from a test's driver thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>

#include "platform/shell/app.hpp"

namespace kelmora::test {

// Runs `fn` on the main thread and returns its value to the driver.
template <class R> R on_main(const platform::shell::AppHandle& app, std::function<R()> fn) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    app.post([promise, fn] { promise->set_value(fn()); });
    return future.get();
}

// The first widget of `type` in `root`'s tree, depth first; null when there
// is none. Main thread.
inline GtkWidget* find_widget(GtkWidget* root, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        found = find_widget(GTK_WIDGET(c->data), type);
    g_list_free(children);
    return found;
}

} // namespace kelmora::test
