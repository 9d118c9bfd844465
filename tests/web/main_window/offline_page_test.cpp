// The program's main window opens on the offline page, served from the
// compiled-in table by the generated context's provider, with the live
// address from the page bridge script. Unreachable, it says so in its own
// words, shows the help line and the button, and tries again on the button
// and on the "online" event, the help line staying shown; reachable, it
// replaces itself by the dashboard, so the history holds the dashboard alone.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <nlohmann/json.hpp>

#include "address/address.hpp"
#include "offline/assets.hpp"
#include "platform/assets/serve.hpp"
#include "shell/main_window.hpp"
#include "shell/page.hpp"
#include "web_test.hpp"

namespace kelmora::test {
namespace {

using namespace platform::shell;
using nlohmann::json;

// A loopback port that nothing listens on: connections are refused at once.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

json evaluate(const Window& window, const std::string& script) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto text = answer->get_future();
    window.eval(script, [answer](platform::Result<std::string> value) { answer->set_value(value.value_or("null")); });
    if (text.wait_for(10s) != std::future_status::ready) return nullptr;
    return json::parse(text.get(), nullptr, false);
}

// What a person sees: the status text, and whether the help line and the
// button show.
const char* const state_script = R"(JSON.stringify([
  document.getElementById("status").textContent,
  !document.getElementById("help").hidden,
  !document.getElementById("retry").hidden]))";

// Null until the page has loaded.
json state_of(const Window& window) {
    const json text = evaluate(window, state_script);
    return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json(nullptr);
}

const std::string opening = "Opening Kelmora Trading\u2026";
const std::string unreachable = "Kelmora Trading cannot be reached at the moment.";

// The program's main window on the asset provider and page state of a live
// address of the test's choosing; the driver gets the window.
[[noreturn]] void with_main_window(const std::string& live, std::function<void(const Window&)> driver) {
    auto address = address::Address::parse(live);
    if (!address) std::_Exit(5);
    Context context = test_context();
    // The configured policy, with this live origin as the one it may reach.
    context.assets = platform::assets::provider(
        offline::asset_table(), "default-src 'self'; img-src 'self'; style-src 'self'; connect-src 'self' ipc: "
                                "http://ipc.localhost " +
                                    address->origin() + " http://localhost:*");
    AppBuilder builder;
    builder.manage(std::move(*address));
    builder.manage_new<shell::Page>();
    run_scenario(
        std::move(builder),
        [driver = std::move(driver)](const AppHandle& app) {
            auto main = shell::create_main(app);
            ASSERT_TRUE(main) << main.error().message;
            driver(*main);
        },
        {}, std::move(context));
}

void unreachable_scenario() {
    private_environment();
    with_main_window("https://localhost:" + std::to_string(closed_port()), [](const Window& main) {
        EXPECT_TRUE(eventually([&] { return state_of(main) == json{unreachable, true, true}; }, 20s)) << state_of(main);
        EXPECT_EQ(main.url().value_or(""), "kelmora://localhost/");
        EXPECT_EQ(evaluate(main, "document.title"), "Kelmora Trading");

        // Every later try shows the opening text and hides the button while
        // it runs; the help line stays.
        evaluate(main, R"(window.__seen = [];
            new MutationObserver(() => __seen.push()" +
                           std::string(state_script) + R"()).observe(
              document.getElementById("status"), {childList: true, characterData: true, subtree: true}); 0)");
        const json expected_try =
            json::array({json{opening, true, false}.dump(), json{unreachable, true, true}.dump()});
        for (const char* start :
             {"window.dispatchEvent(new Event('online'))", "document.getElementById('retry').click()"}) {
            evaluate(main, std::string("__seen.length = 0; ") + start + "; 0");
            EXPECT_TRUE(eventually([&] { return evaluate(main, "__seen") == expected_try; }, 10s))
                << start << ": " << evaluate(main, "__seen");
        }
    });
}

TEST(MainWindowOfflinePage, UnreachableItSaysSoAndTriesAgainOnTheButtonAndWhenOnline) {
    EXPECT_EXIT(unreachable_scenario(), ::testing::ExitedWithCode(0), "");
}

void reachable_scenario() {
    private_environment();
    auto live = serve_files(KELMORA_DASHBOARD_PAGES);
    const std::string origin = "https://localhost:" + std::to_string(live.port());
    with_main_window(origin, [origin](const Window& main) {
        EXPECT_TRUE(eventually(
            [&] { return main.url().value_or("") == origin + "/" && evaluate(main, "document.title") == "Dashboard"; },
            20s))
            << main.url().value_or("");
        EXPECT_EQ(evaluate(main, "history.length"), 1) << "the offline page left no entry";
    });
}

TEST(MainWindowOfflinePage, ReachableItReplacesItselfByTheDashboard) {
    EXPECT_EXIT(reachable_scenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelmora::test
