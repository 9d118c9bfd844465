/*
 * Builds an update checker from the updater settings and the running executable, then asks the
 * configured endpoints in turn for a JSON manifest. When the published version should replace the
 * running one, it returns an Update for this platform. build validates the settings and works out
 * the bundle path; from_context takes those settings from the configuration's updater plugin
 * entry. check stops at the first valid manifest or at a 204 answer. It remembers the latest
 * failure it can recover from and ends at once on the rest.
 */
#include "platform/updater/update_checker.hpp"

#include "platform/bundle.hpp"
#include "platform/updater/endpoint.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/newer.hpp"
#include "platform/url.hpp"

namespace platform::updater {
namespace fs = std::filesystem;

namespace {

// Accept takes the given type only when the caller's headers carry none; the RequestHeaders test
// shows a caller's own Accept kept.
http::Settings request_settings(const Options& o, const http::Limits& limits, std::string_view accept) {
    return http::Settings{
        .headers = http::with_default(o.headers, "Accept", accept),
        .user_agent = std::string(user_agent),
        .extra_ca_file = o.extra_ca_file,
        .limits = limits,
        .environment = o.proxy_environment,
    };
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

// A relative path, or one ending in a separator, gives no bundle. Otherwise the result is the
// enclosing bundle when bundle_of finds one, else the executable's folder; the tests expect
// /opt/X.app for /opt/X.app/Contents/MacOS/exe.
std::optional<fs::path> bundle_path_of(const fs::path& executable) {
    if (!executable.is_absolute() || !executable.has_filename()) return std::nullopt;
    if (auto bundle = bundle_of(executable)) return bundle;
    return executable.parent_path();
}

UpdateChecker::UpdateChecker(Settings settings, Version current, fs::path bundle, Options options)
    : settings_(std::move(settings)), current_(std::move(current)), bundle_path_(std::move(bundle)),
      options_(std::move(options)) {}

UpdateResult<UpdateChecker> UpdateChecker::build(const nlohmann::json& json, const Version& current,
                                                 const Result<fs::path>& executable, Options options) {
    auto settings = Settings::from_json(json);
    if (!settings) return std::unexpected(settings.error());
    // Refused here because from_json accepts a missing endpoints key and leaves the list empty.
    if (settings->endpoints.empty()) return fail(Stage::settings, "no update endpoint is configured");
    if (!executable)
        return fail(Stage::settings, "the executable's path cannot be found: " + executable.error().message);
    auto bundle = bundle_path_of(*executable);
    if (!bundle) return fail(Stage::settings, "the bundle path cannot be worked out from " + executable->string());
    return UpdateChecker(std::move(*settings), current, std::move(*bundle), std::move(options));
}

UpdateResult<UpdateChecker> UpdateChecker::from_context(const ConfigRecord& record, const PackageInfo& package,
                                                        const Result<fs::path>& executable, Options options) {
    auto entry = record.plugins.find("updater");
    if (entry == record.plugins.end()) return fail(Stage::settings, "the configuration has no updater settings");
    return build(entry->second, package.version, executable, std::move(options));
}

UpdateResult<std::optional<Update>> UpdateChecker::check() const {
    http::Settings request = request_settings(options_, options_.manifest, "application/json");
    // The manifest carries no signature: a redirect may not take it where the
    // endpoint itself could not be.
    request.plain_http = settings_.insecure_transport ? http::PlainHttp::allowed : http::PlainHttp::refused;
    // Holds the most recent failure that let the loop move on; a later one replaces it and a valid
    // manifest clears it.
    std::optional<UpdateError> remembered;
    std::optional<Manifest> manifest;

    for (const auto& endpoint : settings_.endpoints) {
        const std::string filled = fill_endpoint(endpoint, current_, options_.target);
        auto parsed = platform::url::Url::parse(filled);
        if (!parsed)
            return fail(Stage::settings, "the endpoint " + filled + " is not a URL: " + parsed.error().message);
        const std::string& url = parsed->href();

        auto answer = http::fetch(url, request);
        if (!answer) {
            const auto& e = answer.error();
            // Setup and unreadable-body failures end the check, too_large ends it as a manifest
            // fault, and only a failed request moves on to the next endpoint.
            switch (e.failure) {
            case http::Failure::setup:
                return fail(Stage::network, "cannot make the HTTP client: " + e.message);
            case http::Failure::request:
                remembered = UpdateError{Stage::network, url + ": " + e.message};
                continue;
            case http::Failure::too_large:
                return fail(Stage::manifest, url + ": the manifest is too large: " + e.message);
            case http::Failure::body:
                return fail(Stage::network, url + ": the manifest cannot be read: " + e.message);
            }
        }
        const int status = answer->head.status;
        // A 204 ends the check with no update at once, even when an earlier endpoint left a
        // remembered error.
        if (status == 204) return std::optional<Update>();
        // No error is recorded here, so endpoints that all answer outside 2xx end with the
        // remembered error or the "no update endpoint answered" network error.
        if (!is_success(status)) continue; // an earlier failure stays remembered

        const std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
        auto document = parse_document(body);
        // Text that is not a JSON document ends the check, while a well-formed document that
        // breaks the manifest rules only moves on.
        if (!document) return fail(Stage::manifest, url + ": " + document.error().message);
        auto read = read_manifest(std::move(*document));
        if (!read) {
            remembered = UpdateError{Stage::manifest, url + ": " + read.error().message};
            continue;
        }
        remembered.reset();
        manifest = std::move(*read);
        break;
    }
    // A remembered error can survive only when no manifest was found, since a valid one resets it
    // before the break.
    if (remembered) return std::unexpected(*remembered);
    if (!manifest) return fail(Stage::network, "no update endpoint answered with a manifest");

    // The version rule comes before the platform choice, so an older manifest without an entry for
    // this platform is still just no update.
    if (!is_update(manifest->version, current_, settings_.downgrades)) return std::optional<Update>();
    const auto keys = platform_keys(options_.target);
    auto entry = choose_entry(*manifest, keys);
    // keys holds exactly the full key and the os-arch key, so front and back name both of them.
    if (!entry) return fail(Stage::manifest, "the manifest has no package for " + keys.front() + " or " + keys.back());

    return std::optional<Update>(Update{
        .version = manifest->version,
        .current_version = current_,
        .download_url = entry->url,
        .signature = entry->signature,
        .notes = manifest->notes,
        .pub_date = manifest->pub_date,
        .manifest = std::move(manifest->raw),
        .bundle_path = bundle_path_,
        .request = options_,
        .plain_http_allowed = settings_.insecure_transport,
    });
}

} // namespace platform::updater
