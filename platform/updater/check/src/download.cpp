/*
 * Fetches an update's package into memory with one http::get. The address's scheme is checked
 * before any request is made. The request is built from the update's Options, and the body is
 * appended to a vector through the get callbacks. An answer other than 2xx, a transport error or a
 * throwing finish callback each become a Stage::download failure.
 */
#include "platform/updater/download.hpp"

#include <exception>

#include "platform/url.hpp"

namespace platform::updater {

UpdateResult<std::vector<std::uint8_t>> download(const Update& update, const OnChunk& on_chunk,
                                                 const OnFinish& on_finish) {
    const Options& o = update.request;
    // The package is code: it travels as the manifest does, over https unless
    // insecure transport is allowed, at its first hop and after redirects.
    const auto plain = update.plain_http_allowed ? http::PlainHttp::allowed : http::PlainHttp::refused;
    const auto address = platform::url::Url::parse(update.download_url);
    // A URL that does not parse is not refused here; it goes on to http::get, which receives the
    // PlainHttp setting for redirects as well.
    if (plain == http::PlainHttp::refused && address && address->scheme() == "http")
        return fail(Stage::download, "the package address " + update.download_url +
                                         " is plain http, and updates are fetched over https only");
    const http::Settings request{
        .headers = http::with_default(o.headers, "Accept", "application/octet-stream"),
        .user_agent = std::string(user_agent),
        .extra_ca_file = o.extra_ca_file,
        .limits = o.package,
        .environment = o.proxy_environment,
        .plain_http = plain,
    };

    std::vector<std::uint8_t> package;
    std::optional<std::uint64_t> total;
    auto head = http::get(
        update.download_url, request,
        [&](const http::Head& h) {
            // Stopping here skips the body of any answer other than 2xx; the status is reported
            // after get returns.
            if (h.status < 200 || h.status > 299) return http::Next::stop;
            total = h.content_length;
            // Room for what is announced, once it is known to be allowed.
            if (total && (!o.package.max_body || *total <= *o.package.max_body))
                package.reserve(static_cast<std::size_t>(*total));
            return http::Next::go_on;
        },
        [&](std::span<const std::uint8_t> piece) {
            package.insert(package.end(), piece.begin(), piece.end());
            // `total` stays empty when the answer announced no Content-Length.
            if (on_chunk) on_chunk(piece.size(), total);
            return http::Next::go_on;
        });
    if (!head) return fail(Stage::download, update.download_url + ": " + head.error().message);
    if (head->status < 200 || head->status > 299)
        return fail(Stage::download, update.download_url + " answered with status " + std::to_string(head->status));
    // Exceptions from on_finish become download failures instead of escaping. Exceptions thrown by
    // on_chunk are not caught here.
    try {
        if (on_finish) on_finish();
    } catch (const std::exception& e) {
        return fail(Stage::download, std::string("the finish callback failed: ") + e.what());
    } catch (...) {
        return fail(Stage::download, "the finish callback failed");
    }
    return package;
}

} // namespace platform::updater
