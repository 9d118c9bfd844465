// The application menu in real windows: the standard bar shown in every
// window (its empty "Help" left out), replacing it with a bar that carries the
// program's own submenu, items reaching the listener by id through the
// widgets and every one of their accelerators, check items whose mark the
// program sets as a menu opens, and the platform items acting on the focused
// window.

#include <gtk/gtk.h>

#include <algorithm>
#include <future>

#include "support/process.hpp"
#include "web_test.hpp"
#include "widgets.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;

std::string text_of(GtkWidget* item) {
    // The first label found under the item gives its text; an item with no label reads as "".
    GtkWidget* label = find_widget(item, GTK_TYPE_LABEL);
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::vector<GtkWidget*> items_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_MENU_ITEM(c->data) && !GTK_IS_SEPARATOR_MENU_ITEM(c->data)) out.push_back(GTK_WIDGET(c->data));
    // Frees only the list; the child widgets stay with their container.
    g_list_free(children);
    return out;
}

// The menu bar of the one application window on screen.
GtkWidget* menubar() {
    // Stops at the first application window that has a menu bar; null when there is none.
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* t = toplevels; t && !bar; t = t->next)
        if (GTK_IS_APPLICATION_WINDOW(t->data)) bar = find_widget(GTK_WIDGET(t->data), GTK_TYPE_MENU_BAR);
    g_list_free(toplevels);
    return bar;
}

std::vector<std::string> titles() {
    std::vector<std::string> out;
    // No bar yields an empty list.
    if (GtkWidget* bar = menubar())
        for (GtkWidget* item : items_of(bar))
            out.push_back(text_of(item));
    return out;
}

std::vector<std::string> entries_of(const std::string& title) {
    std::vector<std::string> out;
    // Every top item with this title contributes, so two submenus of the same name would be read
    // as one list.
    for (GtkWidget* item : items_of(menubar()))
        if (text_of(item) == title)
            for (GtkWidget* entry : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))))
                out.push_back(text_of(entry));
    return out;
}

// Activates the first matching entry and reports only whether one was found, not whether the
// activation did anything.
bool activate_entry(const std::string& title, const std::string& entry_text) {
    for (GtkWidget* item : items_of(menubar()))
        if (text_of(item) == title)
            for (GtkWidget* entry : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))))
                if (text_of(entry) == entry_text) {
                    gtk_menu_item_activate(GTK_MENU_ITEM(entry));
                    return true;
                }
    return false;
}

// The mark of check item `text` in submenu `title`: 1 or 0; -1 for an item
// that is no check item, -2 for none.
int mark_of(const std::string& title, const std::string& text) {
    for (GtkWidget* item : items_of(menubar()))
        if (text_of(item) == title)
            for (GtkWidget* entry : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))))
                if (text_of(entry) == text)
                    return GTK_IS_CHECK_MENU_ITEM(entry) ? gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry))
                                                         : -1;
    return -2;
}

std::vector<std::string> actions_for_accel(const char* accel) {
    std::vector<std::string> names;
    // Takes GTK accelerator strings such as "<Primary>r"; the answer is a null-terminated array of
    // detailed action names, freed with g_strfreev.
    gchar** actions = gtk_application_get_actions_for_accel(GTK_APPLICATION(g_application_get_default()), accel);
    for (gchar** a = actions; a && *a; ++a)
        names.emplace_back(*a);
    g_strfreev(actions);
    return names;
}

GApplication* application() {
    return g_application_get_default();
}

void activate_action(const char* name) {
    // Activated with no parameter, by bare action name on the application's action group.
    g_action_group_activate_action(G_ACTION_GROUP(application()), name, nullptr);
}

MenuBar with_go_menu(const platform::PackageInfo& package) {
    // Starts from the standard bar and adds a Go submenu; Back carries a second key, Alt+Left, and
    // Home is built disabled.
    MenuBar bar = standard_menu_bar(package);
    Submenu go{"Go", true, {}};
    // Each item is dereferenced before use, and in_place_type picks the MenuItem alternative of
    // the entry type.
    for (auto item : {make_item("go-back", "Back", true, "CmdOrCtrl+[", {"Alt+Left"}),
                      make_item("go-forward", "Forward", true, "CmdOrCtrl+]"),
                      make_item("go-reload", "Reload this page", true, "CmdOrCtrl+R"),
                      make_item("go-home", "Home", false, "CmdOrCtrl+Shift+H")})
        go.entries.emplace_back(std::in_place_type<MenuItem>, std::move(*item));
    // Placed before the last two submenus, Window and the empty Help, so the bar reads View, Go,
    // Window.
    bar.submenus.insert(bar.submenus.end() - 2, std::move(go));
    return bar;
}

// ---------------------------------------------------------------------------

void menu_scenario() {
    private_environment();
    auto server = serve_files(pages_dir());
    // Shared so the listener and the driver hold the same queue of chosen ids.
    auto chosen = std::make_shared<Inbox<std::string>>();
    AppBuilder builder;
    // Every menu event's id is queued for the driver to wait on.
    builder.on_menu_event([chosen](const AppHandle&, std::string_view id) { chosen->push(std::string(id)); });
    run_scenario(std::move(builder), [&server, chosen](const AppHandle& app) {
        ASSERT_TRUE(WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html"))).build());

        // The standard bar, as the build installed it; items without a Linux
        // counterpart are left out, and so is "Help", which holds nothing.
        EXPECT_EQ(on_main<std::vector<std::string>>(app, titles),
                  (std::vector<std::string>{"Kelmora Test", "File", "Edit", "View", "Window"}));
        // on_main runs the lookup on the main thread, where the widgets are read, and hands its
        // result back to this thread.
        EXPECT_EQ(on_main<std::vector<std::string>>(app, [] { return entries_of("Kelmora Test"); }),
                  (std::vector<std::string>{"About", "Hide", "Quit"}));
        EXPECT_EQ(on_main<std::vector<std::string>>(app, [] { return entries_of("Edit"); }),
                  (std::vector<std::string>{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}));
        EXPECT_EQ(on_main<std::vector<std::string>>(app, [] { return entries_of("Window"); }),
                  (std::vector<std::string>{"Minimize", "Zoom", "Close Window"}));

        // A bar that does not check out changes nothing.
        MenuBar bad = standard_menu_bar(app.package_info());
        // "Nope" is no key, so the whole bar is refused and the error names it.
        bad.submenus[1].entries.push_back(MenuItem{"x", "X", true, "Ctrl+Nope", {}, std::nullopt});
        auto refused = app.set_menu(bad);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("Nope"), std::string::npos);
        // Still five titles: the refused bar left the installed one untouched.
        EXPECT_EQ(on_main<std::vector<std::string>>(app, titles).size(), 5u);

        // Replaced in place, from another thread.
        ASSERT_TRUE(app.set_menu(with_go_menu(app.package_info())));
        EXPECT_EQ(on_main<std::vector<std::string>>(app, titles),
                  (std::vector<std::string>{"Kelmora Test", "File", "Edit", "View", "Go", "Window"}));
        EXPECT_EQ(on_main<std::vector<std::string>>(app, [] { return entries_of("Go"); }),
                  (std::vector<std::string>{"Back", "Forward", "Reload this page", "Home"}));

        // Both of Back's keys choose it; the menu shows the first.
        const auto back =
            on_main<std::vector<std::string>>(app, [] { return actions_for_accel("<Primary>bracketleft"); });
        // "<Primary>bracketleft" is GTK's spelling of CmdOrCtrl+[, and exactly one action answers
        // it.
        ASSERT_EQ(back.size(), 1u);
        // The same single action answers Alt+Left.
        EXPECT_EQ(on_main<std::vector<std::string>>(app, [] { return actions_for_accel("<Alt>Left"); }), back);
        const auto back_keys = on_main<std::vector<std::string>>(app, [name = back[0]] {
            std::vector<std::string> keys;
            gchar** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(application()), name.c_str());
            for (gchar** a = accels; a && *a; ++a)
                keys.emplace_back(*a);
            g_strfreev(accels);
            return keys;
        });
        // The order follows the item: its accelerator first, then its extra keys.
        EXPECT_EQ(back_keys, (std::vector<std::string>{"<Primary>bracketleft", "<Alt>Left"}));

        // Chosen through the widget, and through the accelerator's action.
        EXPECT_TRUE(on_main<bool>(app, [] { return activate_entry("Go", "Back"); }));
        // Looks up the action behind CmdOrCtrl+R, Reload's key.
        const auto reload = on_main<std::vector<std::string>>(app, [] {
            std::vector<std::string> names;
            gchar** actions = gtk_application_get_actions_for_accel(GTK_APPLICATION(application()), "<Primary>r");
            for (gchar** a = actions; a && *a; ++a)
                names.emplace_back(*a);
            g_strfreev(actions);
            return names;
        });
        ASSERT_EQ(reload.size(), 1u);
        on_main<bool>(app, [name = reload[0]] {
            // Drops the four-character group prefix of the detailed name, such as "app.", because
            // the application's action group takes bare names.
            g_action_group_activate_action(G_ACTION_GROUP(application()), name.substr(4).c_str(), nullptr);
            return true;
        });
        // A disabled item does nothing.
        on_main<bool>(app, [] { return activate_entry("Go", "Home"); });
        // Back through the widget and Reload through its action make two ids.
        ASSERT_TRUE(chosen->wait_for_count(2));
        on_main<bool>(app, [] { return true; }); // lets a wrongly delivered third event arrive first
        // Home, being disabled, adds no id.
        EXPECT_EQ(chosen->items(), (std::vector<std::string>{"go-back", "go-reload"}));
        // Home's key still maps to exactly one action while the item is disabled.
        EXPECT_EQ(on_main<std::vector<std::string>>(app,
                                                    [] {
                                                        std::vector<std::string> names;
                                                        gchar** actions = gtk_application_get_actions_for_accel(
                                                            GTK_APPLICATION(application()), "<Primary><Shift>h");
                                                        for (gchar** a = actions; a && *a; ++a)
                                                            names.emplace_back(*a);
                                                        g_strfreev(actions);
                                                        return names;
                                                    })
                      .size(),
                  1u);
    });
}

TEST(Menu, TheStandardBarCanBeReplacedAndItsItemsReachTheListenerById) {
    KELMORA_IN_CHILD(menu_scenario());
}

// ---------------------------------------------------------------------------

void check_item_scenario() {
    private_environment();
    private_display(); // typed keys go to the focused window
    auto server = serve_files(pages_dir());
    auto chosen = std::make_shared<Inbox<std::string>>();
    auto opened = std::make_shared<Inbox<int>>();
    auto now = std::make_shared<std::atomic<bool>>(false); // what the program holds
    AppBuilder builder;
    builder.on_menu_event([chosen](const AppHandle&, std::string_view id) { chosen->push(std::string(id)); });
    // Runs as a menu opens, before it shows, and sets the mark from what the program holds.
    builder.on_menu_opening([opened, now](const AppHandle& app) {
        opened->push(1);
        app.set_checked("switch", *now);
    });
    run_scenario(std::move(builder), [&server, chosen, opened, now](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/plain.html"))).build();
        ASSERT_TRUE(window);
        MenuBar bar = standard_menu_bar(app.package_info());
        auto& first = bar.submenus.front().entries;
        // Inserted second in the first submenu, after About; it is built marked, as the first
        // reading of 1 shows.
        first.insert(first.begin() + 1, *make_check_item("switch", "Switch", true));
        ASSERT_TRUE(app.set_menu(bar));
        // Each reading goes through the main thread.
        const auto mark = [&app] { return on_main<int>(app, [] { return mark_of("Kelmora Test", "Switch"); }); };
        EXPECT_EQ(mark(), 1);

        // Set by the program, from any thread; an unknown id changes nothing.
        app.set_checked("switch", false);
        // Set from this thread, and the widget reads 0 on the next look.
        EXPECT_EQ(mark(), 0);
        // "nothing" names no item, so the mark stays 0.
        app.set_checked("nothing", true);
        EXPECT_EQ(mark(), 0);

        // Chosen: the id goes to the listener, and the mark stays for the
        // program to set.
        EXPECT_TRUE(on_main<bool>(app, [] { return activate_entry("Kelmora Test", "Switch"); }));
        // The listener gets the id once.
        ASSERT_TRUE(chosen->wait_for_count(1));
        EXPECT_EQ(chosen->items(), (std::vector<std::string>{"switch"}));
        // Still 0: choosing the item did not change the mark the program set.
        EXPECT_EQ(mark(), 0);

        // Opened from the keyboard (F10 opens the first menu): the listener
        // runs first, and the menu shows what it set.
        *now = true;
        window->set_focus();
        // xdotool types into the focused window, so focus must arrive before the key is sent.
        ASSERT_TRUE(eventually([&] { return window->is_focused() == true; }));
        // run's result is checked against 0, the tool's success status.
        ASSERT_EQ(run(std::vector<std::string>{"/usr/bin/xdotool", "key", "F10"}), 0);
        // The opening listener has run, so it has now set the mark to true.
        ASSERT_TRUE(opened->wait_for_count(1));
        // Polled until the widget shows the mark the listener set.
        EXPECT_TRUE(eventually([&] { return mark() == 1; }));
        // Escape closes the open menu before the driver returns.
        ASSERT_EQ(run(std::vector<std::string>{"/usr/bin/xdotool", "key", "Escape"}), 0);
    });
}

TEST(Menu, CheckItemsShowTheMarkTheProgramSetsAsTheMenuOpens) {
    KELMORA_IN_CHILD(check_item_scenario());
}

// ---------------------------------------------------------------------------

void platform_items_scenario() {
    private_environment();
    auto server = serve_files(pages_dir());
    auto closes = std::make_shared<Inbox<std::string>>();
    run_scenario(AppBuilder(), [&server, closes](const AppHandle& app) {
        auto window = WindowBuilder(app, "main", WindowUrl::external(server.url("/editing.html")))
                          .on_window_event([closes](const Window& w, WindowEvent& e) {
                              if (e.kind() != WindowEvent::Kind::close_requested) return;
                              closes->push(w.label());
                              e.prevent_close();
                          })
                          .build();
        ASSERT_TRUE(window);
        window->set_focus();
        ASSERT_TRUE(eventually([&] { return window->is_focused() == true; }));
        // Waits for one result; a timeout or a failed evaluation yields "", otherwise the value
        // comes back as JSON text, hence the quotes in "\"copy me\"".
        const auto value_of = [&](const char* id) {
            auto got = std::make_shared<Inbox<platform::Result<std::string>>>();
            window->eval(std::string("document.getElementById('") + id + "').value", [got](auto r) { got->push(r); });
            got->wait_for_count(1);
            return got->items().empty() ? std::string() : got->items()[0].value_or("");
        };
        // Polled until the page has loaded and its from field holds its text.
        ASSERT_TRUE(eventually([&] { return value_of("from") == "\"copy me\""; }));

        // Edit items act on the focused web view.
        window->eval("document.getElementById('from').focus()");
        // Select All then Copy act on the from field, which holds focus.
        on_main<bool>(app, [] {
            activate_action("select-all");
            activate_action("copy");
            return true;
        });
        window->eval("document.getElementById('to').focus()");
        // Pastes into the to field, now focused.
        on_main<bool>(app, [] {
            activate_action("paste");
            return true;
        });
        // Polled until the pasted text shows in the to field.
        EXPECT_TRUE(eventually([&] { return value_of("to") == "\"copy me\""; }));

        // Close Window asks the focused window to close, as its close button does.
        on_main<bool>(app, [] {
            // Raises close_requested on the focused window, which the handler above prevents.
            activate_action("close-window");
            return true;
        });
        ASSERT_TRUE(closes->wait_for_count(1));
        EXPECT_EQ(closes->items()[0], "main");
        EXPECT_TRUE(app.window("main"));

        // About shows the package's name and version.
        on_main<bool>(app, [] {
            // Opens the about dialog as a separate toplevel window.
            activate_action("about");
            return true;
        });
        // Scans every toplevel for an about dialog; if none is found the pair stays empty, and
        // with several the last one found wins.
        const auto about = on_main<std::pair<std::string, std::string>>(app, [] {
            std::pair<std::string, std::string> found;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* t = toplevels; t; t = t->next)
                if (GTK_IS_ABOUT_DIALOG(t->data))
                    found = {gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(t->data)),
                             gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(t->data))};
            g_list_free(toplevels);
            return found;
        });
        // Both come from the package info, whose version is 1.2.3.
        EXPECT_EQ(about, (std::pair<std::string, std::string>{"Kelmora Test", "1.2.3"}));
    });
}

TEST(Menu, PlatformItemsActOnTheFocusedWindow) {
    KELMORA_IN_CHILD(platform_items_scenario());
}

} // namespace
} // namespace kelmora::test
