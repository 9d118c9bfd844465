/*
 * Prepares and drives main-window scenarios inside a child process: it isolates XDG folders and
 * the X display, serves test pages over local HTTPS, installs a desktop entry that logs every
 * address handed to the desktop, and assembles the app builder and context that
 * run_window_scenario runs. Page-side helpers send script through Window::eval and block on a
 * shared Inbox, while the waiting helpers retry through eventually until a timeout. Real user
 * input goes through xdotool on the child's X server. context_menu alone touches GTK widgets, and
 * does so on the main thread through AppHandle::post.
 */
#include "window_support.hpp"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "address/address.hpp"
#include "config/record.hpp"
#include "menu/menu.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "run.hpp"
#include "shell/opener.hpp"
#include "shell/page.hpp"
#include "support/process.hpp"

namespace kelmora::window_test {
namespace fs = std::filesystem;
namespace ps = platform::shell;
using kelmora::test::Inbox;

// The returned root is what OpenedRecord and run_window_scenario take later; the private display
// is always 1920 by 1200.
fs::path private_child(kelmora::test::WindowManager manager) {
    const fs::path root = kelmora::test::private_environment();
    kelmora::test::private_display(1920, 1200, manager);
    return root;
}

// Binding loopback port 0 lets the kernel choose a free port, which getsockname reads back; the
// socket is closed before returning, and 0 means socket, bind or getsockname failed.
std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    // The && chain reads the port only after bind succeeded, so a failed bind leaves port at 0.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // The descriptor is closed even when bind or getsockname failed; only a failed socket() has
    // nothing to close.
    if (fd >= 0) close(fd);
    return port;
}

// start returns a result that either holds the server or an error; on error std::_Exit ends the
// child at once with status 4, without destructors or atexit handlers.
HttpsServer serve_pages(std::uint16_t port, Routes routes) {
    auto server = HttpsServer::start({.routes = std::move(routes), .root = KELMORA_WINDOW_PAGES_DIR, .port = port});
    if (!server) {
        std::fprintf(stderr, "the live server did not start: %s\n", server.error().message.c_str());
        std::_Exit(4);
    }
    return std::move(*server);
}

// ---------------------------------------------------------------- OpenedRecord

OpenedRecord::OpenedRecord(const fs::path& root) : log_(root / "opened.log") {
    // The desktop entry must sit in data/applications under the private root to be found as an
    // application there.
    const fs::path applications = root / "data" / "applications";
    fs::create_directories(applications);
    // The Exec line runs the recording script with the log path and %u, the address being opened;
    // the script path is spliced in by string-literal concatenation, and NoDisplay keeps the entry
    // out of menus.
    std::ofstream(applications / "kelmora-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
        << "Exec=/usr/bin/python3 \"" KELMORA_RECORD_OPEN_SCRIPT "\" \"" << log_.string() << "\" %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    // mimeapps.list makes the recorder the default for all four schemes, so any outside open lands
    // in the log.
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                     << "x-scheme-handler/http=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/https=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/mailto=kelmora-test-recorder.desktop\n"
                                                     << "x-scheme-handler/tel=kelmora-test-recorder.desktop\n";
}

// Reads the log afresh on each call, one address per line; a log not yet written gives an empty
// list because the stream fails and the loop never runs.
std::vector<std::string> OpenedRecord::addresses() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Uses >= so addresses opened beyond n still count as success; it polls by rereading the whole
// file.
bool OpenedRecord::wait_for_count(std::size_t n, std::chrono::milliseconds timeout) const {
    return eventually([&] { return addresses().size() >= n; }, timeout);
}

// ---------------------------------------------------------------- the application

ps::Context window_context(const std::string& live_origin) {
    // Only the policy and the asset callback are changed on the shared test context.
    auto context = kelmora::test::test_context();
    // The product's policy, with the test server in place of the live address.
    const std::string policy = config::content_security_policy(live_origin);
    context.config.content_security_policy = policy;
    // The lambda captures the policy by value, so every served asset carries the same policy after
    // this function returns.
    context.assets = [policy](std::string_view path_and_query) {
        auto answer = platform::assets::serve(offline::asset_table(), path_and_query, policy);
        // Moves the headers and body from the asset answer into the shell's own response type.
        return ps::AssetResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
    };
    return context;
}

ps::AppBuilder window_builder(const std::string& live_origin) {
    ps::AppBuilder builder;
    // EXPECT_TRUE records a failed parse and names the origin, but does not stop the test.
    auto live = address::Address::parse(live_origin);
    EXPECT_TRUE(live) << live_origin;
    builder.plugin(shell::opener_plugin());
    // The parsed live address and an empty Page are handed to the builder as managed state, next
    // to the opener plugin and the menu handlers.
    builder.manage(std::move(*live));
    builder.manage_new<shell::Page>();
    builder.on_menu_event(menu::on_menu_event).on_menu_opening(menu::on_menu_opening);
    return builder;
}

void run_window_scenario(const fs::path& root, ps::AppBuilder builder, kelmora::test::Driver driver,
                         ps::Context context) {
    kelmora::test::run_scenario(
        std::move(builder),
        [root, driver = std::move(driver)](const ps::AppHandle& app) {
            // The cleanup is registered before the driver starts, so it is in place for whatever
            // the driver does; remove_all reports through the error_code instead of throwing.
            app.on_cleanup([root] {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            });
            driver(app);
        },
        on_run_event, std::move(context));
}

std::optional<std::string> js(const ps::Window& window, const std::string& script) {
    // The inbox is held by shared_ptr and copied into the callback, so a result that arrives after
    // the wait has timed out still has a live inbox to push into.
    auto result = std::make_shared<Inbox<platform::Result<std::string>>>();
    window.eval(script, [result](platform::Result<std::string> r) { result->push(std::move(r)); });
    // A timeout of the default wait gives nullopt, just as a failed script does below.
    if (!result->wait_for_count(1)) return std::nullopt;
    const auto answer = result->items().front();
    if (!answer) {
        std::fprintf(stderr, "script failed: %s: %s\n", script.c_str(), answer.error().message.c_str());
        return std::nullopt;
    }
    return *answer;
}

std::optional<nlohmann::json> js_json(const ps::Window& window, const std::string& script) {
    const auto text = js(window, script);
    if (!text) return std::nullopt;
    // With no callback and exceptions off, text that is not JSON gives a discarded value instead
    // of throwing.
    return nlohmann::json::parse(*text, nullptr, false);
}

bool js_until(const ps::Window& window, const std::string& script, const nlohmann::json& expected,
              std::chrono::milliseconds timeout) {
    // Comparing the optional to a json is false for nullopt, so a failed or timed-out script
    // counts as not yet and the poll goes on.
    return eventually([&] { return js_json(window, script) == expected; }, timeout);
}

bool shows(const ps::Window& window, const std::string& url, std::chrono::milliseconds timeout) {
    // The page returns a two-element array, so the url must match location.href exactly and the
    // document must be complete; an interactive state keeps the poll waiting.
    return js_until(window, "[location.href, document.readyState]", nlohmann::json::array({url, "complete"}), timeout);
}

std::optional<ps::Window> window_named(const ps::AppHandle& app, std::string_view label,
                                       std::chrono::milliseconds timeout) {
    std::optional<ps::Window> found;
    // found keeps the last lookup, so the result is nullopt only if every try until the timeout
    // found nothing; the bool from eventually is not needed.
    eventually([&] { return bool(found = app.window(label)); }, timeout);
    return found;
}

namespace {
// Lists the window ids that xdotool reports as visible for this process, split on whitespace; if
// xdotool cannot run, value_or gives an empty string and so no windows.
std::vector<std::string> viewable_windows() {
    auto ids =
        kelmora::test::output_of({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(getpid())});
    std::vector<std::string> out;
    std::string line;
    for (char c : ids.value_or(""))
        if (std::isspace(static_cast<unsigned char>(c))) {
            // std::exchange moves the id out and leaves line empty, so runs of whitespace never
            // add empty ids.
            if (!line.empty()) out.push_back(std::exchange(line, {}));
        } else {
            line += c;
        }
    // Keeps the last id when the output does not end in whitespace.
    if (!line.empty()) out.push_back(line);
    return out;
}
} // namespace

std::size_t windows_on_screen() {
    return viewable_windows().size();
}

bool click_in_window(int x, int y) {
    std::string id;
    // The window's content may still be on its way to the X server.
    const bool found = eventually([&] {
        auto ids = kelmora::test::output_of(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(getpid())});
        if (!ids) return false;
        // Trailing whitespace is trimmed first so that one id followed by a newline passes the
        // check below.
        while (!ids->empty() && std::isspace(static_cast<unsigned char>(ids->back())))
            ids->pop_back();
        // Zero ids, or several separated by newlines, count as not yet; the click waits for
        // exactly one visible window.
        if (ids->empty() || ids->find('\n') != std::string::npos) return false;
        id = *ids;
        return true;
    });
    if (!found) return false;
    // The status is an optional, so comparing it to 0 is false both when xdotool fails and when it
    // cannot run.
    return kelmora::test::run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y),
                               "click", "1"}) == 0;
}

bool user_click(const ps::Window& window, const std::string& id, int button) {
    // Focus is set and awaited because the xdotool command below clicks whichever window has
    // focus, not this window by name.
    window.set_focus();
    if (!eventually([&] { return window.is_focused() == true; })) return false;
    // The page hears of the click before the next one is made: input reaches
    // the page in its own time, and a release that came late would land on
    // the next element covered.
    const char* heard = button == 1 ? "click" : button == 2 ? "auxclick" : "contextmenu";
    // The script first restores any element a previous call covered from its data-covering copy,
    // then saves the target's inline style there and stretches it over the whole view on top, so a
    // click at 400,400 lands on it; json dump turns the id into a quoted script string. The
    // listener is set in the capture phase and runs only once.
    const std::string cover = "(() => {"
                              "  for (const e of document.querySelectorAll('[data-covering]')) {"
                              "    e.style.cssText = e.dataset.covering; delete e.dataset.covering; }"
                              "  const e = document.getElementById(" +
                              nlohmann::json(id).dump() +
                              ");"
                              "  if (!e) return false;"
                              "  e.dataset.covering = e.style.cssText;"
                              "  e.style.cssText = 'position: fixed; inset: 0; width: 100%; height: 100%;"
                              "    z-index: 2147483647; display: block';"
                              "  window.__heard = false;"
                              "  e.addEventListener('" +
                              heard +
                              "', () => { window.__heard = true; }, {capture: true, once: true});"
                              "  return true; })()";
    // js_json gives optional json, so a missing element (false), a failed script or a timeout all
    // return false here.
    if (js_json(window, cover) != true) return false;
    // getwindowfocus puts the focused window on xdotool's stack as %1, and mousemove places the
    // pointer at 400,400 inside it before pressing the button.
    const auto status = kelmora::test::run({"/usr/bin/xdotool", "getwindowfocus", "mousemove", "--window", "%1", "400",
                                            "400", "click", std::to_string(button)});
    if (!status || *status != 0) return false;
    // A page that the click took elsewhere has no mark: heard too.
    return eventually([&] { return js_json(window, "window.__heard !== false") == true; });
}

bool open_by_click(const ps::Window& window, const std::string& url) {
    // The url is stored as a quoted string in window.toOpen for the page's opener to read; &&
    // skips the click when that script fails.
    return js(window, "window.toOpen = " + nlohmann::json(url).dump()) && user_click(window, "opener");
}

bool type_keys(const std::string& keys) {
    // Each whitespace-separated word becomes its own key argument, so "Down Down Return" sends
    // three keys; --clearmodifiers lifts held modifiers while typing.
    std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--clearmodifiers"};
    std::istringstream words(keys);
    for (std::string key; words >> key;)
        argv.push_back(key);
    const auto status = kelmora::test::run(argv);
    return status && *status == 0;
}

namespace {

void collect_entries(GtkWidget* widget, std::vector<std::string>& labels) {
    // Separators, non-items, hidden and insensitive items are skipped, leaving only entries a user
    // can reach with the arrow keys.
    if (!GTK_IS_MENU_ITEM(widget) || GTK_IS_SEPARATOR_MENU_ITEM(widget)) return;
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_sensitive(widget)) return;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    // A null label becomes an empty string, so the item still takes its place in the list.
    std::string label = text ? text : "";
    std::erase(label, '_'); // the mnemonic's mark
    labels.push_back(std::move(label));
}

} // namespace

std::optional<std::vector<std::string>> context_menu(const ps::AppHandle& app) {
    auto answer = std::make_shared<Inbox<std::optional<std::vector<std::string>>>>();
    // GTK widgets are read only inside the posted job on the main thread; the driver thread just
    // waits on the inbox.
    app.post([answer] {
        std::optional<std::vector<std::string>> found;
        GList* toplevels = gtk_window_list_toplevels();
        // A popup menu is a toplevel whose direct child is a GtkMenu, so each mapped toplevel is
        // checked for one.
        for (GList* w = toplevels; w; w = w->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
            if (!gtk_widget_get_mapped(GTK_WIDGET(w->data)) || !child || !GTK_IS_MENU(child)) continue;
            // The application's own menus are those of the menu bar; the
            // context menu is attached to a web view.
            GtkWidget* owner = gtk_menu_get_attach_widget(GTK_MENU(child));
            if (!owner || !WEBKIT_IS_WEB_VIEW(owner)) continue;
            std::vector<std::string> labels;
            GList* items = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* item = items; item; item = item->next)
                collect_entries(GTK_WIDGET(item->data), labels);
            g_list_free(items);
            // If several web-view menus show, the last one found in the toplevel list is returned.
            found = std::move(labels);
        }
        // Only the list is freed; the windows in it belong to GTK.
        g_list_free(toplevels);
        answer->push(std::move(found));
    });
    // Both a timeout and a posted search that found no menu give nullopt.
    if (!answer->wait_for_count(1)) return std::nullopt;
    return answer->items().front();
}

double timer_rate(const ps::Window& window, std::chrono::milliseconds span) {
    // A failed read or an undefined ticks gives null, which is not a number and makes the result
    // -1.
    const auto ticks = [&] { return js_json(window, "window.ticks").value_or(nullptr); };
    const auto first = ticks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span); // the measuring window itself
    const auto second = ticks();
    // Elapsed time runs from after the first read to after the second, so it is a little over
    // span; e.g. ticks 10 and 30 with 2.0 s taken give 10 per second.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!first.is_number() || !second.is_number()) return -1;
    return (second.get<double>() - first.get<double>()) / took.count();
}

} // namespace kelmora::window_test
