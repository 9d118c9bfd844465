/*
 * Starts a private Xvfb server and learns its display number from a pipe that Xvfb writes to on
 * its descriptor 3. It then sets DISPLAY so that later children find the server. When asked, it
 * also starts openbox and waits until the manager announces itself on the root window. The
 * destructor ends the manager before the server it runs on.
 */
#include "support/display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace kelmora::test {

namespace {

bool manager_named_itself() {
    const auto said = output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
    return said && said->find("window id") != std::string::npos;
}

} // namespace

PrivateDisplay::PrivateDisplay(Options options) {
    int number[2];
    // O_CLOEXEC keeps both ends of the pipe out of any program started afterwards. Xvfb gets the
    // write end only through descriptor_3.
    if (::pipe2(number, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Xvfb writes its display number on descriptor 3 once it accepts clients.
    auto server = Process::start(
        {.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                  std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-nolisten", "tcp"},
         .output = Stream::null,
         .error = Stream::null,
         .descriptor_3 = number[1],
         .ending = Ending::terminate});
    ::close(number[1]);
    if (!server) {
        ::close(number[0]);
        throw std::runtime_error("Xvfb cannot start: " + server.error().message);
    }
    server_.emplace(std::move(*server));
    std::string digits;
    const auto deadline = Clock::now() + default_wait;
    // Reads one byte at a time up to the first newline, so "42\n" gives digits "42". Our write end
    // is closed above, so once Xvfb exits, read returns 0 and the loop ends instead of waiting out
    // the deadline. The loop also stops when the time left runs out or poll times out.
    for (char c = 0; c != '\n';) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{number[0], POLLIN, 0};
        if (left.count() <= 0) break;
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A failed poll, such as one interrupted by a signal, is retried with the remaining time
        // recomputed.
        if (polled < 0) continue;
        if (polled == 0) break;
        if (::read(number[0], &c, 1) != 1) break;
        if (c != '\n') digits += c;
    }
    ::close(number[0]);
    // An Xvfb that exited or stayed silent leaves digits empty.
    if (digits.empty()) throw std::runtime_error("Xvfb gave no display");
    name_ = ":" + digits;
    // DISPLAY is set before openbox and xprop start, so they inherit it and reach this server.
    display_.set("DISPLAY", name_);
    if (options.manager == WindowManager::none) return;

    auto manager = Process::start({.argv = {"openbox", "--sm-disable"}, .output = Stream::null, .error = Stream::null});
    if (!manager) throw std::runtime_error("openbox cannot start: " + manager.error().message);
    manager_.emplace(std::move(*manager));
    // The manager is ready once it names itself on the root window.
    if (!eventually(manager_named_itself)) throw std::runtime_error("openbox did not start");
}

PrivateDisplay::~PrivateDisplay() {
    // The window manager goes before the server it is connected to.
    manager_.reset();
    server_.reset();
}

} // namespace kelmora::test
