/*
 * Implements the harness declared in harness.hpp. Program builds the child's environment from the
 * folders, the bus address and the launch's overrides, sends its output to numbered files, and
 * hands every wait and signal to the test::Process it holds. The window helpers ask X about one
 * window per call, either through xwininfo, xprop and xdotool or through an Xlib connection that
 * is opened and closed within the call, so no X state is kept between calls. main_window_of joins
 * Program and find_windows, and serve adds the page Content-Type and the build's certificate to
 * the test server.
 */
#include "harness.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "e2e_constants.hpp"

namespace kelmora::e2e {
namespace fs = std::filesystem;

namespace {

// A tool that cannot start gives empty text, which callers read as "nothing found".
std::string output_or_nothing(const std::vector<std::string>& argv) {
    return test::output_of(argv).value_or("");
}

} // namespace

fs::path bundle_executable() {
    return KELMORA_BUNDLE_EXECUTABLE;
}

// ---------------------------------------------------------------- Program

test::Process Program::start(const Folders& folders, const std::string& bus_address, const Launch& launch) {
    // Layers apply in this order: the folders' variables, then the bus address, then the launch's
    // own values, which can replace either of those, then removals last, so an unset name wins
    // over everything.
    auto environment = folders.environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    for (const auto& [name, value] : launch.environment)
        environment[name] = value;
    for (const auto& name : launch.unset)
        environment[name] = std::nullopt;

    // Numbers each start within the test binary, so Programs sharing one folders root do not
    // overwrite each other's output; the second start writes stdout-2 and stderr-2. The count is
    // never reset, so the numbers keep rising across tests.
    static int started = 0;
    ++started;
    std::vector<std::string> argv{launch.executable.empty() ? bundle_executable().string()
                                                            : launch.executable.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    auto process = test::Process::start({.argv = argv,
                                         .environment = environment,
                                         .working_directory = launch.working_directory,
                                         .output = test::Stream::file,
                                         .error = test::Stream::file,
                                         .output_file = folders.root() / ("stdout-" + std::to_string(started)),
                                         .error_file = folders.root() / ("stderr-" + std::to_string(started)),
                                         .ending = test::Ending::kill});
    // A constructor cannot return an error, so a failed start becomes an exception.
    if (!process) throw std::runtime_error("the program cannot start: " + process.error().message);
    return std::move(*process);
}

Program::Program(const Folders& folders, const PrivateBus& bus, Launch launch)
    : process_(start(folders, bus.address(), launch)) {}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    return process_.wait_exit(timeout);
}

bool Program::stays_running(std::chrono::milliseconds period) {
    // With 0ms this polls once without waiting.
    return !wait_exit(period);
}

// The result of kill is not checked.
void Program::send(int signal) const {
    ::kill(process_.pid(), signal);
}

std::string Program::standard_error() const {
    return process_.standard_error();
}

// ---------------------------------------------------------------- windows

WindowState window_state(const std::string& id) {
    WindowState state;
    const std::string info = output_or_nothing({"xwininfo", "-id", id});
    // Without "Map State:" xwininfo did not describe the window, for example because it is gone,
    // so every field stays false.
    if (info.find("Map State:") == std::string::npos) return state;
    state.exists = true;
    state.viewable = info.find("Map State: IsViewable") != std::string::npos;
    state.iconic =
        output_or_nothing({"xprop", "-id", id, "WM_STATE"}).find("window state: Iconic") != std::string::npos;
    return state;
}

std::string active_window() {
    std::string id = output_or_nothing({"xdotool", "getactivewindow"});
    // xdotool ends its output with a newline, which would break comparisons with ids from
    // find_windows.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

void minimise(const std::string& id) {
    (void)test::run({"xdotool", "windowminimize", id});
}

void request_close(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Ids are decimal text, as xdotool prints them.
    event.xclient.window = std::strtoul(id.c_str(), nullptr, 10);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The event goes straight to the client window, not through a window manager, which is why
    // this also works when no manager runs.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Flushes so the request leaves before the connection closes.
    XFlush(display);
    XCloseDisplay(display);
}

std::size_t count_pixels(const std::string& id, std::uint32_t rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    std::size_t count = 0;
    const Window window = std::strtoul(id.c_str(), nullptr, 10);
    // A window gone meanwhile is an X error, which must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    // Window coordinates on the root show how much of the window lies off screen.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
        // Only the part on the screen can be read.
        const int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - x) - std::max(0, -x);
        const int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - y) - std::max(0, -y);
        XImage* image = width > 0 && height > 0 ? XGetImage(display, window, std::max(0, -x), std::max(0, -y),
                                                            unsigned(width), unsigned(height), AllPlanes, ZPixmap)
                                                : nullptr;
        if (image) {
            for (int row = 0; row < image->height; ++row)
                for (int column = 0; column < image->width; ++column)
                    if ((XGetPixel(image, column, row) & 0xffffff) == rgb) ++count;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return count;
}

std::vector<std::string> find_windows(const std::string& title, bool only_visible, int pid) {
    std::vector<std::string> argv{"xdotool", "search"};
    // --all makes xdotool require both the pid and the title to match, not either one.
    if (pid > 0) argv.insert(argv.end(), {"--all", "--pid", std::to_string(pid)});
    if (only_visible) argv.push_back("--onlyvisible");
    // The anchors make the match cover the whole title, not a part of it.
    argv.insert(argv.end(), {"--name", "^" + title + "$"});
    // xdotool exits with 1 when it finds none.
    auto searched = test::Process::start({.argv = argv, .output = test::Stream::pipe, .error = test::Stream::null});
    if (!searched) return {};
    // The output is read whatever the exit status, so finding no window yields an empty list.
    std::istringstream ids(searched->read_all().value_or(""));
    std::vector<std::string> out;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) out.push_back(id);
    return out;
}

std::string main_window_of(Program& program) {
    const std::string title(constants::product_name);
    std::string id;
    eventually([&] {
        const auto ids = find_windows(title, true);
        // Only exactly one visible window counts; while two share the title, the wait goes on.
        if (ids.size() == 1) id = ids.front();
        // Ending also stops the wait, so a program that dies does not cost the full timeout.
        return !id.empty() || !program.stays_running(0ms);
    });
    return id;
}

// ---------------------------------------------------------------- servers

HttpsServer serve(std::uint16_t port, Routes routes, fs::path root) {
    for (auto& [path, route] : routes)
        if (!route.headers.contains("Content-Type")) route.headers["Content-Type"] = "text/html; charset=utf-8";
    auto server = HttpsServer::start({.routes = std::move(routes),
                                      .root = std::move(root),
                                      .port = port,
                                      .certificate = std::pair{fs::path(std::string(constants::server_cert)),
                                                               fs::path(std::string(constants::server_key))}});
    if (!server) throw std::runtime_error(server.error().message);
    return std::move(*server);
}

} // namespace kelmora::e2e
