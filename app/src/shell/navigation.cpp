#include "shell/navigation.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "address/address.hpp"
#include "shell/opener.hpp"
#include "shell/page.hpp"
#include "shell/policy.hpp"

namespace shell {
namespace ps = platform::shell;

namespace {

constexpr ps::Size link_window_size{980, 820};

void open_link_window(const ps::AppHandle& app, const std::string& url) {
    const std::uint64_t number = app.state<Page>().next_link_number();
    // The shell keeps the window; a failed build uses its number up all the same.
    (void)ps::WindowBuilder(app, link_window_label(number), ps::WindowUrl::external(url))
        .title(window_title(app.config().product_name))
        .inner_size(link_window_size)
        .file_drop(false)
        .on_navigation(navigation_handler(app))
        .on_new_window(new_window_handler(app))
        .on_download(download_handler(app))
        .build();
}

} // namespace

bool may_show(const ps::AppHandle& app, const platform::url::Url& url, ps::UserActivation& user,
              HandoffLimiter& limiter) {
    switch (navigation_for(app.state<address::Address>(), url)) {
    case Navigation::show:
        return true;
    case Navigation::outside:
        if (user.consume()) {
            open_outside(app, url.href());
            return false;
        }
        if (const auto decision = limiter.admit(url.href(), Clock::now()); decision.pass) {
            open_outside(app, url.href());
        } else if (decision.say_refused) {
            std::fprintf(stderr, "%s\n", refused_line(*decision.say_refused).c_str());
        }
        return false;
    case Navigation::refuse:
        return false;
    }
    return false;
}

void open_from_link(const ps::AppHandle& app, std::string url) {
    const auto parsed = platform::url::Url::parse(url);
    if (!parsed) return;
    switch (new_window_for(app.state<address::Address>(), *parsed)) {
    case NewWindow::link_window:
        // Built off the main thread, so the page's request is answered at
        // once. Without a thread to build it on, the window does not open.
        try {
            std::thread([app, url = std::move(url)] {
                try {
                    open_link_window(app, url);
                } catch (const std::exception&) {
                    // Out of memory while building: the window does not open.
                }
            }).detach();
        } catch (const std::exception&) {
        }
        return;
    case NewWindow::outside:
        open_outside(app, parsed->href());
        return;
    case NewWindow::nothing:
        return;
    }
}

ps::NavigationHandler navigation_handler(ps::AppHandle app) {
    // One bound per window: each window's handler is made for it alone.
    auto limiter = std::make_shared<HandoffLimiter>();
    return [app = std::move(app), limiter](std::string_view url, ps::UserActivation& user) {
        const auto parsed = platform::url::Url::parse(url);
        return parsed && may_show(app, *parsed, user, *limiter);
    };
}

ps::NewWindowHandler new_window_handler(ps::AppHandle app) {
    // The shell never lets the web view open a window of its own.
    return [app = std::move(app)](std::string_view url) { open_from_link(app, std::string(url)); };
}

ps::DownloadHandler download_handler(ps::AppHandle app) {
    return [app = std::move(app)](std::string_view page_url, std::string_view download_url) {
        return may_download(app.state<address::Address>(), page_url, download_url);
    };
}

} // namespace shell
