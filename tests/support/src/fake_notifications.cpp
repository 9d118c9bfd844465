/*
 * Drives a fake desktop notification service for tests: a Python script started on the private bus
 * that answers under the notification service name and records the calls it receives. The test
 * keeps its own GIO connection to the bus. Through it, the test calls the script's control object
 * to read the recorded calls as JSON and to steer the script's replies, and it sends signals in
 * the service's place. The connection is made in the constructor. start() must succeed before any
 * control call, because calls use NO_AUTO_START and throw when no service answers.
 */
#include "support/fake_notifications.hpp"

#include <stdexcept>

#include <gio/gio.h>

namespace kelmora::test {

namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* control_path = "/trade/kelmora/test/FakeNotifications";
constexpr const char* control_interface = "trade.kelmora.test.FakeNotifications";
// Ten seconds for each control call before GIO gives up with an error.
constexpr int call_timeout_ms = 10000;

// Lets Variant release a reply with g_variant_unref when it goes out of scope.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Frees the GError before throwing, so GLib's message reaches the exception and the error is
// released. A null error reads as unknown error.
[[noreturn]] void fail_with(std::string what, GError* error) {
    what += ": ";
    what += error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error(what);
}

} // namespace

struct FakeNotifications::Connection {
    explicit Connection(const std::string& address) {
        GError* error = nullptr;
        // AUTHENTICATION_CLIENT together with MESSAGE_BUS_CONNECTION makes GIO authenticate and
        // register with the bus. The connection therefore has a unique name and can call and
        // signal like any bus client.
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) fail_with("cannot connect to the private bus", error);
        // The bus going first must not take the test process with it.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    // The connection is closed before the reference is dropped; errors while closing are ignored.
    ~Connection() {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Calls `method` of the service's control object; its reply.
    Variant control(const char* method, GVariant* parameters = nullptr, const GVariantType* reply = nullptr) {
        GError* error = nullptr;
        // The call takes ownership of a floating parameters tuple, which is why callers pass
        // g_variant_new results straight in. When reply is given, an answer of any other type
        // comes back as an error.
        GVariant* answer =
            g_dbus_connection_call_sync(bus, service_name, control_path, control_interface, method, parameters, reply,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
        // Any failure throws with the method's name, including when no service owns the name.
        if (!answer) fail_with(std::string("the fake notification service's ") + method, error);
        return Variant(answer);
    }

    // For control methods that answer with one JSON string. Parsing does not throw, and a
    // discarded result is turned into an error that quotes the text.
    nlohmann::json control_json(const char* method) {
        const auto answer = control(method, nullptr, G_VARIANT_TYPE("(s)"));
        const char* text = nullptr;
        // &s borrows the string inside answer, so text stays valid only while answer lives, which
        // covers the parse below.
        g_variant_get(answer.get(), "(&s)", &text);
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) throw std::runtime_error(std::string(method) + " gave no JSON: " + text);
        return parsed;
    }

    GDBusConnection* bus = nullptr;
};

FakeNotifications::FakeNotifications(const PrivateBus& bus)
    : bus_(bus), connection_(std::make_unique<Connection>(bus.address())) {}

// Ends the service, if it was started, in the body, before connection_ and the other members are
// destroyed.
FakeNotifications::~FakeNotifications() {
    stop();
}

// The script prints ready once it is serving, and any other first line is returned as the failure.
// A failed start leaves service_ unchanged.
platform::Status FakeNotifications::start() {
    // Debian's Python, which has the D-Bus bindings the script needs.
    auto service =
        Process::start({.argv = {"/usr/bin/python3", KELMORA_FAKE_NOTIFICATIONS, "--address", bus_.address()},
                        .output = Stream::pipe});
    if (!service) return std::unexpected(service.error());
    auto line = service->read_line();
    if (!line) return platform::fail("the fake notification service did not get ready: " + line.error().message);
    if (*line != "ready") return platform::fail("the fake notification service said: " + *line);
    // Only a ready service is kept. On the failure paths above, the local service goes out of
    // scope and its child is ended.
    service_.emplace(std::move(*service));
    return {};
}

void FakeNotifications::stop() {
    // Resetting service_ ends the script as its Ending says, which is terminate by default.
    service_.reset();
}

nlohmann::json FakeNotifications::calls() const {
    return connection_->control_json("Calls");
}

nlohmann::json FakeNotifications::shown() const {
    return connection_->control_json("Shown");
}

// Keeps the recorded calls whose method is Notify, in the order the service returned them. A call
// without a method is skipped.
nlohmann::json FakeNotifications::notify_calls() const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& call : calls())
        if (call.value("method", "") == "Notify") out.push_back(call);
    return out;
}

// Each bool comparison adds 1 or 0. A call without a method field counts as none.
std::size_t FakeNotifications::capability_calls() const {
    std::size_t n = 0;
    for (auto& call : calls())
        n += call.value("method", "") == "GetCapabilities";
    return n;
}

// Invoke, Dismiss, Emit and the setters below each forward one control call, and any failure
// throws.
void FakeNotifications::invoke(std::uint32_t id, const std::string& action) {
    connection_->control("Invoke", g_variant_new("(us)", id, action.c_str()));
}

void FakeNotifications::dismiss(std::uint32_t id) {
    connection_->control("Dismiss", g_variant_new("(u)", id));
}

void FakeNotifications::emit(std::uint32_t id, const std::string& action) {
    connection_->control("Emit", g_variant_new("(us)", id, action.c_str()));
}

void FakeNotifications::set_failure(const std::string& name, const std::string& message) {
    connection_->control("SetFailure", g_variant_new("(ss)", name.c_str(), message.c_str()));
}

// The cast keeps only 32 unsigned bits, so a delay must lie between 0 and 4294967295 milliseconds
// to arrive as given.
void FakeNotifications::set_notify_delay(std::chrono::milliseconds delay) {
    connection_->control("SetNotifyDelay", g_variant_new("(u)", static_cast<guint32>(delay.count())));
}

void FakeNotifications::set_keep_on_invoke(bool keep) {
    connection_->control("SetKeepOnInvoke", g_variant_new("(b)", keep));
}

// Builds an "as" array of the names. g_variant_new ends the builder it is given, so no clear is
// needed here.
void FakeNotifications::set_capabilities(const std::vector<std::string>& capabilities) {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& name : capabilities)
        g_variant_builder_add(&names, "s", name.c_str());
    connection_->control("SetCapabilities", g_variant_new("(as)", &names));
}

// Emits ActionInvoked on the notification object path from the test's own connection to
// destination. The sender is therefore this connection, not the service that owns the name.
void FakeNotifications::spoof_action(const std::string& destination, std::uint32_t id, const std::string& action) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_->bus, destination.c_str(), "/org/freedesktop/Notifications",
                                       service_name, "ActionInvoked", g_variant_new("(us)", id, action.c_str()),
                                       &error))
        fail_with("the spoofed ActionInvoked", error);
    // Flushes so the signal has left this process before the caller checks its effect.
    g_dbus_connection_flush_sync(connection_->bus, nullptr, nullptr);
}

} // namespace kelmora::test
