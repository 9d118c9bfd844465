#pragma once
// The check every page command passes before it reaches a plugin or the
// page-command handler. Pure functions over an immutable resolved list:
// any thread, no lock needed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/acl/access_list.hpp"

namespace platform::acl {

// The facts the shell hands over for one call.
struct CommandCall {
    std::string_view command;      // exactly as the page passed it
    std::string_view window_label; // the window holding the calling web view
    std::string_view webview_label;
    std::string_view page_url; // the calling frame's own URL, not the top page's
};

enum class Verdict {
    granted,
    refused, // reject the call with `message`
};

struct Decision {
    Verdict verdict;
    std::string message;
};

// Pages on these URL schemes are the application's own (the asset scheme);
// every other page is remote and identified by its URL.
struct LocalPages {
    std::vector<std::string> schemes; // lower case
};

enum class PageKind { local, remote };

PageKind classify_page(std::string_view url, const LocalPages& local);

// "Command <name> not allowed by ACL", the name exactly as passed.
std::string refusal_text(std::string_view command);

// The entries of the allowed table that grant the call; empty for none.
std::vector<const AccessEntry*> granting_entries(const ResolvedAccessList& list, const CommandCall& call,
                                                 PageKind page);

// The whole check: calling page, denied then allowed commands, then the
// decision for calls without a grant. The caller has checked the call's
// invoke key already: a call without the right one never gets here.
Decision decide(const ResolvedAccessList& list, const LocalPages& local, const CommandCall& call);

// The shell's access-control store: built once at start-up, read-only after.
class AccessControl {
  public:
    AccessControl(ResolvedAccessList list, LocalPages local) : list_(std::move(list)), local_(std::move(local)) {}

    Decision decide(const CommandCall& call) const { return acl::decide(list_, local_, call); }
    const ResolvedAccessList& list() const { return list_; }

  private:
    ResolvedAccessList list_;
    LocalPages local_;
};

} // namespace platform::acl
