/*
 * Runs a Python HTTP or HTTPS test server and talks to it through files in a private temporary
 * folder. Routes go to routes.json as JSON, and each served request is read back from
 * requests.log, one JSON object per line. start() writes the routes and builds the script's
 * arguments, then retries a busy fixed port until the deadline. set_routes and set_route rewrite
 * the file while the server runs. The query helpers reread and reparse the whole log on every
 * call, and the waits poll them through eventually.
 */
#include "support/https_server.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/script_server.hpp"

namespace kelmora::test {
namespace fs = std::filesystem;

namespace {

// JSON carries text only: other bytes go as base64.
bool ascii(std::string_view bytes) {
    // Bytes of 0x80 and above may not be valid UTF-8, which nlohmann's dump throws on, so such
    // bodies go as base64.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Framing::length, and any value outside the enum, is written as length.
const char* name_of(Framing framing) {
    switch (framing) {
    case Framing::chunked:
        return "chunked";
    case Framing::close:
        return "close";
    case Framing::length:
        break;
    }
    return "length";
}

nlohmann::json routes_json(const Routes& routes) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
        // Each route becomes an object under its path. The optional fields below are written only
        // when set, so the script applies its own defaults otherwise.
        auto& entry = out[path] = {{"status", route.status},
                                   {"headers", route.headers},
                                   {"methods", route.methods},
                                   {"framing", name_of(route.framing)}};
        if (ascii(route.body))
            entry["body"] = route.body;
        else
            entry["body_b64"] = base64(route.body);
        if (route.drop_after) entry["drop_after"] = *route.drop_after;
        if (route.stall_after) entry["stall_after"] = *route.stall_after;
        if (route.cut) entry["cut"] = true;
        if (route.gzip) entry["gzip"] = true;
        if (route.declared_length) entry["declared_length"] = *route.declared_length;
        // Only the two stalls other than none are written, as head or body.
        if (route.stall != Stall::none) entry["stall"] = route.stall == Stall::head ? "head" : "body";
        if (route.redirects) entry["redirects"] = {{"count", route.redirects->count}, {"to", route.redirects->to}};
        // repeat goes as a two-element array: the text, then the count.
        if (route.repeat) entry["repeat"] = {route.repeat->text, route.repeat->count};
    }
    return out;
}

// Whole, then renamed, so the server never reads half a file.
platform::Status write_atomically(const fs::path& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the old file in one step.
    const auto part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed write leaves the .part file behind and the old routes in place.
        if (!out.flush()) return platform::fail("cannot write " + part);
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error) return platform::fail("cannot replace " + path.string() + ": " + error.message());
    return {};
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Decodes %XX only when both hex digits exist and from_chars consumes exactly those two.
        // For example, "a%20b" becomes "a b", while "%2" and "%zz" stay as written; '+' is not
        // turned into a space.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

fs::path make_dir() {
    std::string pattern = (fs::temp_directory_path() / "kelmora-server-XXXXXX").string();
    // An empty path tells start() that no folder could be made.
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

} // namespace

// Built once, on first use, from the build-time folder KELMORA_TEST_CA_DIR; the files are not
// checked to exist.
const TestTls& test_tls() {
    static const TestTls tls = [] {
        const fs::path dir = KELMORA_TEST_CA_DIR;
        return TestTls{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "untrusted.pem",
                       dir / "untrusted.key"};
    }();
    return tls;
}

// Only the content type and the body differ from a default Route.
Route html(std::string body) {
    Route route;
    route.headers["Content-Type"] = "text/html; charset=utf-8";
    route.body = std::move(body);
    return route;
}

// Searches header_list in order and returns the first name that matches regardless of ASCII case.
// For example, header("content-type") finds Content-Type.
std::optional<std::string> ServedRequest::header(std::string_view name) const {
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (const auto& [n, value] : header_list)
        if (std::ranges::equal(n, name, same)) return value;
    return std::nullopt;
}

HttpsServer::HttpsServer(Process process, fs::path dir, std::uint16_t port, Transport transport, fs::path certificate,
                         std::string host, Routes routes)
    : process_(std::move(process)), dir_(std::move(dir)), port_(port), transport_(transport),
      certificate_(std::move(certificate)), host_(std::move(host)), routes_(std::move(routes)) {}

HttpsServer::~HttpsServer() {
    if (process_) {
        // It ends when its input closes; a stuck one is ended.
        process_->close_input();
        // After its input closes, the server gets ten seconds to exit by itself. Then stop() sends
        // SIGTERM, followed by SIGKILL after its grace period.
        if (!process_->wait_exit(10s)) process_->stop();
        process_.reset();
    }
    // The folder is removed only after the server has been dealt with.
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

platform::Result<HttpsServer> HttpsServer::start(Options options) {
    const fs::path dir = make_dir();
    if (dir.empty()) return platform::fail("cannot make a folder for the test server");
    const auto routes = dir / "routes.json";
    // The routes are on disk before the script is given their path.
    if (auto written = write_atomically(routes, routes_json(options.routes).dump()); !written) {
        return std::unexpected(written.error());
    }
    // A port of 0 lets the system choose a free port, which the script then announces on its first
    // line.
    std::vector<std::string> argv{
        "--routes",  routes.string(), "--log", (dir / "requests.log").string(), "--port", std::to_string(options.port),
        "--address", options.address};
    fs::path served_certificate;
    if (options.transport == Transport::http) {
        argv.push_back("--plain");
    } else {
        // Without a certificate option, the shared test server certificate and key are used. The
        // certificate served is remembered in served_certificate.
        const auto [cert, key] = options.certificate.value_or(std::pair{test_tls().server_cert, test_tls().server_key});
        argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
        served_certificate = cert;
    }
    if (!options.root.empty()) argv.insert(argv.end(), {"--root", options.root.string()});

    // A server of the test before may still hold a fixed port for a moment.
    const auto deadline = Clock::now() + default_wait;
    std::string said;
    // With port 0, the first failure is final. A fixed port is retried every 100 ms until
    // default_wait has passed, which is at most about 600 tries.
    for (;;) {
        auto started = start_script_server(KELMORA_HTTPS_SERVER_SCRIPT, argv);
        // The server keeps the routes it was started with, so a later set_route adds to them.
        if (started)
            return HttpsServer(std::move(started->process), dir, started->port, options.transport, served_certificate,
                               options.host, options.routes);
        said = started.error().message;
        if (options.port == 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(100ms); // then try the port again
    }
    // On failure the folder is removed, and the last start error is returned.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return platform::fail(said);
}

HttpsServer HttpsServer::must_start(Options options) {
    auto started = start(std::move(options));
    // Turns a failed start into an exception carrying the same message.
    if (!started) throw std::runtime_error(started.error().message);
    return std::move(*started);
}

std::string HttpsServer::origin(std::string_view host) const {
    return (transport_ == Transport::https ? "https://" : "http://") + std::string(host.empty() ? host_ : host) + ":" +
           std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
    return origin(host) + std::string(path);
}

// routes_ takes the new routes before the write, so it holds them even when writing fails.
platform::Status HttpsServer::set_routes(const Routes& routes) {
    routes_ = routes;
    return write_atomically(dir_ / "routes.json", routes_json(routes_).dump());
}

// Replaces or adds one route, then rewrites the whole file.
platform::Status HttpsServer::set_route(const std::string& path, Route route) {
    routes_[path] = std::move(route);
    return write_atomically(dir_ / "routes.json", routes_json(routes_).dump());
}

std::vector<ServedRequest> HttpsServer::requests() const {
    std::vector<ServedRequest> out;
    // A missing log reads as no requests.
    std::ifstream log(dir_ / "requests.log");
    for (std::string line; std::getline(log, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded() || !json.is_object()) continue; // a line still being written
        // The fields are positional: method, path, host, body size, headers, version and header
        // list. Missing fields become empty strings or 0.
        ServedRequest request{json.value("method", ""),
                              json.value("path", ""),
                              json.value("host", ""),
                              json.value("body_size", 0L),
                              {},
                              json.value("version", ""),
                              {}};
        // headers holds one value per name, as in the log's object. header_list keeps every pair
        // in order, so repeated headers survive only there.
        if (const auto headers = json.find("headers"); headers != json.end() && headers->is_object())
            for (const auto& [name, value] : headers->items())
                if (value.is_string()) request.headers[name] = value.get<std::string>();
        if (const auto list = json.find("header_list"); list != json.end() && list->is_array())
            for (const auto& pair : *list)
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                    request.header_list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        out.push_back(std::move(request));
    }
    return out;
}

// Paths are returned as logged, query string included.
std::vector<std::string> HttpsServer::paths() const {
    std::vector<std::string> out;
    for (auto& request : requests())
        out.push_back(std::move(request.path));
    return out;
}

// Paths must match exactly, so "/a?x" does not count towards "/a".
std::size_t HttpsServer::count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& p : paths())
        n += p == path;
    return n;
}

// Rereads the log on each look, until path has been requested at least times times or timeout
// passes.
bool HttpsServer::wait_for(std::string_view path, std::size_t times, std::chrono::milliseconds timeout) const {
    return eventually([&] { return count(path) >= times; }, timeout);
}

bool HttpsServer::wait_for_paths(const std::function<bool(const std::vector<std::string>&)>& done,
                                 std::chrono::milliseconds timeout) const {
    return eventually([&] { return done(paths()); }, timeout);
}

// Collects the queries of requests made to path followed by '?', with each query percent-decoded.
// For example, "/report?a%20b" gives "a b"; the bare path without '?' is left out.
std::vector<std::string> HttpsServer::reports(std::string_view path) const {
    std::vector<std::string> out;
    const std::string prefix = std::string(path) + "?";
    for (const auto& p : paths())
        if (p.starts_with(prefix)) out.push_back(percent_decoded(std::string_view(p).substr(prefix.size())));
    return out;
}

} // namespace kelmora::test
