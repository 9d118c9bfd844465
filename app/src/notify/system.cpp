/*
 * Turns each asynchronous centre call into a blocking result. Every call first goes through
 * guarded_centre, then passes the centre a completion that sends into a one-shot channel, and
 * waits on the receiving end for the host's time-out. Showing splits a show into handing over and
 * waiting, so its deadline is fixed at hand-over; show is begin_show followed at once by wait.
 * When request or set_allowed get no usable answer, they fall back on a fresh permission read.
 */
#include "notify/system.hpp"

#include <algorithm>

#include "platform/bundle.hpp"
#include "platform/notifications/desktop.hpp"
#include "platform/notifications/oneshot.hpp"

namespace notify::system {
namespace pn = platform::notifications;

const Host& process_host() {
    // Built once, on first use; the stored getter still asks for the centre on every call rather
    // than keeping one.
    static const Host host = [] {
        Host made;
        if (const auto& bundle = platform::main_bundle()) made.bundle_identifier = bundle->identifier;
        made.centre = [] { return pn::current_centre(); };
        return made;
    }();
    return host;
}

Permission permission_of(AuthorizationStatus status) {
    switch (status) {
    case pn::status::denied:
        return Permission::Denied;
    case pn::status::authorized:
    case pn::status::provisional:
        return Permission::Granted;
    default:
        return Permission::Default;
    }
}

pn::Request request_for(const Notice& notice) {
    pn::Content content{notice.title, notice.body, true, nullptr};
    if (notice.href) content.user_info = nlohmann::json::object({{"href", *notice.href}});
    return pn::Request{notice.id, std::move(content)};
}

std::shared_ptr<pn::Centre> guarded_centre(const Host& host) {
    // An empty identifier counts as none, so the centre is never reached.
    if (!host.bundle_identifier || host.bundle_identifier->empty() || !host.centre) return nullptr;
    return host.centre();
}

Permission permission(const Host& host) {
    auto centre = guarded_centre(host);
    if (!centre) return Permission::Denied;
    // A status known at once skips the one-shot wait altogether.
    if (const auto now = centre->authorization_status_now()) return permission_of(*now);
    auto [answer, status] = pn::oneshot<AuthorizationStatus>();
    // A send fails only when the wait below has given up; the answer is then moot.
    centre->authorization_status([answer](AuthorizationStatus s) { (void)answer.send(s); });
    const auto got = status.wait_for(host.waits.settings);
    return got ? permission_of(*got) : Permission::Default;
}

Permission request(const Host& host) {
    auto centre = guarded_centre(host);
    if (!centre) return Permission::Denied;
    auto [answer, granted] = pn::oneshot<bool>();
    // A refusal and a failure both lead to the read below.
    centre->request_authorization(authorization_options,
                                  [answer](bool yes, const std::optional<std::string>&) { (void)answer.send(yes); });
    // A time-out and a "no" both become false and fall to the read below, which reports the
    // settled decision, for instance Denied after the user declines.
    if (granted.wait_for(host.waits.authorization).value_or(false)) return Permission::Granted;
    return permission(host);
}

Permission set_allowed(bool allowed, const Host& host) {
    auto centre = guarded_centre(host);
    if (!centre) return Permission::Denied;
    auto [answer, status] = pn::oneshot<AuthorizationStatus>();
    centre->set_authorization_status(allowed ? pn::status::authorized : pn::status::denied,
                                     [answer](AuthorizationStatus s) { (void)answer.send(s); });
    const auto got = status.wait_for(host.waits.settings);
    // The fallback read can wait another settings period, so with the default Waits this call can
    // take up to 6 seconds.
    return got ? permission_of(*got) : permission(host);
}

Showing::Showing(platform::Status outcome) : outcome_(std::move(outcome)) {}

Showing::Showing(pn::OneShotReceiver<std::optional<std::string>> refusal,
                 std::chrono::steady_clock::time_point deadline)
    : refusal_(std::make_shared<pn::OneShotReceiver<std::optional<std::string>>>(std::move(refusal))),
      deadline_(deadline) {}

platform::Status Showing::wait() {
    if (!refusal_) return outcome_;
    // Clamped at zero: with a deadline 3 s after hand-over and wait called 5 s after it, the wait
    // is zero and only an answer already there counts.
    const auto left = std::max(deadline_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
    const auto got = refusal_->wait_for(left);
    // Dropping the receiver makes a second wait return the stored outcome without waiting.
    refusal_.reset();
    // A time-out, or an answer with no error text, leaves the outcome as it was built, which
    // counts as shown.
    if (got && *got) outcome_ = platform::fail(std::string(not_shown) + **got);
    return outcome_;
}

Showing begin_show(const Notice& notice, const Host& host) {
    auto centre = guarded_centre(host);
    if (!centre) return Showing(platform::fail(std::string(needs_installed_app)));
    auto [answer, refusal] = pn::oneshot<std::optional<std::string>>();
    // The deadline is taken before add, so time spent inside add counts against it.
    const auto deadline = std::chrono::steady_clock::now() + host.waits.add;
    centre->add(request_for(notice),
                [answer](std::optional<std::string> error) { (void)answer.send(std::move(error)); });
    return Showing(std::move(refusal), deadline);
}

platform::Status show(const Notice& notice, const Host& host) {
    return begin_show(notice, host).wait();
}

} // namespace notify::system
