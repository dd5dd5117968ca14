// Verification of a certificate into the status word: RFC 5280 path validation by
// libcrypto (X509_verify_cert) with the ROOT stores' certificates as the only anchors and
// the other stores' certificates as candidates for intermediates; every error the
// validation meets is recorded by its callback. Then the checks of our own: the anchor is
// byte for byte a ROOT certificate, a signing leaf allows digital signatures, and no
// certificate of the chain is listed in a revocation list its issuer signed (the stores'
// lists, and with "DoCRLCheck" the lists named by URL of a chain anchored in a ROOT
// certificate or of the user's own certificate: each asked for once a pass of
// verifications, all of them at the same time, each waited for kListWaitPerPass from its
// own request: a list first needed late is waited for as long as one asked ahead).
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <map>
#include <mutex>
#include <exception>

#include "modulekit/report.h"
#include "trust/trust.h"

#define TR_SOURCE u"src/winseal/trust/verify.cpp"

namespace tb::winseal::trust {

namespace {

struct Findings {
    uint32_t status = 0;
    bool log = true; // each finding is also a debug-log line
};

int ex_index() {
    static int idx = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

// The bit of the status word for a validation error at the given depth (0: the
// certificate itself).
uint32_t bit_of(int error, int depth, X509 *at) {
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return DS_ISSUERCERTNOTFOUND | DS_CERTNOTTRUSTED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return DS_CERTNOTTRUSTED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return DS_ISSUERSIGFAILED;
    case X509_V_ERR_CERT_REVOKED:
        return DS_CERTREVOKED;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return depth == 0 ? DS_CERTEXPIRED : DS_ISSUERCERTEXPIRED;
    case X509_V_ERR_INVALID_CA: {
        // libcrypto gives one error for both: a CA by its basic constraints whose key
        // usage lacks keyCertSign is the second.
        if (at && (X509_get_extension_flags(at) & EXFLAG_CA) && (X509_get_extension_flags(at) & EXFLAG_KUSAGE) &&
            !(X509_get_key_usage(at) & KU_KEY_CERT_SIGN))
            return DS_NOKEYCERTSIGN;
        return DS_NOTCA;
    }
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return DS_NOKEYCERTSIGN;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return DS_PATHLENGTH;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return DS_UNKNOWNCRITICAL;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return DS_WEAKDIGEST;
    // Revocation lists are checked by the routines of this unit, not by libcrypto.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return 0;
    default:
        // Anything else the validation rejects: the chain is not to be trusted.
        return DS_CERTNOTTRUSTED;
    }
}

const char *bit_name(uint32_t bit) {
    switch (bit) {
    case DS_ISSUERCERTNOTFOUND | DS_CERTNOTTRUSTED:
        return "DS_ISSUERCERTNOTFOUND";
    case DS_CERTNOTTRUSTED:
        return "DS_CERTNOTTRUSTED";
    case DS_ISSUERSIGFAILED:
        return "DS_ISSUERSIGFAILED";
    case DS_CERTREVOKED:
        return "DS_CERTREVOKED";
    case DS_CERTEXPIRED:
        return "DS_CERTEXPIRED";
    case DS_ISSUERCERTEXPIRED:
        return "DS_ISSUERCERTEXPIRED";
    case DS_NOTCA:
        return "The issuer is not a certification authority.";
    case DS_NOKEYCERTSIGN:
        return "The issuer's key may not sign certificates.";
    case DS_PATHLENGTH:
        return "A path length constraint is exceeded.";
    case DS_UNKNOWNCRITICAL:
        return "The certificate has an unknown critical extension.";
    case DS_WEAKDIGEST:
        return "A certificate is signed with a weak digest or key.";
    default:
        return "";
    }
}

int record_error(int ok, X509_STORE_CTX *ctx) {
    if (ok)
        return ok;
    auto *f = static_cast<Findings *>(X509_STORE_CTX_get_ex_data(ctx, ex_index()));
    int error = X509_STORE_CTX_get_error(ctx);
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    X509 *at = X509_STORE_CTX_get_current_cert(ctx);
    uint32_t bit = bit_of(error, depth, at);
    if (f && bit) {
        f->status |= bit;
        if (at && f->log) {
            X509_up_ref(at);
            x509::Cert c(at);
            log_line(&c, std::string(bit_name(bit)) + " (" + X509_verify_cert_error_string(error) + ")");
        }
    }
    return 1; // go on: every finding is recorded
}

// Downloaded revocation lists, by URL, with what their server gave to be asked whether
// each changed. Each pass of verifications asks again (a conditional request, answered
// without the list when it is unchanged), so a list changed at its server counts at the
// next pass; a kept list stands in for a download that fails until its next update (a day
// at most).
struct CachedCrl {
    x509::Crl crl;
    int64_t until;
    x509::CrlValidators validators;
};

std::mutex cache_mutex;
std::map<std::string, CachedCrl> &crl_cache() {
    static std::map<std::string, CachedCrl> cache;
    return cache;
}

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whether a list named by URL speaks for now: a list past its next update (the time by
// which its issuer promised a newer one) does not, however it was had, also when its
// server answers that it is unchanged.
bool current(const x509::Crl &crl) {
    const auto next = x509::unix_time(X509_CRL_get0_nextUpdate(crl.get()));
    return !next || *next > now_seconds();
}

// Asks the list's server (on a request thread of the pass) for what counts in the pass:
// the list, or why there is none. The request ends by `deadline`.
ListPass::Had ask_for_list(const std::string &url, std::chrono::steady_clock::time_point deadline) {
    CachedCrl kept{};
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        auto it = crl_cache().find(url);
        if (it != crl_cache().end()) {
            kept = it->second;
            have = true;
        }
    }
    // Rounded up to the millisecond, so that a silent server's request ends with its window,
    // not the fraction of a millisecond before it that a truncation would take off.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    x509::CrlValidators asked = have ? kept.validators : x509::CrlValidators{};
    x509::Crl crl;
    x509::Error err;
    bool fetched = false;
    if (left.count() > 0)
        fetched = x509::fetch_crl(url, crl, &err, 1u << 20, static_cast<long>(left.count()), &asked) ==
                  x509::Status::ok;
    else
        err.text = url + ": the time this verification waits for revocation lists is spent";
    if (fetched && asked.unchanged)
        return {kept.crl, {}, {}};
    if (fetched) {
        int64_t until = now_seconds() + 86400;
        if (auto next = x509::unix_time(X509_CRL_get0_nextUpdate(crl.get())))
            until = std::min(until, *next);
        std::lock_guard<std::mutex> lock(cache_mutex);
        crl_cache()[url] = {crl, until, asked};
        return {crl, {}, {}};
    }
    if (have && kept.until > now_seconds())
        return {kept.crl, {},
                "The revocation check could not ask again: " + err.text + "; the list downloaded before counts"};
    return {{}, "The revocation check failed: " + err.text, {}};
}

// Starts a request for each of the URLs that the pass has not asked for yet (pass.lock
// held). Each request is given a full window of kListWaitPerPass from its own start: the
// lists asked ahead start together and so end together (however many servers never answer,
// the pass waits for them once), and a list the pass first needs late, while an earlier
// request still runs or after it ended, is waited for as long as any other, never only the
// rest of an earlier window: a list missed ahead costs time, never the answer.
void start_requests(const std::vector<std::string> &urls, ListPass &pass) {
    const auto now = std::chrono::steady_clock::now();
    for (const std::string &url : urls) {
        if (pass.by_url.count(url))
            continue;
        ListPass::Asked &asked = pass.by_url[url];
        asked.deadline = now + kListWaitPerPass;
        try {
            pass.requests.emplace_back([&pass, url, deadline = asked.deadline] {
                ListPass::Had had = ask_for_list(url, deadline);
                std::lock_guard<std::mutex> lock(pass.lock);
                ++pass.ended;
                ListPass::Asked &mine = pass.by_url[url];
                if (!mine.done) { // else given up on by the pass: what was said then stands
                    mine.had = std::move(had);
                    mine.done = true;
                }
                pass.answered.notify_all();
            });
        } catch (const std::exception &) {
            asked.done = true;
            asked.had.failure = "The revocation check failed: " + url + ": no thread could be started to ask for it";
        }
    }
}

std::atomic<AnswerWaiter> g_waiter{nullptr};

// Waits (pass.lock held by `lock`) until `done` holds or `limit`: through the program's
// waiter where it gives one (the lock let go meanwhile), else, or for what the waiter left,
// on the pass's own condition.
template <typename Done>
void wait_in_pass(std::unique_lock<std::mutex> &lock, ListPass &pass, std::chrono::steady_clock::time_point limit,
                  Done done) {
    if (done())
        return;
    if (AnswerWaiter waiter = g_waiter.load()) {
        struct Test {
            ListPass &pass;
            Done &done;
        } test{pass, done};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
        lock.unlock();
        waiter(
            [](void *context) -> int32_t {
                auto *t = static_cast<Test *>(context);
                std::lock_guard<std::mutex> hold(t->pass.lock);
                return t->done() ? 1 : 0;
            },
            &test, static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
        lock.lock();
    }
    pass.answered.wait_until(lock, limit, done);
}

// What the pass had of the list at url: waits for its request (started now when the pass
// had not asked for it), which ends with its window; one still running a while after it
// counts as unanswered.
ListPass::Had wait_for_list(const std::string &url, ListPass &pass) {
    std::unique_lock<std::mutex> lock(pass.lock);
    if (!pass.by_url.count(url))
        start_requests({url}, pass);
    ListPass::Asked &asked = pass.by_url[url];
    const auto limit = asked.deadline + std::chrono::seconds(1);
    wait_in_pass(lock, pass, limit, [&] { return asked.done; });
    if (!asked.done) {
        asked.done = true;
        asked.had.failure = "The revocation check failed: " + url + " did not answer in time";
    }
    return asked.had;
}

// The URLs of the lists named in the chain's certificates that have an issuer in it, in
// order, each once.
std::vector<std::string> chain_list_urls(const std::vector<x509::Cert> &chain) {
    std::vector<std::string> urls;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        for (const std::string &url : x509::crl_distribution_urls(chain[i]))
            if (std::find(urls.begin(), urls.end(), url) == urls.end())
                urls.push_back(url);
    return urls;
}

// Whether a list named by URL in cert, signed by issuer, lists cert (the lists asked for
// in the pass before). A check that could not be made is logged and says nothing.
bool revoked_remotely(const x509::Cert &cert, const x509::Cert &issuer, ListPass &pass) {
    for (const std::string &url : x509::crl_distribution_urls(cert)) {
        const ListPass::Had had = wait_for_list(url, pass);
        if (!had.crl) {
            log_line(&cert, had.failure);
            continue;
        }
        if (!had.note.empty())
            log_line(&cert, had.note);
        // Checked on every use: a list may have come for another issuer's certificate
        // naming the same URL.
        if (!had.crl.signed_by(issuer)) {
            log_line(&cert, "The revocation check failed: the list at " + url + " is not signed by the issuer");
            continue;
        }
        if (!current(had.crl)) {
            log_line(&cert, "The revocation check failed: the list at " + url + " is past its next update");
            continue;
        }
        if (had.crl.lists(cert.serial()))
            return true;
    }
    return false;
}

// Path validation and the checks that need no server: the status word and the chain as
// validated (or as far as it was built); each finding logged when `log`. 1212.
TBStatus check_chain(const x509::Cert &cert, const StoreList &list, const VerifyOptions &opts, bool log,
                     uint32_t &status, std::vector<x509::Cert> &chain) {
    auto log_line = [log](const x509::Cert *c, const std::string &text) {
        if (log)
            trust::log_line(c, text);
    };
    status = 0;
    chain.clear();
    if (!cert) {
        VK_INVALID(TR_SOURCE, LOC_VERIFY_CERTIFICATE);
        return -1;
    }
    X509_STORE *anchors = X509_STORE_new();
    STACK_OF(X509) *candidates = sk_X509_new_null();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    auto cleanup = [&] {
        X509_STORE_CTX_free(ctx);
        sk_X509_free(candidates);
        X509_STORE_free(anchors);
        ERR_clear_error();
    };
    if (!anchors || !candidates || !ctx) {
        cleanup();
        VK_NO_MEMORY(TR_SOURCE, LOC_VERIFY_CERTIFICATE);
        return -1;
    }
    std::vector<x509::Cert> roots;
    for (const StoreRef &s : list.roots)
        if (s)
            for (const x509::StoreEntry &e : s->certs) {
                X509_STORE_add_cert(anchors, e.cert.get()); // a duplicate is refused, harmlessly
                roots.push_back(e.cert);
            }
    for (const StoreRef &s : list.search)
        if (s)
            for (const x509::StoreEntry &e : s->certs)
                sk_X509_push(candidates, e.cert.get());
    ERR_clear_error();

    Findings found;
    found.log = log;
    if (!X509_STORE_CTX_init(ctx, anchors, cert.get(), candidates)) {
        cleanup();
        VK_NO_MEMORY(TR_SOURCE, LOC_VERIFY_CERTIFICATE);
        return -1;
    }
    X509_STORE_CTX_set_ex_data(ctx, ex_index(), &found);
    X509_STORE_CTX_set_verify_cb(ctx, record_error);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    // At most kMaxChain certificates: the certificate, kMaxChain - 2 intermediates, a root.
    X509_VERIFY_PARAM_set_depth(param, static_cast<int>(kMaxChain) - 2);
    if (opts.at)
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*opts.at));
    X509_verify_cert(ctx);

    // The chain as validated (or as far as it was built).
    if (STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(ctx))
        for (int i = 0; i < sk_X509_num(built); ++i) {
            X509 *x = sk_X509_value(built, i);
            X509_up_ref(x);
            chain.emplace_back(x);
        }
    if (chain.empty())
        chain.push_back(cert);
    cleanup();

    status = found.status;
    // The anchor must be a ROOT certificate byte for byte.
    const x509::Cert &top = chain.back();
    bool anchored = false;
    if (top.self_issued())
        for (const x509::Cert &r : roots)
            if (r.same_as(top))
                anchored = true;
    if (!anchored && !(status & DS_CERTNOTTRUSTED)) {
        status |= DS_CERTNOTTRUSTED;
        log_line(&cert, "DS_CERTNOTTRUSTED");
    }
    if (!top.self_issued() && !(status & DS_ISSUERCERTNOTFOUND)) {
        status |= DS_ISSUERCERTNOTFOUND;
        log_line(&top, "DS_ISSUERCERTNOTFOUND");
    }

    // A signing leaf (an end entity, not a CA's own certificate) must allow digital
    // signatures or non-repudiation.
    if (opts.leaf_signs && !(X509_get_extension_flags(cert.get()) & EXFLAG_CA) &&
        (X509_get_extension_flags(cert.get()) & EXFLAG_KUSAGE) &&
        !(X509_get_key_usage(cert.get()) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
        status |= DS_LEAFKEYUSAGE;
        log_line(&cert, "The certificate's key usage allows no signatures.");
    }
    ERR_clear_error();

    // Revocation by the lists the issuers signed.
    for (size_t i = 0; i < chain.size(); ++i) {
        const x509::Cert &entry = chain[i];
        x509::Cert issuer;
        if (i + 1 < chain.size())
            issuer = chain[i + 1];
        else if (entry.self_issued())
            issuer = entry;
        if (!issuer)
            continue;
        std::vector<CrlRecord> crls;
        if (TBStatus st = find_crls(issuer, list, false, crls)) {
            VK_CALL(TR_SOURCE, LOC_VERIFY_CERTIFICATE, st);
            status = 0;
            return -1;
        }
        if (serial_in_crls(crls, entry)) {
            status |= DS_CERTREVOKED;
            log_line(&entry, "DS_CERTREVOKED: The certificate was revoked via a local CRL.");
        }
    }
    return 0;
}

// Whether the pass may learn anything from the lists of a chain so checked: one that a
// store's list revokes is revoked already, and a chain not anchored in a ROOT certificate
// is not trusted whatever its lists say, unless its certificate is the user's own, which
// its caller trusts all the same and its lists may revoke.
bool lists_tell(uint32_t status, bool own) {
    if (status & DS_CERTREVOKED)
        return false;
    return own || !(status & (DS_CERTNOTTRUSTED | DS_ISSUERCERTNOTFOUND));
}

} // namespace

ListPass::~ListPass() {
    // The requests end by their deadlines; a program's waiter keeps its window answering
    // while the last of them end (a list asked ahead that no verification waited for).
    {
        std::unique_lock<std::mutex> lock(this->lock);
        auto last = std::chrono::steady_clock::now();
        for (const auto &[url, asked] : by_url)
            last = std::max(last, asked.deadline);
        wait_in_pass(lock, *this, last + std::chrono::seconds(1), [this] { return ended == requests.size(); });
    }
    for (std::thread &t : requests)
        t.join();
}

void set_answer_waiter(AnswerWaiter waiter) { g_waiter.store(waiter); }

void ask_ahead(const x509::Cert &cert, const StoreList &list, ListPass &pass, bool own) {
    uint32_t status = 0;
    std::vector<x509::Cert> chain;
    VerifyOptions opts;
    if (check_chain(cert, list, opts, false, status, chain) != 0) {
        ERR_clear_error();
        return;
    }
    if (!lists_tell(status, own))
        return;
    const std::vector<std::string> urls = chain_list_urls(chain);
    std::lock_guard<std::mutex> lock(pass.lock);
    start_requests(urls, pass);
}

TBStatus verify_certificate(const x509::Cert &cert, const StoreList &list, const VerifyOptions &opts,
                            uint32_t &status) {
    std::vector<x509::Cert> chain;
    if (TBStatus st = check_chain(cert, list, opts, true, status, chain))
        return st;
    if (opts.remote_crls && lists_tell(status, opts.own)) {
        ListPass own;
        ListPass &pass = opts.pass ? *opts.pass : own;
        {
            std::lock_guard<std::mutex> lock(pass.lock);
            start_requests(chain_list_urls(chain), pass);
        }
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            if (revoked_remotely(chain[i], chain[i + 1], pass)) {
                status |= DS_CERTREVOKED;
                log_line(&chain[i], "DS_CERTREVOKED: The certificate was revoked via a non-local CRL.");
                break;
            }
    }
    return 0;
}

TBStatus verify_against_system(const x509::Cert &cert, const std::vector<StoreRef> &caller,
                               const VerifyOptions &opts, uint32_t &status) {
    status = 0;
    StoreList list;
    if (TBStatus st = open_system_store_list(caller, list)) {
        VK_CALL(TR_SOURCE, LOC_VERIFY_AGAINST_SYSTEM, st);
        return -1;
    }
    if (TBStatus st = verify_certificate(cert, list, opts, status)) {
        VK_CALL(TR_SOURCE, LOC_VERIFY_AGAINST_SYSTEM, st);
        return -1;
    }
    return 0;
}

} // namespace tb::winseal::trust
