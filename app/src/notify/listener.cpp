/*
 * Connects presses on shown notifications to a callback held in a set-once cell. start stores the
 * callback and installs a Listener bound to that cell when the guarded centre exists. did_receive
 * passes on the request id and any string href from the user info, then always tells the centre it
 * is done.
 */
#include "notify/listener.hpp"

namespace notify::system {
namespace pn = platform::notifications;

PressCell& ON_PRESSED = *new PressCell();

bool PressCell::set(PressCallback callback) {
    auto fresh = std::make_unique<PressCallback>(std::move(callback));
    PressCallback* expected = nullptr;
    // Only the first set succeeds: a later callback finds the slot taken, is freed with its
    // unique_ptr, and the call returns false.
    if (!slot_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return false;
    fresh.release();
    return true;
}

Pressed pressed_from(const pn::Response& response) {
    Pressed press{response.request.identifier, std::nullopt};
    const auto& info = response.request.content.user_info;
    if (info.is_object()) {
        if (auto href = info.find("href"); href != info.end() && href->is_string())
            press.href = href->get<std::string>();
    }
    return press;
}

void Listener::will_present(const pn::Request&, std::function<void(unsigned)> done) {
    done(presentation_in_front);
}

void Listener::did_receive(const pn::Response& response, std::function<void()> done) {
    // An unset cell or an empty callback skips the press, but done still runs below.
    if (const PressCallback* callback = cell_.get(); callback && *callback) {
        try {
            (*callback)(pressed_from(response));
        } catch (...) {
            // The press is lost; the centre still hears that it was handled.
        }
    }
    done();
}

void start(PressCallback callback, const Host& host, PressCell& cell) {
    cell.set(std::move(callback));
    if (auto centre = guarded_centre(host)) centre->set_delegate(std::make_shared<Listener>(cell));
}

} // namespace notify::system
