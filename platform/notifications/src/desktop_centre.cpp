#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "decision_store.hpp"
#include "delivery.hpp"
#include "glib_handles.hpp"
#include "loop_thread.hpp"
#include "platform/bundle.hpp"
#include "platform/notifications/desktop.hpp"
#include "serial_thread.hpp"

namespace platform::notifications {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

constexpr unsigned full_presentation = presentation::banner | presentation::list | presentation::sound;

GVariant* notify_parameters(const NotifyCall& call) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : call.actions)
        g_variant_builder_add(&actions, "s", action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (call.hints.desktop_entry)
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(call.hints.desktop_entry->c_str()));
    if (call.hints.sound_name)
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(call.hints.sound_name->c_str()));
    if (call.hints.suppress_sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (call.hints.transient) g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
    if (call.hints.urgency) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*call.hints.urgency));
    return g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), call.replaces_id, call.app_icon.c_str(),
                         call.summary.c_str(), call.body.c_str(), &actions, &hints, call.expire_timeout);
}

// Runs `fn` at most once, however often the wrapper is copied and called.
template <class F> auto once(F fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, fn = std::move(fn)](auto&&... args) {
        if (!done->exchange(true)) fn(std::forward<decltype(args)>(args)...);
    };
}

class DesktopCentre final : public Centre {
  public:
    explicit DesktopCentre(DesktopSettings settings)
        : settings_(std::move(settings)), sender_{settings_.app_name, settings_.icon, settings_.desktop_entry},
          decisions_(settings_.data_dir), delegate_thread_(std::make_unique<SerialThread>("notify-delegate")),
          loop_(std::make_unique<LoopThread>("notify-centre")) {}

    ~DesktopCentre() override {
        loop_->stop([this] { teardown(); });
        delegate_thread_.reset();
    }

    void authorization_status(StatusDone done) override {
        post([this, done = std::move(done)] { done(decisions_.read()); });
    }

    // The decision is a file read afresh each time, so no other process's
    // change is missed; the store's lock keeps it whole against our writes.
    std::optional<AuthorizationStatus> authorization_status_now() override { return decisions_.read(); }

    void request_authorization(unsigned options, AuthorizationDone done) override {
        post([this, options, done = std::move(done)]() mutable { ask(options, std::move(done)); });
    }

    void set_authorization_status(AuthorizationStatus decision, StatusDone done) override {
        post([this, decision, done = std::move(done)] { settle(decision, done); });
    }

    void add(Request request, AddDone done) override {
        post([this, request = std::move(request), done = std::move(done)]() mutable {
            present(std::move(request), std::move(done));
        });
    }

    void set_delegate(std::shared_ptr<Delegate> delegate) override {
        post([this, delegate = std::move(delegate)]() mutable { delegate_ = std::move(delegate); });
    }

  private:
    struct Delivery {
        Request request;
        unsigned presentation = full_presentation;
        AddDone done;
    };
    struct Shown {
        Request request;
        std::uint64_t generation = 0;
    };
    struct Prompt {
        std::uint64_t serial = 0;
        std::uint32_t server_id = 0; // 0 until the service has answered
        std::vector<AuthorizationDone> waiting;
    };
    struct PendingCall {
        DesktopCentre* self;
        std::function<void(GVariant*, GError*)> on_reply;
    };

    // Everything below runs on the loop thread.

    // The loop stops only as the centre goes; a call racing that is dropped,
    // and its caller's bounded wait ends without an answer.
    void post(std::function<void()> job) { (void)loop_->mailbox()->post(std::move(job)); }

    void ask(unsigned options, AuthorizationDone done) {
        const auto decided = decisions_.read();
        if (decided != status::not_determined) {
            done(decided == status::authorized || decided == status::provisional, std::nullopt);
            return;
        }
        // One question at a time; whoever asks meanwhile gets the same answer.
        if (prompt_) {
            prompt_->waiting.push_back(std::move(done));
            return;
        }
        if (auto connected = bus(); !connected) {
            done(false, connected.error().message);
            return;
        }
        prompt_.emplace();
        prompt_->serial = ++prompt_serial_;
        prompt_->waiting.push_back(std::move(done));
        with_capabilities([this, options, serial = prompt_->serial](const Capabilities& capabilities) {
            if (!prompt_ || prompt_->serial != serial) return;
            // Without buttons nobody can answer: the user stays undecided,
            // rather than the asker waiting for an answer that cannot come.
            if (!capabilities.actions) return finish_prompt(false, "the notification service shows no buttons");
            if (auto connected = bus(); !connected) return finish_prompt(false, connected.error().message);
            call("Notify", notify_parameters(for_service(prompt_call(sender_, options), capabilities)),
                 G_VARIANT_TYPE("(u)"), [this, serial](GVariant* reply, GError* error) {
                     if (!prompt_ || prompt_->serial != serial) return;
                     if (error) return finish_prompt(false, glib::describe(error));
                     g_variant_get(reply, "(u)", &prompt_->server_id);
                 });
        });
    }

    // The settings switch: the decision is kept as the question's answers
    // are, and an open question goes, answered by it.
    void settle(AuthorizationStatus decision, const StatusDone& done) {
        (void)decisions_.write(decision); // kept in memory if the file fails
        if (prompt_) {
            if (prompt_->server_id != 0 && connection_)
                call("CloseNotification", g_variant_new("(u)", prompt_->server_id), nullptr, [](GVariant*, GError*) {});
            finish_prompt(decision == status::authorized || decision == status::provisional, std::nullopt);
        }
        done(decisions_.read());
    }

    // Runs `next` with what the service can do, asking it once per connection
    // (and again when another service takes the name over).
    void with_capabilities(std::function<void(const Capabilities&)> next) {
        if (capabilities_) return next(*capabilities_);
        capability_waiters_.push_back(std::move(next));
        if (asking_capabilities_) return;
        asking_capabilities_ = true;
        call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
             [this, generation = bus_generation_](GVariant* reply, GError* error) {
                 asking_capabilities_ = false;
                 Capabilities capabilities = unknown_capabilities;
                 if (!error) {
                     capabilities = read_capabilities(strings_of(reply));
                     // An answer about a connection gone meanwhile is used once, not kept.
                     if (generation == bus_generation_) capabilities_ = capabilities;
                 }
                 for (auto& waiting : std::exchange(capability_waiters_, {}))
                     waiting(capabilities);
             });
    }

    static std::vector<std::string> strings_of(GVariant* reply) {
        std::vector<std::string> out;
        GVariantIter* iter = nullptr;
        const char* text = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &text))
            out.emplace_back(text);
        g_variant_iter_free(iter);
        return out;
    }

    void finish_prompt(bool granted, std::optional<std::string> error) {
        if (!prompt_) return;
        auto waiting = std::move(prompt_->waiting);
        prompt_.reset();
        if (stopping_) return;
        for (auto& done : waiting)
            done(granted, error);
    }

    void present(Request request, AddDone done) {
        if (!delegate_) return deliver(Delivery{std::move(request), full_presentation, std::move(done)});
        // Ask the delegate how to present it, on the delegate's thread; its
        // answer comes back here through the mailbox.
        auto pending = std::make_shared<Delivery>(Delivery{std::move(request), 0, std::move(done)});
        delegate_thread_->post([this, mailbox = loop_->mailbox(), delegate = delegate_, pending] {
            delegate->will_present(pending->request, once([this, mailbox, pending](unsigned options) {
                                       // Once the loop has stopped the answer has no one to reach.
                                       (void)mailbox->post([this, pending, options] {
                                           pending->presentation = options;
                                           deliver(std::move(*pending));
                                       });
                                   }));
        });
    }

    void deliver(Delivery delivery) {
        if (!presented(delivery.presentation)) return delivery.done(std::nullopt);
        const std::string identifier = delivery.request.identifier;
        // The service's number for an identifier is known only from its reply,
        // so a second request for the same identifier waits for the first.
        if (in_flight_.contains(identifier)) {
            queued_[identifier].push_back(std::move(delivery));
            return;
        }
        if (auto connected = bus(); !connected) return delivery.done(connected.error().message);
        in_flight_.insert(identifier);
        auto shared = std::make_shared<Delivery>(std::move(delivery));
        with_capabilities([this, shared, identifier](const Capabilities& capabilities) {
            // The bus may have gone while the service was asked.
            if (auto connected = bus(); !connected) {
                shared->done(connected.error().message);
                return delivered(identifier);
            }
            const auto known = id_of_.find(identifier);
            const std::uint32_t replaces = known == id_of_.end() ? 0 : known->second;
            auto parameters = notify_parameters(for_service(
                notification_call(sender_, shared->request.content, shared->presentation, replaces), capabilities));
            call("Notify", parameters, G_VARIANT_TYPE("(u)"),
                 [this, shared, identifier](GVariant* reply, GError* error) {
                     if (error) {
                         shared->done(glib::describe(error));
                     } else {
                         std::uint32_t id = 0;
                         g_variant_get(reply, "(u)", &id);
                         remember(id, std::move(shared->request));
                         shared->done(std::nullopt);
                     }
                     delivered(identifier);
                 });
        });
    }

    // The request for `identifier` has its answer: the next one may go.
    void delivered(const std::string& identifier) {
        in_flight_.erase(identifier);
        if (auto next = queued_.find(identifier); next != queued_.end()) {
            auto following = std::move(next->second.front());
            next->second.pop_front();
            if (next->second.empty()) queued_.erase(next);
            deliver(std::move(following));
        }
    }

    void remember(std::uint32_t id, Request request) {
        const std::string identifier = request.identifier;
        if (auto old = id_of_.find(identifier); old != id_of_.end() && old->second != id) shown_.erase(old->second);
        // A service that hands a number out again: the earlier identifier lost it.
        if (auto earlier = shown_.find(id); earlier != shown_.end() && earlier->second.request.identifier != identifier)
            id_of_.erase(earlier->second.request.identifier);
        id_of_[identifier] = id;
        shown_[id] = Shown{std::move(request), ++generation_};
    }

    void forget(std::uint32_t id) {
        auto it = shown_.find(id);
        if (it == shown_.end()) return;
        if (auto mapped = id_of_.find(it->second.request.identifier); mapped != id_of_.end() && mapped->second == id)
            id_of_.erase(mapped);
        shown_.erase(it);
    }

    // The service's numbers mean nothing to another owner of its name.
    void forget_all() {
        id_of_.clear();
        shown_.clear();
        finish_prompt(false, std::nullopt);
    }

    void on_action(std::uint32_t id, std::string action) {
        if (prompt_ && prompt_->server_id != 0 && prompt_->server_id == id) {
            if (action == allow_action) {
                (void)decisions_.write(status::authorized); // kept in memory if the file fails
                finish_prompt(true, std::nullopt);
            } else if (action == deny_action) {
                (void)decisions_.write(status::denied);
                finish_prompt(false, std::nullopt);
            }
            return;
        }
        auto it = shown_.find(id);
        if (it == shown_.end() || !delegate_) return;
        Response response{it->second.request, std::move(action)};
        const std::uint64_t generation = it->second.generation;
        delegate_thread_->post(
            [this, mailbox = loop_->mailbox(), delegate = delegate_, response = std::move(response), id, generation] {
                delegate->did_receive(response, once([this, mailbox, id, generation] {
                                          // Once the loop has stopped there is nothing to acknowledge.
                                          (void)mailbox->post([this, id, generation] { acknowledge(id, generation); });
                                      }));
            });
    }

    // A handled press takes the notification away, as the service does by
    // itself unless it keeps notifications after an action. Not when a newer
    // request has taken its place meanwhile.
    void acknowledge(std::uint32_t id, std::uint64_t generation) {
        auto it = shown_.find(id);
        if (it == shown_.end() || it->second.generation != generation) return;
        forget(id);
        if (connection_) call("CloseNotification", g_variant_new("(u)", id), nullptr, [](GVariant*, GError*) {});
    }

    void on_closed(std::uint32_t id) {
        if (prompt_ && prompt_->server_id != 0 && prompt_->server_id == id) {
            finish_prompt(false, std::nullopt); // dismissed: still undecided
            return;
        }
        forget(id);
    }

    void on_signal(const char* sender, const char* member, GVariant* parameters) {
        // Only the current owner of the service's name speaks for it; anyone
        // else on the bus could send us a signal of that name.
        if (owner_.empty() || !sender || owner_ != sender) return;
        if (g_strcmp0(member, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            on_action(id, action);
        } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            std::uint32_t id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            on_closed(id);
        }
    }

    void on_owner(const char* owner) {
        const std::string now = owner ? owner : "";
        if (!owner_.empty() && owner_ != now) {
            forget_all();
            capabilities_.reset(); // another service may read markup, or show no buttons
        }
        owner_ = now;
    }

    Result<GDBusConnection*> bus() {
        if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return connection_.get();
        drop_bus();
        GError* raw = nullptr;
        std::string address = settings_.bus_address;
        if (address.empty()) {
            glib::Chars session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
            glib::Error error(raw);
            if (!session) return fail("the session bus cannot be found: " + glib::describe(error.get()));
            address = session.get();
        }
        glib::Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
        glib::Error error(raw);
        if (!connection) return fail("the session bus cannot be reached: " + glib::describe(error.get()));
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        connection_ = std::move(connection);
        ++bus_generation_;
        cancellable_.reset(g_cancellable_new());
        closed_handler_ = g_signal_connect(connection_.get(), "closed", G_CALLBACK(&DesktopCentre::closed_cb), this);
        ++outstanding_;
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_.get(), service_name, service_interface, nullptr, service_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &DesktopCentre::signal_cb, this, &DesktopCentre::released_cb);
        ++outstanding_;
        watch_ = g_bus_watch_name_on_connection(connection_.get(), service_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &DesktopCentre::appeared_cb, &DesktopCentre::vanished_cb, this,
                                                &DesktopCentre::released_cb);
        return connection_.get();
    }

    void drop_bus() {
        if (!connection_) return;
        g_signal_handler_disconnect(connection_.get(), closed_handler_);
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
        g_bus_unwatch_name(watch_);
        g_cancellable_cancel(cancellable_.get());
        if (!g_dbus_connection_is_closed(connection_.get()))
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
        cancellable_.reset();
        owner_.clear();
        capabilities_.reset();
        forget_all();
    }

    void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
              std::function<void(GVariant*, GError*)> on_reply) {
        ++outstanding_;
        g_dbus_connection_call(connection_.get(), service_name, service_path, service_interface, method, parameters,
                               reply_type, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &DesktopCentre::reply_cb,
                               new PendingCall{this, std::move(on_reply)});
    }

    void teardown() {
        stopping_ = true;
        drop_bus();
        // Cancelled calls and released subscriptions still report on this
        // context; wait for them so none runs after we are gone.
        while (outstanding_ > 0)
            g_main_context_iteration(loop_->context(), TRUE);
        queued_.clear();
        delegate_.reset();
    }

    static void reply_cb(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
        GError* raw = nullptr;
        glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        glib::Error error(raw);
        DesktopCentre& self = *pending->self;
        --self.outstanding_;
        if (self.stopping_) return;
        try {
            pending->on_reply(reply.get(), error.get());
        } catch (...) {
        }
    }
    static void signal_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer self) {
        try {
            static_cast<DesktopCentre*>(self)->on_signal(sender, member, parameters);
        } catch (...) {
        }
    }
    static void appeared_cb(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<DesktopCentre*>(self)->on_owner(owner);
    }
    static void vanished_cb(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<DesktopCentre*>(self)->on_owner(nullptr);
    }
    static void released_cb(gpointer self) { --static_cast<DesktopCentre*>(self)->outstanding_; }
    static void closed_cb(GDBusConnection*, gboolean, GError*, gpointer self) {
        // The bus went away: start afresh with the next call.
        static_cast<DesktopCentre*>(self)->drop_bus();
    }

    const DesktopSettings settings_;
    const Sender sender_;
    DecisionStore decisions_;

    glib::Object<GDBusConnection> connection_;
    glib::Object<GCancellable> cancellable_;
    gulong closed_handler_ = 0;
    guint subscription_ = 0;
    guint watch_ = 0;
    std::string owner_;
    std::size_t outstanding_ = 0; // callbacks GLib still owes us
    bool stopping_ = false;

    std::shared_ptr<Delegate> delegate_;
    std::map<std::string, std::uint32_t> id_of_; // identifier -> the service's number
    std::map<std::uint32_t, Shown> shown_;       // the service's number -> its request
    std::set<std::string> in_flight_;
    std::map<std::string, std::deque<Delivery>> queued_;
    std::optional<Prompt> prompt_;
    std::optional<Capabilities> capabilities_; // of the service on this connection
    std::vector<std::function<void(const Capabilities&)>> capability_waiters_;
    bool asking_capabilities_ = false;
    std::uint64_t bus_generation_ = 0;
    std::uint64_t prompt_serial_ = 0;
    std::uint64_t generation_ = 0;

    std::unique_ptr<SerialThread> delegate_thread_;
    std::unique_ptr<LoopThread> loop_;
};

std::string display_name(const Bundle& bundle) {
    if (auto entries = read_plist_strings(bundle.path / "Contents" / "Info.plist")) {
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
            if (auto it = entries->find(key); it != entries->end() && !it->second.empty()) return it->second;
    }
    return bundle.identifier;
}

// The bundle's own picture of the program, as a URI, so a copy run from
// anywhere (its build folder included) shows it; the icon theme's copy by
// the identifier only when the bundle lacks one.
std::string icon_of(const Bundle& bundle) {
    const auto file = bundle.path / "Contents" / "Resources" / bundle_icon_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return bundle.identifier;
    GError* raw = nullptr;
    glib::Chars uri(g_filename_to_uri(file.c_str(), nullptr, &raw));
    glib::Error error(raw);
    return uri ? std::string(uri.get()) : bundle.identifier;
}

} // namespace

std::shared_ptr<Centre> make_desktop_centre(DesktopSettings settings) {
    return std::make_shared<DesktopCentre>(std::move(settings));
}

std::shared_ptr<Centre> current_centre() {
    // Never destroyed: its threads may still be at work while the process ends.
    static const auto* centre = new std::shared_ptr<Centre>([]() -> std::shared_ptr<Centre> {
        const auto& bundle = main_bundle();
        if (!bundle) return nullptr;
        try {
            // The desktop entry is named after the identifier.
            return make_desktop_centre(DesktopSettings{bundle->identifier, display_name(*bundle),
                                                       app_data_dir(bundle->identifier), "", icon_of(*bundle),
                                                       bundle->identifier});
        } catch (...) {
            return nullptr; // no threads to be had: the program goes on without notifications
        }
    }());
    return *centre;
}

} // namespace platform::notifications
