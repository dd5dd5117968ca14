// The engine's distinguished names: the parts of a certificate's subject or issuer name.
#define WS_SOURCE u"src/winseal/certs/name"

#include <openssl/objects.h>

#include "DistinguishedName.h"
#include "DistinguishedName_impl.h"
#include "certs/texts.h"
#include "module/x509seal.h"

namespace tb::winseal {

// Serves a certificate's subject or issuer name as an object that can be read but not changed.
// new_name copies an X509_NAME into the record of a newly allocated object, and get later walks
// that copy under a read lock to build the text asked for. g_nameToken links the two: registration
// passes its address, and created and destroyed use it to attach and detach the record. The class
// has to be registered before new_name can allocate from it.
int32_t g_nameToken = 0;

namespace {

constexpr int32_t kLocGet = slot_location(DistinguishedName_BASE_ID, DistinguishedName_Slot_Get);
constexpr int32_t kLocSet = slot_location(DistinguishedName_BASE_ID, DistinguishedName_Slot_Set);

modulekit::ClassGuard g_guard;

// The attribute object identifiers of the name parts 2 to 9.
const char *const kPartOids[] = {"2.5.4.3", "1.2.840.113549.1.9.1", "2.5.4.12", "2.5.4.10",
                                 "2.5.4.11", "2.5.4.6",             "2.5.4.7",  "2.5.4.8"};

// Short names of the attributes for the "name=value" form.
std::string attribute_name(const ASN1_OBJECT *oid) {
    struct Short {
        const char *oid, *name;
    };
    static const Short names[] = {{"2.5.4.3", "CN"},  {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.12", "T"},
                                  {"2.5.4.10", "O"},  {"2.5.4.11", "OU"},            {"2.5.4.6", "C"},
                                  {"2.5.4.7", "L"},   {"2.5.4.8", "S"},              {"2.5.4.9", "STREET"},
                                  {"0.9.2342.19200300.100.1.25", "DC"}};
    std::string text = oid_text(oid);
    for (const Short &s : names)
        if (text == s.oid) return s.name;
    return text;
}

std::string value_text(const ASN1_STRING *value) {
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    // A value that does not convert comes back empty, yet get still counts its part as found, so
    // type 0 shows "CN=" for it.
    if (n < 0) return {};
    std::string out(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

// Type 0 joins the parts as "CN=x, O=y", type 1 joins the bare values, and types 2 to 9 pick one
// attribute by index. An absent part gives 0 with a null text, so callers must test the text as
// well as the status.
int32_t get(VQSObject o, uint32_t type, int32_t index, TBWChar **text) {
    NameRecord *r = name_of(o);
    if (!r || !text) {
        WS_INVALID(kLocGet);
        return -1;
    }
    *text = nullptr;
    // The upper limit also keeps type - 2 within the eight entries of kPartOids.
    if (type > 9 || index < 0) return 0;
    if (type <= 1 && index != 0) return 0;
    std::string out;
    bool any = false;
    {
        ReadLock lock(o);
        int skip = index;
        for (int i = 0; i < X509_NAME_entry_count(r->name); ++i) {
            X509_NAME_ENTRY *e = X509_NAME_get_entry(r->name, i);
            const ASN1_OBJECT *oid = X509_NAME_ENTRY_get_object(e);
            if (type >= 2 && oid_text(oid) != kPartOids[type - 2]) continue;
            // skip counts matching attributes only. With type 5 and index 1, the first O entry
            // lowers it from 1 to 0 and is passed over, and the second is taken.
            if (type >= 2 && skip-- > 0) continue;
            if (any) out += ", ";
            if (type == 0) out += attribute_name(oid) + "=";
            out += value_text(X509_NAME_ENTRY_get_data(e));
            any = true;
            if (type >= 2) break;
        }
    }
    if (!any) return 0;
    if (!wide_out(wide(out), text)) {
        WS_NO_MEMORY(kLocGet);
        return -1;
    }
    return 0;
}

// Refuses every change: a valid object gets message 144 and -1, whatever the other arguments are.
int32_t set(VQSObject o, uint32_t, int32_t, const TBWChar *) {
    if (!o) {
        WS_INVALID(kLocSet);
        return -1;
    }
    WS_REPORT(kKindNew, 0, kLocSet, 144, nullptr);
    return -1;
}

TBStatus created(VQSObject o) {
    if (!attach<NameRecord>(o, g_nameToken)) {
        WS_NO_MEMORY(kLocCreated);
        return -1;
    }
    return 0;
}
TBStatus destroyed(VQSObject o) {
    detach<NameRecord>(o, g_nameToken);
    return 0;
}

} // namespace

int32_t new_name(const X509_NAME *name, VQSObject *out) {
    *out = nullptr;
    X509_NAME *copy = name ? X509_NAME_dup(name) : nullptr;
    // A null name and a failed copy both end here, reported as lack of memory.
    if (!copy) {
        WS_NO_MEMORY(kLocNewName);
        return -1;
    }
    Obj made(VQSObject_AllocateObjectW(kNameClass, kV101, -1, 0));
    NameRecord *r = name_of(made.o);
    if (!r) {
        // The record has not taken the copy yet, so it must be freed by hand on this path.
        X509_NAME_free(copy);
        WS_CALL(kLocNewName, 0);
        return -1;
    }
    r->name = copy;
    *out = made.release();
    return 0;
}

int32_t register_name_class() {
    static modulekit::Table<DistinguishedName_SlotCount> table;
    table.version = kV101;
    table.set(DistinguishedName_Slot_Get, &get);
    table.set(DistinguishedName_Slot_Set, &set);
    modulekit::ClassDefinition def{};
    def.name = kNameClass;
    def.version = kV101;
    def.base = u"com.vexo.security.DistinguishedName";
    def.baseVersion = kV101;
    def.location = kLocRegisterName;
    def.source = WS_SOURCE;
    def.levelCount = DistinguishedName_LEVEL + 1;
    def.levels[DistinguishedName_LEVEL] = {table.epv(), nullptr};
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    def.dataSize = sizeof(void *);
    def.dataToken = &g_nameToken;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::winseal
