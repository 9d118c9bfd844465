/*
 * Owns libcurl and OpenSSL handles through unique_ptr, with deleters that call each library's own
 * free function when the owner is destroyed or reset.
 */
#pragma once
// Owners for libcurl and OpenSSL handles.

#include <memory>

#include <curl/curl.h>
#include <openssl/x509.h>

namespace platform::updater::http {

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

} // namespace platform::updater::http
