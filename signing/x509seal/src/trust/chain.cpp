// The stores searched for issuers and roots, the issuer search and the chain from a
// certificate up to a root.
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

#include "modulekit/report.h"
#include "trust/trust.h"

#define TR_SOURCE u"src/winseal/trust/chain.cpp"

namespace tb::winseal::trust {

namespace {

struct SystemStore {
    x509::Location where;
    const char *name;
};

const SystemStore kSearchStores[] = {
    {x509::Location::current_user, "CA"},
    {x509::Location::local_machine, "CA"},
    {x509::Location::current_user, "MY"},
    {x509::Location::local_machine, "MY"},
};

const SystemStore kRootStores[] = {
    {x509::Location::current_user, "ROOT"},
    {x509::Location::local_machine, "ROOT"},
};

// The key identifier of an authority key identifier extension, or empty.
std::vector<uint8_t> authority_key_id(const x509::Cert &cert) {
    std::vector<uint8_t> out;
    auto *akid = static_cast<AUTHORITY_KEYID *>(X509_get_ext_d2i(cert.get(), NID_authority_key_identifier, nullptr, nullptr));
    if (!akid)
        return out;
    if (akid->keyid)
        out.assign(ASN1_STRING_get0_data(akid->keyid),
                   ASN1_STRING_get0_data(akid->keyid) + ASN1_STRING_length(akid->keyid));
    AUTHORITY_KEYID_free(akid);
    return out;
}

// The subject key identifier of a certificate; false when it has none.
bool subject_key_id(const x509::Cert &cert, std::vector<uint8_t> &out) {
    auto *skid = static_cast<ASN1_OCTET_STRING *>(X509_get_ext_d2i(cert.get(), NID_subject_key_identifier, nullptr, nullptr));
    if (!skid)
        return false;
    out.assign(ASN1_STRING_get0_data(skid), ASN1_STRING_get0_data(skid) + ASN1_STRING_length(skid));
    ASN1_OCTET_STRING_free(skid);
    return true;
}

bool in_root_stores(const x509::Cert &cert, const StoreList &list) {
    for (const StoreRef &s : list.roots)
        if (s)
            for (const x509::StoreEntry &e : s->certs)
                if (e.cert.same_as(cert))
                    return true;
    return false;
}

} // namespace

TBStatus open_system_store(x509::Location where, const std::string &name, StoreRef &out) {
    out.reset();
    auto store = std::make_shared<x509::Store>();
    x509::Error err;
    x509::Status s = x509::open_store(where, name, false, *store, &err);
    if (s == x509::Status::not_found) {
        log_line(nullptr, err.text); // the store does not exist here, or is not used
        return 0;
    }
    if (s != x509::Status::ok) {
        log_line(nullptr, err.text);
        VK_REPORT(TR_SOURCE, TB_ERRKIND_OS, err.sys, LOC_OPEN_STORES, TB_MSG_OS_ERROR, nullptr);
        return -1;
    }
    for (const std::string &note : store->notes)
        log_line(nullptr, note);
    out = store;
    return 0;
}

namespace {

// The system stores as last read, with the stamp of what was read (x509::store_stamp).
// Every store list opened while the stamp stands shares them: a verification of many
// signatures reads the folders and decodes their files (a PKCS #12 file with its key
// derivation) once, and a change of a store shows in the next list opened after it. The
// stores are never changed once read, so any thread may use them.
struct SystemStores {
    std::string stamp;
    bool reusable = false; // the stamp was settled when taken
    std::vector<StoreRef> search, roots;
};

std::mutex g_systemLock;
std::shared_ptr<const SystemStores> g_system;

std::string system_stamp(bool *settled) {
    static const std::vector<std::pair<x509::Location, std::string>> stores = [] {
        std::vector<std::pair<x509::Location, std::string>> all;
        for (const SystemStore &s : kSearchStores) all.emplace_back(s.where, s.name);
        for (const SystemStore &s : kRootStores) all.emplace_back(s.where, s.name);
        return all;
    }();
    return x509::stores_stamp(stores, settled);
}

TBStatus system_stores(std::shared_ptr<const SystemStores> &out) {
    // Taken before the reading: a change during it makes the next stamp differ.
    bool settled = true;
    std::string stamp = system_stamp(&settled);
    {
        std::lock_guard<std::mutex> hold(g_systemLock);
        if (g_system && g_system->reusable && g_system->stamp == stamp) {
            out = g_system;
            return 0;
        }
    }
    auto fresh = std::make_shared<SystemStores>();
    for (const SystemStore &s : kSearchStores) {
        StoreRef r;
        if (TBStatus st = open_system_store(s.where, s.name, r)) return st;
        fresh->search.push_back(r);
    }
    for (const SystemStore &s : kRootStores) {
        StoreRef r;
        if (TBStatus st = open_system_store(s.where, s.name, r)) return st;
        fresh->roots.push_back(r);
    }
    fresh->stamp = std::move(stamp);
    fresh->reusable = settled;
    std::lock_guard<std::mutex> hold(g_systemLock);
    g_system = fresh;
    out = std::move(fresh);
    return 0;
}

} // namespace

TBStatus open_system_store_list(const std::vector<StoreRef> &caller, StoreList &out) {
    std::shared_ptr<const SystemStores> system;
    if (TBStatus st = system_stores(system)) {
        VK_CALL(TR_SOURCE, LOC_OPEN_SYSTEM_STORES, st);
        return -1;
    }
    StoreList list;
    list.search = caller;
    list.search.insert(list.search.end(), system->search.begin(), system->search.end());
    list.roots = system->roots;
    out = std::move(list);
    return 0;
}

TBStatus find_issuer_in_store(const x509::Store &store, const x509::Cert &cert, x509::Cert &issuer) {
    issuer = x509::Cert();
    if (!cert) {
        VK_INVALID(TR_SOURCE, LOC_FIND_ISSUER_IN_STORE);
        return -1;
    }
    std::vector<uint8_t> want = authority_key_id(cert);
    for (const x509::StoreEntry &e : store.certs) {
        if (!want.empty() && e.cert.version() >= 2) {
            std::vector<uint8_t> have;
            if (!subject_key_id(e.cert, have) || have != want)
                continue;
        }
        if (x509::names_equal(e.cert.subject(), cert.issuer())) {
            issuer = e.cert;
            return 0;
        }
    }
    return 0;
}

TBStatus find_issuer(const x509::Cert &cert, const StoreList &list, x509::Cert &issuer, int32_t &root,
                     int32_t &trusted) {
    root = -1;
    trusted = -1;
    issuer = x509::Cert();
    if (!cert) {
        VK_INVALID(TR_SOURCE, LOC_FIND_ISSUER);
        return -1;
    }
    if (cert.self_issued()) {
        root = 0;
        // Trusted only as the very certificate a ROOT store holds, not by its name.
        if (in_root_stores(cert, list))
            trusted = 0;
        return 0;
    }
    x509::Cert found;
    for (const StoreRef &s : list.search) {
        if (!s)
            continue;
        if (TBStatus st = find_issuer_in_store(*s, cert, found)) {
            VK_CALL(TR_SOURCE, LOC_FIND_ISSUER, st);
            return -1;
        }
        if (found)
            break;
    }
    if (found && !found.self_issued()) {
        issuer = found;
        return 0;
    }
    x509::Cert from_root;
    for (const StoreRef &s : list.roots) {
        if (!s)
            continue;
        if (TBStatus st = find_issuer_in_store(*s, cert, from_root)) {
            VK_CALL(TR_SOURCE, LOC_FIND_ISSUER, st);
            return -1;
        }
        if (from_root)
            break;
    }
    if (from_root) {
        trusted = 0;
        found = from_root;
    }
    if (found && found.self_issued())
        root = 0;
    issuer = found;
    return 0;
}

TBStatus get_cert_chain(const x509::Cert &cert, const StoreList &list, std::vector<x509::Cert> &chain, int32_t &root,
                        int32_t &trusted) {
    chain.clear();
    root = -1;
    trusted = -1;
    if (!cert) {
        VK_INVALID(TR_SOURCE, LOC_GET_CHAIN);
        return -1;
    }
    std::vector<x509::Cert> built{cert};
    while (true) {
        x509::Cert issuer;
        int32_t step_root = -1, step_trusted = -1;
        if (TBStatus st = find_issuer(built.back(), list, issuer, step_root, step_trusted)) {
            VK_CALL(TR_SOURCE, LOC_GET_CHAIN, st);
            return -1;
        }
        if (trusted != 0)
            trusted = step_trusted;
        root = step_root;
        if (!issuer)
            break;
        // A certificate met before closes a loop (certificates issued by each other); the
        // chain ends without a root.
        bool seen = false;
        for (const x509::Cert &c : built)
            if (c.same_as(issuer))
                seen = true;
        if (seen || built.size() >= kMaxChain) {
            root = -1;
            break;
        }
        built.push_back(issuer);
        if (root == 0)
            break;
    }
    chain = std::move(built);
    return 0;
}

TBStatus get_cert_chain_using_system(const x509::Cert &cert, const std::vector<StoreRef> &caller,
                                     std::vector<x509::Cert> &chain, int32_t &root, int32_t &trusted) {
    StoreList list;
    if (TBStatus st = open_system_store_list(caller, list)) {
        VK_CALL(TR_SOURCE, LOC_GET_CHAIN_USING_SYSTEM, st);
        return -1;
    }
    if (TBStatus st = get_cert_chain(cert, list, chain, root, trusted)) {
        VK_CALL(TR_SOURCE, LOC_GET_CHAIN_USING_SYSTEM, st);
        return -1;
    }
    return 0;
}

} // namespace tb::winseal::trust
