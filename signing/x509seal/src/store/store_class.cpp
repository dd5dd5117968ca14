// The engine's store objects: certificates listed by kind, filtered and checked, and
// revocation lists installed into the user's "CA" folder.
#define WS_SOURCE u"src/winseal/store/store_class"

#include <new>
#include <utility>

#include "DSOMFilter.h"
#include "DefaultSecurityEngine.h"
#include "DefaultStore.h"
#include "DefaultStore_impl.h"
#include "Store.h"
#include "Store_impl.h"
#include "certs/checks.h"
#include "module/x509seal.h"

namespace tb::winseal {

// Registration hands out this variable's address as the class's dataToken; created and destroyed
// pass its value on to reach an object's record, so the class has to be registered before a store
// object is made.
int32_t g_storeToken = 0;

namespace {

constexpr int32_t kLoc(int32_t slot) { return slot_location(Store_BASE_ID, slot); }

modulekit::ClassGuard g_guard;

void release_all(std::vector<VQSObject> &list) {
    for (VQSObject o : list) VQSObject_ReleaseRef(o);
    list.clear();
}

// Picks the source by kind, drops repeats, lets the filter choose, verifies what is left and gives
// the survivors to the engine for a last decision. Kind 0 is "MY" limited to certificates with a
// key that are not self-issued, 1 all of "MY", 2 "CA" and 3 "ROOT". A stop by the filter or the
// engine returns 0 with *aborted at 1 and no certificates.
int32_t filtered(VQSObject o, uint32_t kind, VQSObject filter, uint32_t *aborted, VQSObject **certificates,
                 int32_t *count, int32_t loc) {
    StoreRecord *r = store_of(o);
    if (!r || !certificates || !count) {
        WS_INVALID(loc);
        return -1;
    }
    *certificates = nullptr;
    *count = 0;
    if (aborted) *aborted = 0;
    StoreListRef stores;
    std::shared_ptr<const std::vector<Cert>> explicitCerts;
    {
        // Copies of the shared pointers keep this listing on one set of stores, even when
        // refresh_stores puts in another meanwhile.
        ReadLock lock(o);
        stores = r->stores;
        explicitCerts = r->explicitCerts;
    }
    std::vector<Cert> source;
    switch (kind) {
    case 0:
    case 1:
        // Explicit certificates stand in for "MY" altogether; for kinds 2 and 3 such a store lists
        // nothing.
        source = explicitCerts ? *explicitCerts : (stores ? stores->my : std::vector<Cert>{});
        break;
    case 2:
        if (!explicitCerts && stores) source = stores->ca;
        break;
    case 3:
        if (!explicitCerts && stores) source = stores->root;
        break;
    default:
        // An unknown kind is an empty list, not an error.
        return 0;
    }
    Obj engine;
    if (int32_t st = Store_GetEngine(o, engine.out()); st != 0) {
        WS_CALL(loc, st);
        return st;
    }
    bool crlCheck = crl_check_on(engine.o);
    // The store's certificates are one pass of verifications: a list their issuer names is
    // asked for once, the lists of all of them at the same time, and waited for at most a
    // pass's time.
    Obj within;
    trust::ListPass own;
    trust::ListPass *pass = crlCheck ? verification_pass(engine.o, within) : nullptr;
    // Without revocation checks, or when the engine offers no pass, a pass that lasts for this
    // call is used, so the code below has one in either case.
    if (!pass) pass = &own;
    // The certificates with their keys are the user's own: trusted without an anchor, and
    // their chains' lists asked all the same.
    const bool usersOwn = kind == 0;
    // The bits a certificate may have set and still be listed. A word of kNotTrusted alone leaves
    // 0 after masking for kind 0 and the certificate is kept; for kind 1 the mask is 0 and it is
    // dropped.
    const uint32_t mask = usersOwn ? (kIssuerNotFound | kNotTrusted) : 0;
    // The certificates the filter lets through, then their verification.
    std::vector<std::pair<Cert, VQSObject>> accepted;
    // Each object in accepted holds a reference this function must give back, so the early returns
    // in the loop below call this first.
    auto release_accepted = [&] {
        for (auto &[c, cert] : accepted) VQSObject_ReleaseRef(cert);
        accepted.clear();
    };
    std::vector<std::string> seen;
    for (const Cert &c : source) {
        bool repeated = false;
        // Compared by encoding, because explicit certificates may come with repeats.
        for (const std::string &s : seen)
            if (s == c->der) repeated = true;
        if (repeated) continue;
        seen.push_back(c->der);
        if (kind == 0 && (!c->has_key() || self_issued(c->x509))) continue;
        VQSObject cert = nullptr;
        if (int32_t st = new_certificate(engine.o, o, c, stores, &cert); st != 0) {
            release_accepted();
            WS_CALL(loc, st);
            return st;
        }
        if (filter) {
            uint32_t stop = 0;
            // Starts as a refusal: only a filter that sets 0 accepts, so one that leaves the
            // verdict alone rejects the certificate.
            int32_t verdict = -1;
            int32_t st = DSOMFilter_Accept(filter, cert, &stop, &verdict);
            if (st != 0 || stop) {
                VQSObject_ReleaseRef(cert);
                release_accepted();
                if (st != 0) {
                    WS_CALL(loc, st);
                    return st;
                }
                if (aborted) *aborted = 1;
                return 0;
            }
            if (verdict != 0) {
                VQSObject_ReleaseRef(cert);
                continue;
            }
        }
        accepted.emplace_back(c, cert);
    }
    // Runs after the filter, so refused certificates cause no requests, and before the first
    // verification, so the requests overlap instead of being waited for one by one.
    if (crlCheck && stores)
        for (const auto &[c, cert] : accepted) trust::ask_ahead(c->handle, stores->trust, *pass, usersOwn);
    std::vector<VQSObject> kept;
    for (auto &[c, cert] : accepted) {
        // Without stores no issuer can be looked up, so both bits are set: kind 0 still keeps its
        // certificates through the mask, and the other kinds lose theirs.
        uint32_t word =
            stores ? verify_certificate(*stores, c, crlCheck, pass, usersOwn) : (kIssuerNotFound | kNotTrusted);
        if ((word & ~mask) != 0)
            VQSObject_ReleaseRef(cert);
        else
            kept.push_back(cert);
    }
    // Cleared without releasing: the loop has released each reference or moved it to kept, and
    // release_accepted would give them back twice.
    accepted.clear();
    uint32_t stop = 0;
    VQSObject *passed = nullptr;
    int32_t passedCount = 0;
    uint32_t unused = 0;
    int32_t st = DefaultSecurityEngine_PerformCertificateVerification(
        engine.o, kept.data(), static_cast<int32_t>(kept.size()), 4, 0, &stop, &passed, &passedCount, &unused);
    // The engine answers with a list of its own, so the references in kept are given back whatever
    // the outcome, before the status is looked at.
    release_all(kept);
    if (st != 0) {
        WS_CALL(loc, st);
        return st;
    }
    if (stop) {
        // A stopped verification may still have delivered a list, which the caller will not see
        // and so cannot release.
        if (passed) VQSObject_ReleaseRefList(passed, passedCount);
        if (aborted) *aborted = 1;
        return 0;
    }
    *certificates = passed;
    *count = passedCount;
    return 0;
}

int32_t get_filtered(VQSObject o, uint32_t kind, VQSObject filter, uint32_t *aborted, VQSObject **certificates,
                     int32_t *count) {
    return filtered(o, kind, filter, aborted, certificates, count, kLoc(Store_Slot_GetFilteredCertificates));
}

int32_t get_ex(VQSObject o, uint32_t kind, uint32_t *aborted, VQSObject **certificates, int32_t *count) {
    return filtered(o, kind, nullptr, aborted, certificates, count, kLoc(Store_Slot_GetCertificatesEx));
}

// Reads the system stores again for the store object, keeping the certificates it was
// made around: what it lists and checks from now on sees what was just installed. A
// store that cannot be read again keeps what it had.
void refresh_stores(VQSObject o) {
    StoreRecord *r = store_of(o);
    if (!r) return;
    std::vector<Cert> message;
    {
        // Neither lock is held while the folders are read. The read lock covers copying the
        // message certificates and the write lock covers the exchange, so listings are held up
        // only briefly.
        ReadLock lock(o);
        if (r->stores) message = r->stores->message;
    }
    StoreListRef fresh = open_system_stores(message);
    if (!fresh) return;
    WriteLock lock(o);
    r->stores = std::move(fresh);
}

// A length of 0 or less is refused first, since the cast to size_t would turn a negative one into
// a huge size.
int32_t install_crl_slot(VQSObject o, const uint8_t *bytes, int32_t length) {
    if (!store_of(o) || !bytes || length <= 0) {
        WS_INVALID(kLoc(Store_Slot_InstallCRL));
        return -1;
    }
    std::string why;
    if (install_crl(bytes, static_cast<size_t>(length), &why) != 0) {
        std::u16string extra = wide(why);
        WS_REPORT(kKindSystem, 0, kLoc(Store_Slot_InstallCRL), kMsgPlatform, extra.c_str());
        return -1;
    }
    // Its outcome does not change the result: the list is installed by now, even if the stores
    // cannot be read again.
    refresh_stores(o);
    return 0;
}

// Attaches an empty record; new_store fills in the stores and certificates afterwards.
TBStatus created(VQSObject o) {
    if (!attach<StoreRecord>(o, g_storeToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return 0;
}
TBStatus destroyed(VQSObject o) {
    detach<StoreRecord>(o, g_storeToken);
    return 0;
}

} // namespace

// The new object stays in made until all is set, so a failing step drops it and leaves *out null.
// Both pointers are moved into the record, and the caller receives the object's reference.
int32_t new_store(VQSObject engine, StoreListRef stores, std::shared_ptr<const std::vector<Cert>> explicitCerts,
                  VQSObject *out) {
    *out = nullptr;
    Obj made(VQSObject_AllocateObjectW(kStoreClass, kV100, -1, 0));
    StoreRecord *r = store_of(made.o);
    if (!r) {
        WS_CALL(kLocNewStore, 0);
        return -1;
    }
    if (int32_t st = DefaultStore_SetEngine(made.o, engine); st != 0) {
        WS_CALL(kLocNewStore, st);
        return st;
    }
    r->stores = std::move(stores);
    r->explicitCerts = std::move(explicitCerts);
    *out = made.release();
    return 0;
}

int32_t register_store_class() {
    // Static because the class's methods are reached through this table long after the function
    // has returned.
    static modulekit::Table<Store_SlotCount> table;
    table.version = kV101;
    table.set(Store_Slot_InstallCRL, &install_crl_slot);
    table.set(Store_Slot_GetFilteredCertificates, &get_filtered);
    table.set(Store_Slot_GetCertificatesEx, &get_ex);
    modulekit::ClassDefinition def{};
    def.name = kStoreClass;
    def.version = kV100;
    def.base = u"com.vexo.security.DefaultStore";
    def.baseVersion = kV100;
    def.location = kLocRegisterStore;
    def.source = WS_SOURCE;
    // Levels count from 0, so the number of levels is the highest index plus one.
    def.levelCount = DefaultStore_LEVEL + 1;
    def.levels[Store_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    // An object's own data is a single pointer, which leads to the StoreRecord that created
    // attaches.
    def.dataSize = sizeof(void *);
    def.dataToken = &g_storeToken;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::winseal
