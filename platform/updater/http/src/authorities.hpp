#pragma once
// Extra certificate authorities trusted beside the system's store (test
// builds only). Any thread.

#include <string>
#include <vector>

#include <curl/curl.h>

#include "handles.hpp"
#include "platform/result.hpp"

namespace platform::updater::http {

class Authorities {
  public:
    // Every certificate of a PEM file; fails when it cannot be read or holds none.
    static platform::Result<Authorities> load(const std::string& pem_file);

    // Makes `easy` trust these authorities as well as the default store.
    // The object must outlive the transfers made with `easy`.
    platform::Result<void> apply_to(CURL* easy) const;

  private:
    static CURLcode add_to_context(CURL*, void* ssl_ctx, void* self) noexcept;

    std::vector<Certificate> certificates_;
};

} // namespace platform::updater::http
