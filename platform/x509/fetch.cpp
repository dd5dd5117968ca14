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

// The validators of the last answer of a transfer (a redirect's answer comes first and is
// forgotten at the next status line).
struct Heard {
    std::string etag, last_modified, date;
};

// A header's value fit to be sent back: printable ASCII, bounded.
bool sendable(const std::string &v) {
    if (v.empty() || v.size() > 512) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

size_t header_cb(char *p, size_t size, size_t n, void *u) {
    auto *h = static_cast<Heard *>(u);
    const size_t bytes = size * n;
    const std::string_view line = platform::trim(std::string_view(p, bytes));
    if (platform::starts_ignoring_case(line, "HTTP/")) {
        *h = Heard{};
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const std::string_view name = line.substr(0, colon), value = platform::trim(line.substr(colon + 1), " \t");
    if (platform::same_ignoring_case(name, "ETag")) h->etag = value;
    else if (platform::same_ignoring_case(name, "Last-Modified")) h->last_modified = value;
    else if (platform::same_ignoring_case(name, "Date")) h->date = value;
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

Status fetch_crl(const std::string &url, Crl &out, Error *err, size_t max_bytes, long timeout_ms,
                 CrlValidators *validators) {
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
    // At least a millisecond: 0 would mean no limit to libcurl.
    const long limit = timeout_ms > 0 ? timeout_ms : 1;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    Heard heard;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &heard);
    curl_slist *conditions = nullptr;
    if (validators) {
        validators->unchanged = false;
        if (sendable(validators->etag))
            conditions = curl_slist_append(conditions, ("If-None-Match: " + validators->etag).c_str());
        if (sendable(validators->last_modified))
            conditions = curl_slist_append(conditions, ("If-Modified-Since: " + validators->last_modified).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, conditions);
    }
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(c);
    const bool conditional = conditions != nullptr;
    curl_slist_free_all(conditions);
    if (sink.over)
        return fail(Status::network, url + ": the list is larger than allowed");
    if (rc != CURLE_OK)
        return fail(Status::network, url + ": " + curl_easy_strerror(rc));
    if (code == 304 && conditional) {
        validators->unchanged = true;
        return Status::ok;
    }
    if (code != 200)
        return fail(Status::network, url + ": HTTP status " + std::to_string(code));
    Crl crl = sink.data.find("-----BEGIN X509 CRL-----") != std::string::npos
                  ? Crl::from_pem(sink.data)
                  : Crl::from_der(reinterpret_cast<const uint8_t *>(sink.data.data()), sink.data.size());
    if (!crl)
        return fail(Status::bad_data, url + ": not a revocation list");
    out = crl;
    if (validators) {
        validators->etag = sendable(heard.etag) ? heard.etag : std::string();
        // A time of the list's last change is a second's: only a change before the second
        // of the answer is told apart by it.
        const time_t changed = sendable(heard.last_modified) ? curl_getdate(heard.last_modified.c_str(), nullptr) : -1;
        const time_t answered = sendable(heard.date) ? curl_getdate(heard.date.c_str(), nullptr) : -1;
        validators->last_modified = changed >= 0 && answered >= 0 && answered - changed >= 1 ? heard.last_modified
                                                                                            : std::string();
    }
    return Status::ok;
}

} // namespace tb::x509
