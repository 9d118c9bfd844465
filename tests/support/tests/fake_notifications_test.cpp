// The fake notification service as a client on its bus sees it: it records
// and shows what it is sent, answers as the test sets it up, and a new start
// forgets the old one.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "support/fake_notifications.hpp"

namespace kelmora::test {
namespace {

// A plain client of the notification service, on a connection of its own.
class Client {
  public:
    // Connects as a bus client, authenticating and registering with the bus; on failure
    // connection_ stays null, which connected() reports.
    explicit Client(const std::string& address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Client() {
        if (connection_) g_object_unref(connection_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The number the service gives, or its error message.
    platform::Result<std::uint32_t> notify(const std::string& summary, std::uint32_t replaces = 0) {
        // Sends a fixed app name, an empty icon, body "body", the actions default/Open, an urgency
        // hint of byte 2 and expire timeout -1, so tests can check how each value and type is
        // recorded.
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
        GVariant* reply = call("Notify", g_variant_new("(susssasa{sv}i)", "Tests", replaces, "", summary.c_str(),
                                                       "body", &actions, &hints, -1));
        if (!reply) return platform::fail(error_);
        std::uint32_t number = 0;
        g_variant_get(reply, "(u)", &number);
        g_variant_unref(reply);
        return number;
    }

    std::vector<std::string> capabilities() {
        std::vector<std::string> out;
        GVariant* reply = call("GetCapabilities", nullptr);
        if (!reply) return out;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        // "&s" borrows each string from the reply, so it is copied into out before the reply is
        // freed.
        for (const gchar* name = nullptr; g_variant_iter_next(names, "&s", &name);)
            out.emplace_back(name);
        g_variant_iter_free(names);
        g_variant_unref(reply);
        return out;
    }

    bool connected() const { return connection_ != nullptr; }

  private:
    GVariant* call(const char* method, GVariant* parameters) {
        GError* error = nullptr;
        // NO_AUTO_START keeps the bus from launching anything for the name, so a stopped service
        // gives an error; the call waits at most 10 seconds.
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", method, parameters, nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
        if (!reply) {
            // The service's own words, without the error's D-Bus name.
            g_dbus_error_strip_remote_error(error);
            error_ = error->message;
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection* connection_ = nullptr;
    // The message of the latest failed call, which notify returns.
    std::string error_;
};

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(client.connected());
        auto started = service.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    // Built in this order: the bus, the service on it, then the client, which connects in its
    // constructor before SetUp runs; they are destroyed in reverse.
    PrivateBus bus;
    FakeNotifications service{bus};
    Client client{bus.address()};
};

TEST_F(Service, RecordsAndShowsWhatItIsSentAndTheUserTakesItAway) {
    // Numbers start at 1 and count up; a notify replacing 1 keeps that number and adds no new
    // shown entry, so three calls leave two shown, keyed by the number as a string.
    ASSERT_EQ(client.notify("first"), 1u);
    ASSERT_EQ(client.notify("second"), 2u);
    ASSERT_EQ(client.notify("first again", 1), 1u);
    const auto calls = service.notify_calls();
    ASSERT_EQ(calls.size(), 3u) << calls.dump(1);
    EXPECT_EQ(calls[2]["summary"], "first again");
    EXPECT_EQ(calls[2]["replaces_id"], 1);
    EXPECT_EQ(calls[2]["actions"], nlohmann::json({"default", "Open"}));
    EXPECT_EQ(calls[2]["hints"], nlohmann::json({{"urgency", 2}}));
    EXPECT_EQ(calls[2]["hint_types"], nlohmann::json({{"urgency", "y"}}));
    auto shown = service.shown();
    ASSERT_EQ(shown.size(), 2u) << shown.dump(1);
    EXPECT_EQ(shown["1"]["summary"], "first again");

    // After dismissing 1 and invoking the default action on 2, nothing is shown.
    service.dismiss(1);
    service.invoke(2, "default");
    EXPECT_TRUE(service.shown().empty());
    // Only what is on screen can be pressed.
    EXPECT_THROW(service.invoke(2, "default"), std::runtime_error);
}

TEST_F(Service, AnswersAsTheTestSetsItUp) {
    EXPECT_EQ(client.capabilities(), (std::vector<std::string>{"actions", "body", "sound"}));
    service.set_capabilities({"body"});
    EXPECT_EQ(client.capabilities(), std::vector<std::string>{"body"});
    EXPECT_EQ(service.capability_calls(), 2u);

    service.set_failure("org.freedesktop.Notifications.Error.Full", "Too many");
    // Client::call strips the failure's D-Bus name, so only its message is compared. An empty name
    // and message turn failures off; the refused call took no number, so the next is 1.
    EXPECT_EQ(client.notify("refused"), platform::fail("Too many"));
    service.set_failure("", "");
    EXPECT_EQ(client.notify("taken"), 1u);

    // With keep_on_invoke, an invoked notification stays shown.
    service.set_keep_on_invoke(true);
    service.invoke(1, "default");
    EXPECT_EQ(service.shown().size(), 1u);
}

TEST_F(Service, ANewStartForgetsTheOldOneAndAStoppedOneIsGone) {
    ASSERT_EQ(client.notify("before"), 1u);
    // While stopped the name has no owner and calls() throws; after a restart the record is empty
    // and numbering starts at 1 again.
    service.stop();
    EXPECT_FALSE(client.notify("meanwhile"));
    EXPECT_THROW(service.calls(), std::runtime_error);
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(client.notify("after"), 1u);
}

} // namespace
} // namespace kelmora::test
