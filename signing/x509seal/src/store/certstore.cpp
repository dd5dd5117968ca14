// The engine's view of the certificate stores (see certstore.h).
#include "store/certstore.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

#include "internal/signing_hooks.h"
#include "trust/trust.h"
#include "tamberly/tb_export.h"

namespace tb::winseal {
namespace {

// Guards g_passwordSource, which is empty until a source is set; load_private_key then passes on
// an empty prompt.
std::mutex g_passwordLock;
PasswordSource g_passwordSource;

std::string der_of(const x509::Cert &c) {
    std::vector<uint8_t> d = c.der();
    return std::string(d.begin(), d.end());
}

} // namespace

// The raw x509 pointer is borrowed from handle, which keeps the certificate alive as long as the
// record. An entry without a certificate gives null, which callers have to skip.
Cert cert_of(const x509::StoreEntry &entry, const std::string &store) {
    if (!entry.cert) return nullptr;
    auto c = std::make_shared<CertCtx>();
    c->handle = entry.cert;
    c->x509 = entry.cert.get();
    c->der = der_of(entry.cert);
    c->entry = entry;
    c->friendlyName = entry.friendly_name;
    c->store = store;
    return c;
}

Cert cert_of(X509 *x509, const std::string &store) {
    // The reference added here is the one the x509::Cert below takes over, so the caller keeps its
    // own.
    if (!x509 || X509_up_ref(x509) != 1) return nullptr;
    x509::StoreEntry entry;
    entry.cert = x509::Cert(x509);
    return cert_of(entry, store);
}

// Repeats are found by comparing encodings, and the first record met wins. A certificate that is
// in both message and my appears once, as the message record, with that record's store name and
// key entry.
std::vector<Cert> StoreList::search() const {
    std::vector<Cert> out;
    for (const auto *group : {&message, &my, &ca, &root})
        for (const Cert &c : *group) {
            bool seen = false;
            for (const Cert &h : out)
                if (h->der == c->der) {
                    seen = true;
                    break;
                }
            if (!seen) out.push_back(c);
        }
    return out;
}

namespace {

// The records of the system stores' certificates and lists, made once for each reading of
// the stores (trust::open_system_store_list shares a reading while the stores stand).
struct SystemRecords {
    // Compared by pointer to tell whether the records still fit. Holding the references also keeps
    // the addresses from being reused by a later reading, which could otherwise pass for this one.
    std::vector<trust::StoreRef> stores; // the reading's stores they were made of
    std::vector<Cert> my, ca, root;
    std::vector<CrlRef> crls;
};
// Guards the g_records pointer only. The records behind it are const and are replaced as a whole,
// so a list may go on using what it copied.
std::mutex g_recordsLock;
std::shared_ptr<const SystemRecords> g_records;

} // namespace

// Wraps the message's certificates in a store of their own, has the trust layer put it ahead of
// the system stores, then fills my, ca, root and crls from the shared records or, when the stores
// were read anew, from the stores themselves.
StoreListRef open_system_stores(const std::vector<Cert> &message) {
    auto list = std::make_shared<StoreList>();
    std::vector<trust::StoreRef> caller;
    if (!message.empty()) {
        auto carried = std::make_shared<x509::Store>();
        for (const Cert &c : message) carried->certs.push_back(c->entry);
        caller.push_back(carried);
    }
    if (trust::open_system_store_list(caller, list->trust) != 0) return nullptr;
    list->message = message;
    // The caller's store is left out of the comparison, so lists made for different signatures
    // share the same records. With one caller store and the trust layer's four search and two root
    // stores, search has 5 entries; entries 1 to 4 and the 2 roots make 6 to compare.
    std::vector<trust::StoreRef> system(list->trust.search.begin() + static_cast<std::ptrdiff_t>(caller.size()),
                                        list->trust.search.end());
    system.insert(system.end(), list->trust.roots.begin(), list->trust.roots.end());
    {
        std::lock_guard<std::mutex> hold(g_recordsLock);
        if (g_records && g_records->stores == system) {
            list->my = g_records->my;
            list->ca = g_records->ca;
            list->root = g_records->root;
            list->crls = g_records->crls;
            return list;
        }
    }
    // Repeats are dropped within one group only, so a certificate held in both "MY" and "ROOT"
    // stays in both. The user's stores come before the machine's, so the user's record is kept.
    // Revocation lists are collected without this check.
    auto add = [&](const trust::StoreRef &s, std::vector<Cert> *group) {
        for (const x509::StoreEntry &e : s->certs) {
            Cert c = cert_of(e, s->name);
            if (!c) continue;
            bool seen = false;
            for (const Cert &h : *group)
                if (h->der == c->der) seen = true;
            if (!seen) group->push_back(c);
        }
        for (const x509::Crl &crl : s->crls) {
            auto r = std::make_shared<Crl>();
            r->handle = crl;
            r->crl = crl.get();
            std::vector<uint8_t> d = crl.der();
            r->der.assign(d.begin(), d.end());
            list->crls.push_back(r);
        }
    };
    // Starting after the caller's store keeps the message's certificates out of my and ca. A store
    // that does not exist has a null entry.
    for (size_t i = caller.size(); i < list->trust.search.size(); ++i) {
        const trust::StoreRef &s = list->trust.search[i];
        if (!s) continue;
        if (s->name == "MY") add(s, &list->my);
        else if (s->name == "CA") add(s, &list->ca);
    }
    for (const trust::StoreRef &s : list->trust.roots)
        if (s) add(s, &list->root);
    // Built without the lock, so two threads may do this work at once. The later one replaces the
    // earlier one's records, and both returned lists stay complete.
    auto records = std::make_shared<SystemRecords>();
    records->stores = std::move(system);
    records->my = list->my;
    records->ca = list->ca;
    records->root = list->root;
    records->crls = list->crls;
    std::lock_guard<std::mutex> hold(g_recordsLock);
    g_records = std::move(records);
    return list;
}

void set_password_source(PasswordSource source) {
    std::lock_guard<std::mutex> hold(g_passwordLock);
    g_passwordSource = std::move(source);
}

// The caller owns the returned reference and ends it with EVP_PKEY_free.
EVP_PKEY *load_private_key(const CertCtx &cert, bool *cancelled) {
    if (cancelled) *cancelled = false;
    if (!cert.has_key()) return nullptr;
    PasswordSource source;
    {
        // The source is copied so that it is called without the lock: a question can stay open for
        // long, and set_password_source must not wait for it.
        std::lock_guard<std::mutex> hold(g_passwordLock);
        source = g_passwordSource;
    }
    x509::PasswordPrompt prompt;
    if (source)
        prompt = [&source](const std::string &what, std::string &password) { return source(what, &password); };
    x509::Key key;
    x509::Error err;
    x509::Status st = x509::load_private_key(cert.entry, prompt, key, &err);
    if (st == x509::Status::aborted) {
        if (cancelled) *cancelled = true;
        return nullptr;
    }
    // A key that loads but does not belong to the certificate counts as a failure, not as a
    // cancelled question.
    if (st != x509::Status::ok || !key || !key.matches(cert.handle)) return nullptr;
    EVP_PKEY *out = key.get();
    // The key wrapper gives up its own reference on return, so the caller needs one more.
    EVP_PKEY_up_ref(out);
    return out;
}

// Tries DER first, then PEM. The failed attempt leaves entries in OpenSSL's error queue, which are
// cleared so that a later failure does not report them.
int install_crl(const uint8_t *bytes, size_t length, std::string *why) {
    x509::Crl crl = x509::Crl::from_der(bytes, length);
    if (!crl) crl = x509::Crl::from_pem(std::string(reinterpret_cast<const char *>(bytes), length));
    ERR_clear_error();
    if (!crl) {
        if (why) *why = "no revocation list";
        return -1;
    }
    x509::Error err;
    x509::Status st = x509::install_crl(crl, &err);
    if (st == x509::Status::ok || st == x509::Status::stale) return 0;
    if (why) *why = err.text;
    return -1;
}

} // namespace tb::winseal

// The program's password question comes through the module's one installation entry; the
// answer's buffer is wiped once the password was taken.
extern "C" TB_API void tb_winseal_install_password_question(TbPasswordQuestion question) {
    // A null question takes the installed one away, after which nobody is asked.
    if (!question) {
        tb::winseal::set_password_source(nullptr);
        return;
    }
    tb::winseal::set_password_source([question](const std::string &file, std::string *password) {
        // The last byte is forced to zero, so an answer that fills the buffer is cut to 1023 bytes
        // instead of being read past its end.
        char buffer[1024] = {};
        bool given = question(file.c_str(), buffer, static_cast<int32_t>(sizeof buffer)) == 1;
        buffer[sizeof buffer - 1] = '\0';
        if (given) password->assign(buffer);
        OPENSSL_cleanse(buffer, sizeof buffer);
        return given;
    });
}

// The program's waiter for a revocation list's server comes through the module's one
// installation entry: a window's program keeps its event loop running while a list is
// waited for on its UI thread.
extern "C" TB_API void tb_winseal_install_answer_waiter(TbAnswerWaiter waiter) {
    tb::winseal::trust::set_answer_waiter(waiter);
}
