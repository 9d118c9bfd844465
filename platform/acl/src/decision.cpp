/*
 * Decides whether one page command call is allowed. decide() classifies the calling page as local
 * by URL scheme and refuses if any denied entry for the command matches the page's context. It
 * grants if an allowed entry matches the context and either label. Without a grant, plugin
 * commands, remote pages and builds with the application's manifest are refused. That leaves local
 * pages calling non-plugin commands in builds without that manifest as the only grant by default.
 */
#include "platform/acl/decision.hpp"

#include <algorithm>

namespace platform::acl {
namespace {

// ASCII only and locale independent, so the scheme comparison does not change with the process
// locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Lower-case scheme of an absolute URL; empty when the text has none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
        scheme += ascii_lower(c);
    }
    return scheme;
}

bool context_matches(const AccessEntry& entry, PageKind page, std::string_view url) {
    // A local page matches local entries whatever its URL; a remote page needs a remote entry
    // whose matcher exists and accepts the URL.
    if (page == PageKind::local) return entry.context == AccessEntry::Context::local;
    return entry.context == AccessEntry::Context::remote && entry.url && entry.url(url);
}

// An empty pattern list matches no label.
bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
    return std::ranges::any_of(globs, [&](const Glob& g) { return g.matches(label); });
}

} // namespace

PageKind classify_page(std::string_view url, const LocalPages& local) {
    const auto scheme = scheme_of(url);
    // An empty scheme is never looked up, so text without a scheme is always remote.
    if (!scheme.empty() && std::ranges::find(local.schemes, scheme) != local.schemes.end()) return PageKind::local;
    return PageKind::remote;
}

std::string refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::vector<const AccessEntry*> granting_entries(const ResolvedAccessList& list, const CommandCall& call,
                                                 PageKind page) {
    std::vector<const AccessEntry*> out;
    // The command is looked up exactly as passed, with no case folding or trimming.
    const auto allowed = list.allowed.find(call.command);
    if (allowed == list.allowed.end()) return out;
    for (const auto& entry : allowed->second) {
        if (!context_matches(entry, page, call.page_url)) continue;
        // Either label is enough: a matching web-view label or a matching window label grants.
        if (any_matches(entry.webviews, call.webview_label) || any_matches(entry.windows, call.window_label))
            out.push_back(&entry);
    }
    return out;
}

Decision decide(const ResolvedAccessList& list, const LocalPages& local, const CommandCall& call) {
    const PageKind page = classify_page(call.page_url, local);
    const auto refused = Decision{Verdict::refused, refusal_text(call.command)};

    // Denials are checked first and ignore labels: any denied entry whose context matches refuses
    // the call from any window or web view, even if a grant exists.
    if (const auto denied = list.denied.find(call.command); denied != list.denied.end()) {
        for (const auto& entry : denied->second)
            if (context_matches(entry, page, call.page_url)) return refused;
    }
    if (!granting_entries(list, call, page).empty()) return {Verdict::granted, {}};

    const bool plugin = call.command.starts_with("plugin:");
    if (plugin || page == PageKind::remote || list.has_app_manifest) return refused;
    return {Verdict::granted, {}};
}

} // namespace platform::acl
