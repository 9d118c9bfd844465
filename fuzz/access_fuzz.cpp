// The access decision on the build's own access list: the input's lines are
// the command, the window label, the web view's label and the calling frame's
// URL. The two labels come from separate lines, as a link window's web view
// may carry any label: whatever they are, a call is granted only to a page of
// the live origin in the main window. (The invoke key is checked by the shell
// before the list is asked.)

#include <string>

#include "config/access_list.hpp"
#include "config/build_constants.hpp"
#include "platform/acl/decision.hpp"
#include "platform/url.hpp"
#include "support.hpp"

namespace {

namespace acl = platform::acl;
using platform::url::Url;

const acl::AccessControl& store() {
    static const acl::AccessControl control(config::access_list(config::url_patterns()).value(),
                                            acl::LocalPages{{"kelmora"}});
    return control;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = fuzz::fields(fuzz::text(data, size), '\n', 4);
    const auto field = [&](std::size_t i, std::string_view otherwise) {
        return i < lines.size() ? lines[i] : otherwise;
    };
    const acl::CommandCall call{
        .command = field(0, ""),
        .window_label = field(1, "main"),
        .webview_label = field(2, "main"),
        .page_url = field(3, config::live_address),
    };
    const auto decision = store().decide(call);
    if (decision.verdict != acl::Verdict::granted) return 0;

    static const auto live = Url::parse(config::live_address);
    const auto page = Url::parse(call.page_url);
    fuzz::check(page.has_value() && page->origin() == live->origin(), "only pages of the live origin are granted");
    fuzz::check(call.window_label == "main", "only the main window is granted");
    return 0;
}
