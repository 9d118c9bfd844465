// The web view's context menu, held to the windows' rules: an entry that
// would open or fetch an address goes the program's way (the navigation,
// new-window and download handlers) or is taken out; WebKit's own entries
// never load anything themselves. Copying, pasting, selecting and the
// editing entries stay as they are.

#include <memory>
#include <string>
#include <vector>

#include "gtk/gobject.hpp"
#include "gtk/toolkit.hpp"

namespace platform::shell::gtk {
namespace {

// What becomes of one of WebKit's entries.
enum class Role {
    keep,
    open_here,       // replaced: the window's navigation handler decides
    open_new_window, // replaced: the new-window handler decides
    download,        // kept only where the download handler lets it go on
    remove,
};

// Which address of what was clicked an entry is about.
enum class Target { none, link, image, media };

struct Entry {
    Role role;
    Target target = Target::none;
    const char* label = nullptr; // for a replaced entry
};

// Everything not named here is taken out, so an entry a later WebKit adds
// cannot load anything before it has been looked at.
Entry entry_for(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        return {Role::open_here, Target::link, "_Open Link"};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return {Role::open_new_window, Target::link, "Open Link in New _Window"};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return {Role::open_new_window, Target::image, "Open _Image in New Window"};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        return {Role::open_new_window, Target::media, "Open _Video in New Window"};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return {Role::open_new_window, Target::media, "Open _Audio in New Window"};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return {Role::download, Target::link};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return {Role::download, Target::image};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return {Role::download, Target::media};
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: // separators
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: // history and reloads pass the navigation handler
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
        return {Role::keep};
    default: // the frame entry has no address to decide on; custom entries are no one's here
        return {Role::remove};
    }
}

std::string address_of(WebKitHitTestResult* hit, Target target) {
    switch (target) {
    case Target::link:
        return text_of(webkit_hit_test_result_get_link_uri(hit));
    case Target::image:
        return text_of(webkit_hit_test_result_get_image_uri(hit));
    case Target::media:
        return text_of(webkit_hit_test_result_get_media_uri(hit));
    case Target::none:
        break;
    }
    return {};
}

// What a replaced entry does when picked; owned by its action.
struct Pick {
    Toolkit* toolkit = nullptr;
    std::uint64_t window = 0;
    Role role = Role::open_here;
    std::string url;
};

// Picking an entry is the user's own act, like a click in the page.
void on_pick(GSimpleAction*, GVariant*, gpointer data) {
    const auto* pick = static_cast<const Pick*>(data);
    guarded([&] {
        detail::AppState& app = *pick->toolkit->app;
        app.user_pressed(pick->window);
        if (pick->role == Role::open_new_window) {
            app.new_window_asked(pick->window, pick->url);
        } else if (app.navigation_allowed(pick->window, pick->url, true)) {
            pick->toolkit->navigate(pick->window, pick->url);
        }
    });
}

WebKitContextMenuItem* replacement(Toolkit& toolkit, const NativeWindow& native, const Entry& entry, std::string url) {
    auto action = Ref<GSimpleAction>::adopt(g_simple_action_new("kelmora-pick", nullptr));
    auto* pick = new Pick{&toolkit, native.id, entry.role, std::move(url)};
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(on_pick), pick,
        [](gpointer p, GClosure*) { delete static_cast<Pick*>(p); }, GConnectFlags{});
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), entry.label, nullptr);
}

bool may_download(Toolkit& toolkit, const NativeWindow& native, const std::string& url) {
    const std::string page = text_of(webkit_web_view_get_uri(native.view));
    return !url.empty() && toolkit.app->download_allowed(native.id, page, url);
}

void hold_to_rules(Toolkit& toolkit, const NativeWindow& native, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // The list changes as entries go; work on a copy of its items.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
    for (WebKitContextMenuItem* item : items) {
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item))
            hold_to_rules(toolkit, native, submenu, hit);
        const Entry entry = entry_for(webkit_context_menu_item_get_stock_action(item));
        const std::string url = address_of(hit, entry.target);
        switch (entry.role) {
        case Role::keep:
            continue;
        case Role::remove:
            break;
        case Role::download:
            if (may_download(toolkit, native, url)) continue;
            break;
        case Role::open_here:
        case Role::open_new_window:
            if (url.empty()) break;
            const GList* all = webkit_context_menu_get_items(menu);
            const int place = g_list_index(const_cast<GList*>(all), item);
            webkit_context_menu_insert(menu, replacement(toolkit, native, entry, url), place);
            break;
        }
        webkit_context_menu_remove(menu, item);
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    bool tidied = false;
    guarded([&] {
        hold_to_rules(*native->toolkit, *native, menu, hit);
        tidied = true;
    });
    if (!tidied) return TRUE; // half held to the rules is not held: no menu
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

} // namespace

void Toolkit::hold_context_menu(NativeWindow& native) {
    g_signal_connect(native.view, "context-menu", G_CALLBACK(on_context_menu), &native);
}

} // namespace platform::shell::gtk
