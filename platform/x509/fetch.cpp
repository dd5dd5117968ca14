// Downloads of revocation lists named by URL: http and https only, TLS verified, size and
// time bounded, no redirects to other schemes.
#include "platform/x509/x509.h"

#include "platform/ascii.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace tb::x509 {

namespace {

struct Sink {
    std::string data;
    size_t limit;
    bool over = false;
};

size_t write_cb(char *p, size_t size, size_t n, void *u) {
    auto *s = static_cast<Sink *>(u);
    size_t bytes = size * n;
    if (s->data.size() + bytes > s->limit) {
        s->over = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    s->data.append(p, bytes);
    return bytes;
}

bool http_url(const std::string &url) {
    return platform::starts_ignoring_case(url, "http://") || platform::starts_ignoring_case(url, "https://");
}

} // namespace

void apply_curl_policy(void *curl, const std::string &url, long max_redirects) {
    CURL *c = static_cast<CURL *>(curl);
    const bool https = platform::starts_ignoring_case(url, "https://");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (const char *file = secure_getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char *dir = secure_getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(c, CURLOPT_CAPATH, dir);
}

Status fetch_crl(const std::string &url, Crl &out, Error *err, size_t max_bytes, long timeout_s) {
    auto fail = [&](Status s, const std::string &text) {
        if (err) {
            err->status = s;
            err->sys = 0;
            err->text = text;
        }
        return s;
    };
    if (!http_url(url))
        return fail(Status::invalid, "only http and https are fetched: " + url);
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *c = curl_easy_init();
    if (!c)
        return fail(Status::no_memory, "libcurl could not start");
    Sink sink{{}, max_bytes};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    apply_curl_policy(c, url, 3L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_s);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(c);
    if (sink.over)
        return fail(Status::network, url + ": the list is larger than allowed");
    if (rc != CURLE_OK)
        return fail(Status::network, url + ": " + curl_easy_strerror(rc));
    if (code != 200)
        return fail(Status::network, url + ": HTTP status " + std::to_string(code));
    Crl crl = sink.data.find("-----BEGIN X509 CRL-----") != std::string::npos
                  ? Crl::from_pem(sink.data)
                  : Crl::from_der(reinterpret_cast<const uint8_t *>(sink.data.data()), sink.data.size());
    if (!crl)
        return fail(Status::bad_data, url + ": not a revocation list");
    out = crl;
    return Status::ok;
}

} // namespace tb::x509
