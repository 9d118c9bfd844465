#include "authorities.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace platform::updater::http {
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

} // namespace

platform::Result<Authorities> Authorities::load(const std::string& pem_file) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(pem_file.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return platform::fail("cannot read the certificate authority file " + pem_file);
    }
    Authorities out;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        out.certificates_.emplace_back(cert);
    // The loop ends on the "no more PEM" error at the end of the file.
    ERR_clear_error();
    if (out.certificates_.empty()) return platform::fail("no certificate in " + pem_file);
    return out;
}

platform::Result<void> Authorities::apply_to(CURL* easy) const {
    // The default store is loaded before this callback runs, so the system's
    // authorities stay trusted.
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Authorities::add_to_context) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK)
        return platform::fail("this TLS library cannot take extra certificate authorities");
    return {};
}

CURLcode Authorities::add_to_context(CURL*, void* ssl_ctx, void* self) noexcept {
    const auto* authorities = static_cast<const Authorities*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (const auto& cert : authorities->certificates_)
        X509_STORE_add_cert(store, cert.get()); // a certificate already there is fine
    ERR_clear_error();
    return CURLE_OK;
}

} // namespace platform::updater::http
