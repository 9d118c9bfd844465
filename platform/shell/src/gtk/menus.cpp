// The application menu as a GMenu model, shown as a menu bar in every window.
// The program's own items are actions "app.item-N" that report their id to
// the menu-event listeners (a check item's action holds its mark as a boolean
// state); platform items are actions of their own that act on the focused
// window. Every submenu names "app.menu-opening" as its submenu action, whose
// state GTK asks to change to true as the submenu opens: that is when the
// menu-opening listeners run.

#include <array>
#include <string>
#include <vector>

#include "core/accelerator.hpp"
#include "gtk/gobject.hpp"
#include "gtk/toolkit.hpp"

namespace platform::shell::gtk {
namespace {

struct PlatformAction {
    PlatformItem item;
    const char* action; // nullptr: no counterpart on Linux, left out of the bar
    const char* label;
    const char* accelerator;
};

constexpr std::array<PlatformAction, 16> platform_actions{{
    {PlatformItem::about, "about", "About", nullptr},
    {PlatformItem::services, nullptr, "Services", nullptr},
    {PlatformItem::hide, "hide", "Hide", "<Primary>h"},
    {PlatformItem::hide_others, nullptr, "Hide Others", nullptr},
    {PlatformItem::show_all, nullptr, "Show All", nullptr},
    {PlatformItem::quit, "quit", "Quit", "<Primary>q"},
    {PlatformItem::close_window, "close-window", "Close Window", "<Primary>w"},
    // The web view takes the usual editing keys itself.
    {PlatformItem::undo, "undo", "Undo", nullptr},
    {PlatformItem::redo, "redo", "Redo", nullptr},
    {PlatformItem::cut, "cut", "Cut", nullptr},
    {PlatformItem::copy, "copy", "Copy", nullptr},
    {PlatformItem::paste, "paste", "Paste", nullptr},
    {PlatformItem::select_all, "select-all", "Select All", nullptr},
    {PlatformItem::fullscreen, "fullscreen", "Full Screen", "F11"},
    {PlatformItem::minimize, "minimize", "Minimize", "<Primary>m"},
    {PlatformItem::zoom, "zoom", "Zoom", nullptr},
}};

const PlatformAction& action_of(PlatformItem item) {
    for (const auto& action : platform_actions)
        if (action.item == item) return action;
    return platform_actions[0];
}

void edit(Toolkit* toolkit, const char* command) {
    if (NativeWindow* native = toolkit->focused()) webkit_web_view_execute_editing_command(native->view, command);
}

void on_platform_action(GSimpleAction* action, GVariant*, gpointer data) {
    auto* toolkit = static_cast<Toolkit*>(data);
    const std::string_view name = g_action_get_name(G_ACTION(action));
    guarded([&] {
        NativeWindow* focused = toolkit->focused();
        GtkWindow* window = focused ? GTK_WINDOW(focused->window) : nullptr;
        const PackageInfo& package = toolkit->app->context.package;
        if (name == "quit") {
            toolkit->app->finish(0); // Quit ends the program at once: no exit request
        } else if (name == "about") {
            gtk_show_about_dialog(window, "program-name", package.name.c_str(), "version",
                                  package.version.to_string().c_str(), nullptr);
        } else if (name == "hide") {
            for (auto& [id, native] : toolkit->windows)
                gtk_window_iconify(GTK_WINDOW(native->window));
        } else if (name == "close-window") {
            if (window) gtk_window_close(window);
        } else if (name == "undo") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_UNDO);
        } else if (name == "redo") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_REDO);
        } else if (name == "cut") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_CUT);
        } else if (name == "copy") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_COPY);
        } else if (name == "paste") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_PASTE);
        } else if (name == "select-all") {
            edit(toolkit, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        } else if (name == "fullscreen" && focused) {
            focused->fullscreen ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
        } else if (name == "minimize" && window) {
            gtk_window_iconify(window);
        } else if (name == "zoom" && focused) {
            focused->maximized ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
        }
    });
}

struct ItemAction {
    Toolkit* toolkit;
    std::string id;
};

void on_item_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* item = static_cast<ItemAction*>(data);
    guarded([&] { item->toolkit->app->menu_item_chosen(item->id); });
}

constexpr const char* opening_action = "menu-opening";

void on_opening_state(GSimpleAction*, GVariant* value, gpointer data) {
    // The state itself stays false, so every opening asks again.
    if (!g_variant_get_boolean(value)) return;
    auto* toolkit = static_cast<Toolkit*>(data);
    guarded([&] { toolkit->app->menu_opening(); });
}

void set_accelerator(GtkApplication* app, const std::string& detailed_action, const char* accelerator) {
    const char* accels[] = {accelerator, nullptr};
    gtk_application_set_accels_for_action(app, detailed_action.c_str(), accelerator ? accels : accels + 1);
}

// GTK shows the first in the menu; all of them choose the item.
void set_accelerators(GtkApplication* app, const std::string& detailed_action, const std::vector<std::string>& keys) {
    std::vector<const char*> accels;
    for (const auto& key : keys)
        accels.push_back(key.c_str());
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app, detailed_action.c_str(), accels.data());
}

GMenuItem* menu_entry(const char* label, const std::string& action, const char* accelerator) {
    GMenuItem* entry = g_menu_item_new(label, ("app." + action).c_str());
    if (accelerator) g_menu_item_set_attribute(entry, "accel", "s", accelerator);
    return entry;
}

// The item's keys in GTK's form, the one the menu shows first; none when it
// has none. The core has checked that they read.
std::vector<std::string> gtk_forms(const MenuItem& item) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& text) {
        if (auto parsed = core::parse_accelerator(text)) out.push_back(core::gtk_accelerator(*parsed));
    };
    if (item.accelerator) add(*item.accelerator);
    for (const auto& more : item.more_accelerators)
        add(more);
    return out;
}

GSimpleAction* item_action(const std::string& name, const MenuItem& item) {
    if (item.checked) return g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*item.checked));
    return g_simple_action_new(name.c_str(), nullptr);
}

} // namespace

void Toolkit::add_platform_actions() {
    for (const auto& p : platform_actions) {
        if (!p.action) continue;
        GSimpleAction* action = g_simple_action_new(p.action, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(on_platform_action), this);
        g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action));
        g_object_unref(action);
        set_accelerator(gtk_app, std::string("app.") + p.action, p.accelerator);
    }
    GSimpleAction* opening = g_simple_action_new_stateful(opening_action, nullptr, g_variant_new_boolean(FALSE));
    g_signal_connect(opening, "change-state", G_CALLBACK(on_opening_state), this);
    g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(opening));
    g_object_unref(opening);
}

void Toolkit::set_checked(const std::string& id, bool checked) {
    for (const auto& [item_id, name] : check_items) {
        if (item_id != id) continue;
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(gtk_app), name.c_str());
        if (G_IS_SIMPLE_ACTION(action))
            g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
    }
}

void Toolkit::set_menu(const MenuBar& bar) {
    for (const auto& name : item_actions) {
        set_accelerator(gtk_app, "app." + name, nullptr);
        g_action_map_remove_action(G_ACTION_MAP(gtk_app), name.c_str());
    }
    item_actions.clear();
    check_items.clear();

    auto model = Ref<GMenu>::adopt(g_menu_new());
    std::size_t next_item = 0;
    for (const auto& submenu : bar.submenus) {
        auto sub = Ref<GMenu>::adopt(g_menu_new());
        auto section = Ref<GMenu>::adopt(g_menu_new());
        const auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
            g_menu_append_section(sub.get(), nullptr, G_MENU_MODEL(section.get()));
            section = Ref<GMenu>::adopt(g_menu_new());
        };
        for (const auto& entry : submenu.entries) {
            if (std::holds_alternative<Separator>(entry)) {
                close_section();
            } else if (const auto* platform = std::get_if<PlatformItem>(&entry)) {
                const auto& p = action_of(*platform);
                if (!p.action) continue;
                auto item = Ref<GMenuItem>::adopt(menu_entry(p.label, p.action, p.accelerator));
                g_menu_append_item(section.get(), item.get());
            } else {
                const auto& own = std::get<MenuItem>(entry);
                const std::string name = "item-" + std::to_string(next_item++);
                const std::vector<std::string> keys = gtk_forms(own);
                // An activate handler keeps a check item's own toggle from
                // changing the mark: the listener decides it.
                GSimpleAction* action = item_action(name, own);
                auto* data = new ItemAction{this, own.id};
                g_object_set_data_full(G_OBJECT(action), "kelmora-item", data,
                                       [](gpointer p) { delete static_cast<ItemAction*>(p); });
                g_signal_connect(action, "activate", G_CALLBACK(on_item_action), data);
                g_simple_action_set_enabled(action, own.enabled && submenu.enabled);
                g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action));
                g_object_unref(action);
                item_actions.push_back(name);
                if (own.checked) check_items.emplace_back(own.id, name);
                set_accelerators(gtk_app, "app." + name, keys);
                auto item = Ref<GMenuItem>::adopt(
                    menu_entry(own.text.c_str(), name, keys.empty() ? nullptr : keys.front().c_str()));
                g_menu_append_item(section.get(), item.get());
            }
        }
        close_section();
        // GTK would open an empty submenu as an empty box; a menu bar leaves
        // out a menu with nothing in it.
        if (g_menu_model_get_n_items(G_MENU_MODEL(sub.get())) == 0) continue;
        auto entry = Ref<GMenuItem>::adopt(g_menu_item_new_submenu(submenu.text.c_str(), G_MENU_MODEL(sub.get())));
        g_menu_item_set_attribute(entry.get(), "submenu-action", "s", (std::string("app.") + opening_action).c_str());
        g_menu_append_item(model.get(), entry.get());
    }

    // Replace the contents of the one model every window's menu bar shows.
    g_menu_remove_all(menu_model);
    for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(model.get())); ++i) {
        auto item = Ref<GMenuItem>::adopt(g_menu_item_new_from_model(G_MENU_MODEL(model.get()), i));
        g_menu_append_item(menu_model, item.get());
    }
}

} // namespace platform::shell::gtk
