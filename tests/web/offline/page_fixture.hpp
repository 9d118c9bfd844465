#pragma once
// A real web view showing the offline page from the compiled-in table under
// the asset scheme, and a real local HTTPS server standing in for the live
// address. Main thread only; every wait is bounded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace web {

using namespace std::chrono_literals;

template <class T> struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T> using Ref = std::unique_ptr<T, Unref<T>>;

// Runs the main loop until `done` holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// How the server treats one request; the last entry of a plan repeats.
enum class Answer {
    error_500, // any answer at all counts as reachable
    drop,      // close the connection unanswered: the fetch fails at once
    stall,     // hold the request until released
};

class HttpsServer {
  public:
    HttpsServer(const std::filesystem::path& certificates, std::vector<Answer> plan);
    ~HttpsServer();

    std::string origin() const { return origin_; }
    std::size_t requests() const { return requests_; }
    // Answers every stalled request with 500.
    void release();

  private:
    static void on_request(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);

    Ref<SoupServer> server_;
    std::vector<Answer> plan_;
    std::size_t requests_ = 0;
    std::vector<Ref<SoupServerMessage>> stalled_;
    std::string origin_;
};

class OfflinePage {
  public:
    // `address` is what the page bridge would put in __kelmoraDesktopAddress;
    // nothing leaves the global unset. `live_origin` goes into the policy.
    OfflinePage(const std::filesystem::path& certificates, std::optional<std::string> address,
                const std::string& live_origin);
    ~OfflinePage();

    // Runs a script in the page and gives its result as text.
    std::optional<std::string> eval(const std::string& script);
    // Status text, and whether the help line and the button are hidden.
    nlohmann::json state();
    std::string uri() const;
    bool can_go_back() const;

  private:
    Ref<WebKitWebContext> context_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr; // owned by the window
    std::string policy_;
};

// A private temporary folder with a test certificate authority in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace web
