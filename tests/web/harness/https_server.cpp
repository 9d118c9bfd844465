/*
 * Starts the test server script as a child process and talks to it only through files in its own
 * scratch folder. Routes are written there as JSON for the script, and the script writes one JSON
 * line per request to a log that requests() parses. start() writes the routes file before the
 * launch, then takes the port from the first line the script prints. The Process member keeps the
 * child alive and kills it when the server object goes away.
 */
#include "harness/https_server.hpp"

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace web {

namespace {

// Turns the routes into one JSON object keyed by path, each with its status, headers, body and
// methods; an empty map gives {}.
nlohmann::json routes_json(const Routes& routes) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
        out[path] = {
            {"status", route.status}, {"headers", route.headers}, {"body", route.body}, {"methods", route.methods}};
    }
    return out;
}

// Writes next to the target as path plus ".new" and then renames it over the target, so a reader
// sees either the old file or the whole new one, never a partial write. A failed flush or rename
// leaves the old file as it was.
platform::Status write_atomically(const std::filesystem::path& path, const std::string& text) {
    const auto temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return platform::fail("cannot write " + temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return platform::fail("cannot replace " + path.string() + ": " + error.message());
    return {};
}

} // namespace

Route html(std::string body) {
    Route route;
    route.headers["Content-Type"] = "text/html; charset=utf-8";
    route.body = std::move(body);
    return route;
}

HttpsServer::HttpsServer(Process process, TestTls tls, std::filesystem::path dir, std::uint16_t port)
    : process_(std::move(process)), tls_(std::move(tls)), dir_(std::move(dir)), port_(port) {}

platform::Result<HttpsServer> HttpsServer::start(Options options) {
    auto tls = test_tls();
    if (!tls) return std::unexpected(tls.error());

    // Numbers the folders server-1, server-2 and so on, so two servers in one process never share
    // a routes file or a log.
    static std::atomic<int> serial{0};
    const auto dir = scratch_dir() / ("server-" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    const auto routes = dir / "routes.json";
    // The routes file is written before the launch, so it already exists when its path is passed
    // on the command line.
    if (auto written = write_atomically(routes, routes_json(options.routes).dump()); !written) {
        return std::unexpected(written.error());
    }

    std::vector<std::string> argv{"/usr/bin/python3",
                                  KELMORA_SUPPORT_DIR "/https_server.py",
                                  "--cert",
                                  tls->server_cert.string(),
                                  "--key",
                                  tls->server_key.string(),
                                  "--routes",
                                  routes.string(),
                                  "--log",
                                  (dir / "requests.log").string()};
    if (!options.root.empty()) {
        argv.push_back("--root");
        argv.push_back(options.root.string());
    }
    // Pipes are needed so the port the script prints can be read from its standard output.
    auto process = Process::start(argv, Process::Pipes::stdin_and_stdout);
    if (!process) return std::unexpected(process.error());
    auto line = process->read_line();
    if (!line) return platform::fail("the test server did not start: " + line.error().message);

    // The first line must be "port N" with N in 1..65535. For "port 41234" the text after the
    // first space is "41234". A line with no space makes find return npos, which plus one is 0, so
    // digits is the whole line, but the starts_with test still rejects it.
    unsigned port = 0;
    const std::string_view text = *line;
    const auto digits = text.substr(text.find(' ') + 1);
    if (!text.starts_with("port ") ||
        std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc{} || port == 0 ||
        port > 65535) {
        return platform::fail("the test server said " + *line);
    }
    return HttpsServer(std::move(*process), std::move(*tls), dir, static_cast<std::uint16_t>(port));
}

std::string HttpsServer::origin(std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
    return origin(host) + std::string(path);
}

platform::Status HttpsServer::set_routes(const Routes& routes) {
    return write_atomically(dir_ / "routes.json", routes_json(routes).dump());
}

// Reads the whole log from the start on each call, so the list grows as requests arrive. Missing
// fields become empty text or 0.
std::vector<ServedRequest> HttpsServer::requests() const {
    std::vector<ServedRequest> out;
    std::ifstream in(dir_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue; // a line still being written
        out.push_back({entry.value("method", ""), entry.value("path", ""), entry.value("host", ""),
                       entry.value("body_size", 0L)});
    }
    return out;
}

} // namespace web
