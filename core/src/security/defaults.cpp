// The base classes of every engine's certificates, signatures and stores:
// "com.vexo.security.DefaultCertificate", "DefaultSignature" and "DefaultStore". An engine
// fills their fields through the setters of their own level and supplies what only it can
// do (signing, verifying, listing certificates); the getters, the default signing and
// verification sequences, the data-path answers and the lookup of a certificate by signer
// name come from here. The sequences work through the C interface, so a derived class's
// methods take part.
//
// Fail-closed rules: a new certificate or signature reads as not verified (0x10000); a
// verification that does not end with a status word of 0 never gives the result 0.
#define TB_SOURCE "src/security/defaults"

#include "security/defaults.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Certificate_impl.h"
#include "DSOMFilter.h"
#include "DefaultCertificate_impl.h"
#include "DefaultSignature_impl.h"
#include "DefaultStore_impl.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "Signature_impl.h"
#include "Store_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/thread_record.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "security/paths.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace tb::core::security {
namespace {

// Each object carries a heap record in the level word of its default class, attached by the
// creation listener, taken out by the deletion listener and found in between through record_of.
// The accessors of that record run under the object's own read or write lock. The signing and
// verification sequences hold no lock across their steps: start, next and end are called through
// the interface, in that order and with one context. Two results travel separately: the return
// value says whether a call worked, the status word whether its answer can be used.
constexpr uint32_t kNotVerified = 0x10000u;

// Replaces a counted reference kept in a record (the new one held, the old one released
// after the lock is gone).
struct Swap {
    // A setter declares its Swap before its ObjectLock: locals end in reverse order, so the lock
    // goes first and the old object is released second. Releasing a last reference can end that
    // object and run its listeners, which would otherwise happen under this object's write lock.
    VQSObject old = nullptr;
    ~Swap() { drop(old); }
};
// The new value is held before the old one is given up, so setting the object that is already
// there keeps it alive: a count of 1 goes to 2 and, when s ends, back to 1. A null value empties
// the field.
void replace(VQSObject &field, VQSObject value, Swap &s) {
    hold(value);
    s.old = field;
    field = value;
}

// Hands out a kept object with a reference for the caller.
int32_t hand_out(VQSObject o, VQSObject *out, VQSObject field) {
    (void)o;
    // The count is added while the caller still has the read lock. After the lock is gone a setter
    // could replace the field and release the object before the receiver had a reference of its
    // own.
    hold(field);
    *out = field;
    return 0;
}

bool copy_text(const std::optional<std::u16string> &text, TBWChar **out, int32_t location) {
    *out = nullptr;
    // A text that is not set is a success with null in out, so false means that the copy failed
    // and was already reported.
    return !text || copy_out(*text, out, location);
}

// Keeps null and empty apart: null leaves the field unset, while an empty text is stored as a text
// of length 0.
void set_text(std::optional<std::u16string> &field, const TBWChar *text) {
    if (text)
        field = std::u16string(text);
    else
        field.reset();
}

// ==== certificate ====

struct CertificateRecord {
    // The object fields of this record are counted references that cert_destroyed gives back; a
    // new one has to be added to the list there too.
    VQSObject engine = nullptr;
    VQSObject store = nullptr;
    // Indexed by the kind a caller passes. The getter and the setter take their range from the
    // size of this array, so kinds 0 to 6 exist and a wider array widens both.
    std::optional<std::u16string> info[7];
    uint32_t status = kNotVerified;
    VQSObject issuerName = nullptr;
    VQSObject subjectName = nullptr;
    VQSObject issuer = nullptr;
};

// The level word is untyped, so attaching, looking up and detaching must all use this index for
// the cast to CertificateRecord to hold.
constexpr int32_t kCertLevel = DefaultCertificate_LEVEL;
CertificateRecord *cert_of(VQSObject o) {
    return static_cast<CertificateRecord *>(record_of(o, kDefaultCertificateClass, kCertLevel));
}

TBStatus cert_created(VQSObject o) {
    return attach_record<CertificateRecord>(o, kCertLevel, 13424);
}

// The word is cleared before the references are released, so code run by a release finds no record
// on this certificate. A null record, left when the allocation at creation failed, passes through
// unharmed.
TBStatus cert_destroyed(VQSObject o) {
    auto *r = detach_record<CertificateRecord>(o, kCertLevel);
    if (r)
        for (VQSObject k : {r->engine, r->store, r->issuerName, r->subjectName, r->issuer}) drop(k);
    delete r;
    return 0;
}

// Getter of a kept object at `location`.
template <VQSObject CertificateRecord::*Field, int32_t Location> int32_t cert_get_object(VQSObject o, VQSObject *out) {
    // Cleared before the checks, as in the other getters here, so a caller that overlooks a
    // failure reads null and not an old pointer.
    if (out) *out = nullptr;
    CertificateRecord *r = cert_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(Location);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, Location);
    // ObjectLock has already reported a failed wait, so its status is passed on without a second
    // record.
    if (lock.status() != 0) return lock.status();
    return hand_out(o, out, r->*Field);
}

int32_t cert_get_info(VQSObject o, uint32_t kind, TBWChar **out) {
    if (out) *out = nullptr;
    CertificateRecord *r = cert_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(13428);
        return -1;
    }
    // A kind without a field, such as 7, is no error: the caller gets null and 0.
    if (kind >= std::size(r->info)) return 0;
    ObjectLock lock(o, ObjectLock::Read, 13428);
    if (lock.status() != 0) return lock.status();
    return copy_text(r->info[kind], out, 13428) ? 0 : -1;
}

// The code word belongs to the query and is 0 here; status is the stored state, 0x10000 until
// SetStatus changes it.
int32_t cert_get_status(VQSObject o, uint32_t *code, uint32_t *status) {
    if (code) *code = 0;
    CertificateRecord *r = cert_of(o);
    if (!r || !status) {
        TB_CORE_INVALID(13430);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 13430);
    if (lock.status() != 0) return lock.status();
    *status = r->status;
    return 0;
}

int32_t cert_get_name(VQSObject o, uint32_t which, uint32_t *code, VQSObject *out) {
    if (code) *code = 0;
    if (out) *out = nullptr;
    CertificateRecord *r = cert_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(13433);
        return -1;
    }
    // 0 picks the subject and 1 the issuer. Any higher number is answered with null and success.
    if (which > 1) return 0;
    ObjectLock lock(o, ObjectLock::Read, 13433);
    if (lock.status() != 0) return lock.status();
    return hand_out(o, out, which == 0 ? r->subjectName : r->issuerName);
}

// Asks through the interface and not the record, so a derived class that replaces only
// GetDistinguishedName changes this answer as well. For that reason the object is checked for null
// but not for a CertificateRecord.
int32_t cert_get_subject(VQSObject o, uint32_t *code, VQSObject *out) {
    if (out) *out = nullptr;
    if (!o || !out) {
        TB_CORE_INVALID(13431);
        return -1;
    }
    if (int32_t st = Certificate_GetDistinguishedName(o, 0, code, out); st != 0) return call_failed(13431, st);
    return 0;
}

int32_t cert_get_issuer_name(VQSObject o, uint32_t *code, VQSObject *out) {
    if (out) *out = nullptr;
    if (!o || !out) {
        TB_CORE_INVALID(13432);
        return -1;
    }
    if (int32_t st = Certificate_GetDistinguishedName(o, 1, code, out); st != 0) return call_failed(13432, st);
    return 0;
}

// The status word is 0: the answer (the issuer or none) is complete.
int32_t cert_get_issuer(VQSObject o, uint32_t *code, VQSObject *out) {
    if (code) *code = 0;
    if (out) *out = nullptr;
    CertificateRecord *r = cert_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(13434);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 13434);
    if (lock.status() != 0) return lock.status();
    return hand_out(o, out, r->issuer);
}

// ---- signing ----

// The accumulation record of a default signing context, in the context's raw value.
struct SignState {
    // Owned by the state. It stays null until the first piece that is not empty, and count tells
    // how many bytes are valid.
    uint8_t *bytes = nullptr;
    int32_t count = 0;
};

// Ties the life of the state to its context: an abandoned signing is cleaned up when the last
// reference to the context goes, and no end call has to free anything. The raw value is zeroed so
// that the context never points at a deleted state.
TBStatus sign_state_deleted(VQSObject context) {
    intptr_t raw = 0;
    if (VQUDGetRaw(context, &raw) == 0 && raw != 0) {
        auto *s = reinterpret_cast<SignState *>(raw);
        zt_free(s->bytes);
        delete s;
        VQUDSetRaw(context, 0);
    }
    return 0;
}

// Null stands for no context, an unreadable value or a raw value of 0. Any other raw value is
// taken to be a SignState, so a class that replaces SignMessageStart with a context of its own
// must replace the Next and End steps too.
SignState *state_of(VQSObject context) {
    intptr_t raw = 0;
    if (!context || VQUDGetRaw(context, &raw) != 0) return nullptr;
    return reinterpret_cast<SignState *>(raw);
}

// Objects whose default SignMessage runs on this thread. A class that supplies neither
// SignMessage nor the three pieces would otherwise recurse without end (the default
// SignMessage runs the pieces, whose default end runs SignMessage).
// A ThreadRecord, so that a signing in the thread's last destructors is guarded as any
// other; with no record (no memory) the signing is not entered.
struct Signing {
    // A stack in order of entry. The guards are locals of nested calls, so the last entry belongs
    // to the innermost guard that was entered.
    std::vector<VQSObject> objects;
};

class SigningGuard {
  public:
    explicit SigningGuard(VQSObject o) {
        signing_ = ::tb::platform::ThreadRecord<Signing>::get();
        if (!signing_) return;
        // The comparison is by object, so one certificate may sign through another on the same
        // thread: while A is listed, B can still enter, but a second entry of A is refused.
        for (VQSObject a : signing_->objects)
            if (a == o) return;
        try {
            signing_->objects.push_back(o);
        } catch (const std::bad_alloc &) {
            return;
        }
        entered_ = true;
    }
    // A refused guard added nothing and must not pop, because the last entry then belongs to an
    // outer signing.
    ~SigningGuard() {
        if (entered_) signing_->objects.pop_back();
    }
    bool entered() const { return entered_; }

  private:
    Signing *signing_ = nullptr;
    bool entered_ = false;
};

// A status word that stops signing: handed to the caller's word when there is one; with
// no word to carry it, the call fails (no signature must never read as success).
int32_t stopped(uint32_t word, uint32_t *code, int32_t location) {
    // With a word of 7 and a code pointer the caller reads 7 and the call returns 0; without the
    // pointer, 7 goes into the error record and the call returns -1. The signature has been left
    // null in both cases.
    if (code) {
        *code = word;
        return 0;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, static_cast<int32_t>(word), location, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// Start makes a context, Next takes the whole message at once and End gives the signature. A class
// that supplies these pieces gets SignMessage from here; a class that supplies SignMessage gets
// the pieces, whose default End hands the gathered bytes to it. With neither, the path is
// SignMessage, Start, Next, End and SignMessage again on the same object, where the guard ends it
// with -1.
int32_t cert_sign_message(VQSObject o, const uint8_t *message, int32_t length, VQSObject parameters, uint32_t *code,
                          uint8_t **signature, int32_t *signatureLength) {
    constexpr int32_t loc = 13436;
    if (code) *code = 0;
    if (signature) *signature = nullptr;
    if (signatureLength) *signatureLength = 0;
    // A null message is accepted only with length 0, which signs an empty message.
    if (!o || !signature || !signatureLength || length < 0 || (length > 0 && !message)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // Has to live until the return, since a second entry comes from inside
    // Certificate_SignMessageEnd.
    SigningGuard guard(o);
    if (!guard.entered()) {
        report_unimplemented(loc);
        return -1;
    }
    uint32_t word = 0;
    Ref context;
    VQSObject got = nullptr;
    int32_t st = Certificate_SignMessageStart(o, parameters, &word, &got);
    // Taken into the Ref before the status is looked at, so a context handed out by a failing
    // Start is released as well. The other sequences follow the same order.
    context.reset(got);
    if (st != 0) return call_failed(loc, st);
    if (word != 0) return stopped(word, code, loc);
    if ((st = Certificate_SignMessageNext(o, context.get(), message, length)) != 0) return call_failed(loc, st);
    uint8_t *bytes = nullptr;
    int32_t count = 0;
    if ((st = Certificate_SignMessageEnd(o, context.get(), &word, &bytes, &count)) != 0) {
        // Bytes that came with a failure or a status word are freed and never reach the caller.
        zt_free(bytes);
        return call_failed(loc, st);
    }
    if (word != 0) {
        zt_free(bytes);
        return stopped(word, code, loc);
    }
    if (!bytes) return call_failed(loc, -1); // no word and no signature: nothing was signed
    *signature = bytes;
    *signatureLength = count;
    return 0;
}

int32_t cert_sign_start(VQSObject o, VQSObject, uint32_t *code, VQSObject *context) {
    constexpr int32_t loc = 13437;
    if (code) *code = 0;
    if (context) *context = nullptr;
    if (!o || !context) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    auto *s = new (std::nothrow) SignState;
    if (!s) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    VQSObject ud = new_typed_value();
    if (!ud) {
        delete s;
        return call_failed(loc, -1);
    }
    // Once both steps have worked, the context owns s through its delete listener. Until then this
    // function owns it, which is why the failure path deletes it by hand.
    int32_t st = VQUDSetRaw(ud, reinterpret_cast<intptr_t>(s));
    if (st == 0) st = VQSObject_RegisterDeleteListener(ud, &sign_state_deleted, 0, 0);
    if (st != 0) {
        // Cleared before the delete, so that the release of ud cannot lead anything to the state
        // that is gone.
        VQUDSetRaw(ud, 0);
        delete s;
        drop(ud);
        return call_failed(loc, st);
    }
    *context = ud;
    return 0;
}

int32_t cert_sign_next(VQSObject o, VQSObject context, const uint8_t *bytes, int32_t length) {
    constexpr int32_t loc = 13438;
    SignState *s = state_of(context);
    if (!o || !s || length < 0 || (length > 0 && !bytes)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // An empty piece changes nothing. If no other piece ever comes, End passes null bytes and a
    // count of 0.
    if (length == 0) return 0;
    // Written as a subtraction because count + length could overflow. With a count of 2147483000
    // and a length of 700 the limit is 2147482947, so the piece is refused and the count stays as
    // it was.
    if (s->count > INT32_MAX - length) { // the count is 32 bits
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    auto *grown = static_cast<uint8_t *>(
        zt_realloc(s->bytes, static_cast<ptrdiff_t>(s->count) + length, static_cast<ptrdiff_t>(s->count)));
    if (!grown) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    std::memcpy(grown + s->count, bytes, static_cast<size_t>(length));
    // The pointer and the count change only after the larger block is there, so after a successful
    // call they always describe the same buffer.
    s->bytes = grown;
    s->count += length;
    return 0;
}

int32_t cert_sign_end(VQSObject o, VQSObject context, uint32_t *code, uint8_t **signature, int32_t *signatureLength) {
    constexpr int32_t loc = 13439;
    if (code) *code = 0;
    if (signature) *signature = nullptr;
    if (signatureLength) *signatureLength = 0;
    SignState *s = state_of(context);
    if (!o || !s || !signature || !signatureLength) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // The gathered bytes stay with the context and are freed by its listener, whatever this call
    // returns. The code pointer is passed through, so a status word set by a derived SignMessage
    // reaches the caller of End.
    if (int32_t st = Certificate_SignMessage(o, s->bytes, s->count, nullptr, code, signature, signatureLength); st != 0)
        return call_failed(loc, st);
    return 0;
}

// Goes from the certificate to its engine, from there to the factory, and answers with the
// factory's name. A missing engine or factory is no error: the name stays null and the result is
// 0.
int32_t cert_get_signing_name(VQSObject o, TBWChar **name) {
    constexpr int32_t loc = 13945;
    if (name) *name = nullptr;
    if (!o || !name) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    Ref engine, factory;
    VQSObject got = nullptr;
    int32_t st = Certificate_GetEngine(o, &got);
    engine.reset(got);
    if (st != 0) return call_failed(loc, st);
    if (!engine) return 0;
    got = nullptr;
    st = SecurityEngine_GetSecurityEngineFactory(engine.get(), &got);
    factory.reset(got);
    if (st != 0) return call_failed(loc, st);
    if (!factory) return 0;
    if ((st = SecurityEngineFactory_GetNameW(factory.get(), name)) != 0) return call_failed(loc, st);
    return 0;
}

// Certificates and signatures share one evaluator; the PathObject value tells it which kind of
// object o is.
int32_t cert_get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **answer) {
    return evaluate_data_path(o, PathObject::Certificate, path, valueOnly, flag, answer, 475);
}

// The default checks nothing, so the call succeeds with 0x10000 and a class that supplies no
// Verify never reports a verified certificate. The status kept in the record is neither read nor
// changed.
int32_t cert_verify(VQSObject o, uint32_t *code, uint32_t *status) {
    if (code) *code = 0;
    if (!o || !status) {
        TB_CORE_INVALID(13440);
        return -1;
    }
    *status = kNotVerified;
    return 0;
}

// A null list with code 0 is the whole answer of this level; a class that has a list to offer
// replaces the method.
int32_t cert_get_crl(VQSObject o, uint32_t *code, VQSObject *crl) {
    if (code) *code = 0;
    if (crl) *crl = nullptr;
    if (!o || !crl) {
        TB_CORE_INVALID(3527);
        return -1;
    }
    return 0;
}

// Own level of the certificate.
template <VQSObject CertificateRecord::*Field, int32_t Location> int32_t cert_set_object(VQSObject o, VQSObject v) {
    CertificateRecord *r = cert_of(o);
    if (!r) {
        TB_CORE_INVALID(Location);
        return -1;
    }
    Swap s;
    ObjectLock lock(o, ObjectLock::Write, Location);
    if (lock.status() != 0) return lock.status();
    // The record takes a reference of its own, so the caller's reference stays the caller's to
    // release. Null clears the field.
    replace(r->*Field, v, s);
    return 0;
}

// The text is copied before the lock is taken and only swapped under it, so the allocation, which
// can throw, happens with no lock held. The swap leaves the old text in copy, which was declared
// before the lock and is therefore freed after it.
int32_t cert_set_info(VQSObject o, uint32_t kind, const TBWChar *text) try {
    CertificateRecord *r = cert_of(o);
    if (!r) {
        TB_CORE_INVALID(111416);
        return -1;
    }
    // Matches cert_get_info: a kind outside the array is ignored and 0 returned.
    if (kind >= std::size(r->info)) return 0;
    std::optional<std::u16string> copy;
    set_text(copy, text);
    ObjectLock lock(o, ObjectLock::Write, 111416);
    if (lock.status() != 0) return lock.status();
    r->info[kind].swap(copy);
    return 0;
}
// The handler of the function try block: copying into a std::u16string can throw, and no exception
// may leave through the method table.
TB_CORE_C_BOUNDARY(111416, -1)

int32_t cert_set_status(VQSObject o, uint32_t status) {
    CertificateRecord *r = cert_of(o);
    if (!r) {
        TB_CORE_INVALID(111419);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Write, 111419);
    if (lock.status() != 0) return lock.status();
    // Stored as given, without a range check, so it is the engine that decides when 0x10000 gives
    // way to another status.
    r->status = status;
    return 0;
}

int32_t cert_set_name(VQSObject o, uint32_t which, VQSObject name) {
    CertificateRecord *r = cert_of(o);
    if (!r) {
        TB_CORE_INVALID(111422);
        return -1;
    }
    // Uses the numbering of cert_get_name, 0 for the subject and 1 for the issuer; a higher number
    // changes nothing and returns 0.
    if (which > 1) return 0;
    Swap s;
    ObjectLock lock(o, ObjectLock::Write, 111422);
    if (lock.status() != 0) return lock.status();
    replace(which == 0 ? r->subjectName : r->issuerName, name, s);
    return 0;
}

// ==== signature ====

struct SignatureRecord {
    VQSObject engine = nullptr;
    std::optional<std::u16string> info[2];
    // Null means that no blob is set, while an empty blob is a block with blobLength 0. The record
    // owns the block; sig_set_blob and sig_destroyed free it.
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    uint32_t status = kNotVerified;
    VQSObject signingCert = nullptr;
    VQSObject approver = nullptr;
};

constexpr int32_t kSigLevel = DefaultSignature_LEVEL;
SignatureRecord *sig_of(VQSObject o) {
    return static_cast<SignatureRecord *>(record_of(o, kDefaultSignatureClass, kSigLevel));
}

TBStatus sig_created(VQSObject o) {
    return attach_record<SignatureRecord>(o, kSigLevel, 13443);
}

TBStatus sig_destroyed(VQSObject o) {
    auto *r = detach_record<SignatureRecord>(o, kSigLevel);
    if (r) {
        // Lists the object fields of SignatureRecord; one left out would keep its object alive for
        // good.
        for (VQSObject k : {r->engine, r->signingCert, r->approver}) drop(k);
        zt_free(r->blob);
    }
    delete r;
    return 0;
}

// One body for the getters of kept objects. The location is a template argument, so a failure in
// GetEngine is recorded at 13445 and one in GetSigningCert at 13449.
template <VQSObject SignatureRecord::*Field, int32_t Location> int32_t sig_get_object(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    SignatureRecord *r = sig_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(Location);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, Location);
    if (lock.status() != 0) return lock.status();
    return hand_out(o, out, r->*Field);
}

// Serves both levels: the approver is set through the Signature table, the engine and the signing
// certificate through the DefaultSignature table.
template <VQSObject SignatureRecord::*Field, int32_t Location> int32_t sig_set_object(VQSObject o, VQSObject v) {
    SignatureRecord *r = sig_of(o);
    if (!r) {
        TB_CORE_INVALID(Location);
        return -1;
    }
    Swap s;
    ObjectLock lock(o, ObjectLock::Write, Location);
    if (lock.status() != 0) return lock.status();
    replace(r->*Field, v, s);
    return 0;
}

int32_t sig_get_info(VQSObject o, uint32_t kind, TBWChar **out) {
    if (out) *out = nullptr;
    SignatureRecord *r = sig_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(13447);
        return -1;
    }
    // Stricter than the certificate's info: a kind of 2 or more is recorded as an error and gives
    // -1, not null with success.
    if (kind > 1) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 13447, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 13447);
    if (lock.status() != 0) return lock.status();
    return copy_text(r->info[kind], out, 13447) ? 0 : -1;
}

int32_t sig_get_blob(VQSObject o, uint8_t **bytes, int32_t *length) {
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    SignatureRecord *r = sig_of(o);
    if (!r || !bytes || !length) {
        TB_CORE_INVALID(13448);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 13448);
    if (lock.status() != 0) return lock.status();
    // No blob is a valid answer: null, length 0 and success.
    if (!r->blob) return 0;
    // At least one byte is asked for, so an empty blob comes back as a pointer that is not null
    // with length 0 and stays distinct from no blob.
    auto *copy = static_cast<uint8_t *>(zt_malloc(r->blobLength > 0 ? r->blobLength : 1));
    if (!copy) {
        TB_CORE_NO_MEMORY(13448);
        return -1;
    }
    if (r->blobLength > 0) std::memcpy(copy, r->blob, static_cast<size_t>(r->blobLength));
    *bytes = copy;
    *length = r->blobLength;
    return 0;
}

// Marks a default signature as not verified while a verification runs, so that an
// unfinished or failing check never leaves an earlier "valid" behind.
void mark_unverified(VQSObject o) {
    // Null for a signature that is not built on DefaultSignature; it has no status here to reset.
    SignatureRecord *r = sig_of(o);
    if (!r) return;
    // Held only for this one write. If verify kept the lock during its steps, a step that calls
    // SetStatus would ask for the write lock while it is already taken.
    ObjectLock lock(o, ObjectLock::Write, 13450);
    if (lock.status() == 0) r->status = kNotVerified;
}

// The default verification: the result is 0 only when VerifyStart and VerifyEnd both end
// with the status word 0; every other way out leaves 0x10000.
int32_t verify(VQSObject o, const uint8_t *data, int32_t length, bool withData, VQSObject verificationData,
               uint32_t *code, uint32_t *result, int32_t location) {
    if (code) *code = 0;
    if (result) *result = kNotVerified;
    if (!o || !result || length < 0 || (length > 0 && !data)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    // Placed after the argument check, so a refused call leaves the stored status alone, and
    // before the first step, so that a failure in any step finds the status already reset.
    mark_unverified(o);
    uint32_t word = 0;
    Ref context;
    VQSObject got = nullptr;
    int32_t st = withData ? Signature_VerifyStartWithData(o, verificationData, &word, &got)
                          : Signature_VerifyStart(o, &word, &got);
    context.reset(got);
    if (st != 0) return call_failed(location, st);
    // A word from the start step ends the verification in an orderly way: the caller gets the word
    // and a return of 0, and the result stays 0x10000. The context is released by its Ref.
    if (word != 0) {
        if (code) *code = word;
        return 0;
    }
    if ((st = Signature_VerifyNext(o, context.get(), data, length)) != 0) return call_failed(location, st);
    // Starts as not verified in case VerifyEnd succeeds without writing a verdict.
    uint32_t verdict = kNotVerified;
    if ((st = Signature_VerifyEnd(o, context.get(), &word, &verdict)) != 0) return call_failed(location, st);
    // The verdict counts only with a word of 0: word 0 and verdict 0 give 0, word 5 and verdict 0
    // give 0x10000, and word 0 with verdict 3 gives 3. It goes to the caller; nothing here writes
    // it into the record.
    if (code) *code = word;
    *result = word != 0 ? kNotVerified : verdict;
    return 0;
}

int32_t sig_verify(VQSObject o, const uint8_t *data, int32_t length, uint32_t *code, uint32_t *result) {
    return verify(o, data, length, false, nullptr, code, result, 13450);
}

int32_t sig_verify_with_data(VQSObject o, const uint8_t *data, int32_t length, VQSObject verificationData,
                             uint32_t *code, uint32_t *result) {
    return verify(o, data, length, true, verificationData, code, result, 1260);
}

// Forwards to VerifyStartWithData with null data, so a class that supplies only that start step
// serves both Verify and VerifyWithData.
int32_t sig_verify_start(VQSObject o, uint32_t *code, VQSObject *context) {
    // Set to all bits and not to 0, so the word reads as a stop until the callee has written its
    // own.
    if (code) *code = 0xFFFFFFFFu;
    if (context) *context = nullptr;
    if (!o || !context) {
        TB_CORE_INVALID(13451);
        return -1;
    }
    if (int32_t st = Signature_VerifyStartWithData(o, nullptr, code, context); st != 0) return call_failed(13451, st);
    return 0;
}

// The shared answer for a signature without a picture: the outputs are cleared and the call
// succeeds. The mime and code pointers are optional, the image and its length are not.
int32_t no_image(VQSObject o, TBWChar **mime, uint32_t *code, uint8_t **image, int32_t *length, int32_t location) {
    if (mime) *mime = nullptr;
    if (code) *code = 0;
    if (image) *image = nullptr;
    if (length) *length = 0;
    if (!o || !image || !length) {
        TB_CORE_INVALID(location);
        return -1;
    }
    return 0;
}

int32_t sig_get_image(VQSObject o, uint32_t, uint32_t, TBWChar **mime, uint32_t *code, uint8_t **image,
                      int32_t *length) {
    return no_image(o, mime, code, image, length, 13454);
}

int32_t sig_get_image_by_type(VQSObject o, uint32_t type, uint32_t width, uint32_t height, TBWChar **mime,
                              uint32_t *code, uint8_t **image, int32_t *length) {
    // no_image does the argument check and clears the outputs. Type 8 ends here with success and
    // no image; any other type is answered by GetImage, which a derived class may have replaced.
    if (int32_t st = no_image(o, mime, code, image, length, 104752); st != 0 || type == 8) return st;
    if (int32_t st = Signature_GetImageW(o, width, height, mime, code, image, length); st != 0)
        return call_failed(104752, st);
    return 0;
}

int32_t sig_get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **answer) {
    return evaluate_data_path(o, PathObject::Signature, path, valueOnly, flag, answer, 474);
}

int32_t sig_get_status(VQSObject o, uint32_t *status) {
    SignatureRecord *r = sig_of(o);
    if (!r || !status) {
        TB_CORE_INVALID(104743);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 104743);
    if (lock.status() != 0) return lock.status();
    *status = r->status;
    return 0;
}

int32_t sig_set_info(VQSObject o, uint32_t kind, const TBWChar *text) try {
    SignatureRecord *r = sig_of(o);
    if (!r) {
        TB_CORE_INVALID(105363);
        return -1;
    }
    // The same limit as in sig_get_info, checked before the text is copied.
    if (kind > 1) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 105363, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    std::optional<std::u16string> copy;
    set_text(copy, text);
    ObjectLock lock(o, ObjectLock::Write, 105363);
    if (lock.status() != 0) return lock.status();
    r->info[kind].swap(copy);
    return 0;
}
TB_CORE_C_BOUNDARY(105363, -1)

int32_t sig_set_blob(VQSObject o, const uint8_t *bytes, int32_t length) {
    SignatureRecord *r = sig_of(o);
    // A negative length matters only when there are bytes. With null bytes the length is ignored
    // and the call removes the blob.
    if (!r || (bytes && length < 0)) {
        TB_CORE_INVALID(105366);
        return -1;
    }
    uint8_t *copy = nullptr;
    if (bytes) {
        // The copy is made before the lock, so readers wait only while the pointer and length are
        // exchanged, and a failed allocation leaves the old blob in place.
        copy = static_cast<uint8_t *>(zt_malloc(length > 0 ? length : 1));
        if (!copy) {
            TB_CORE_NO_MEMORY(105366);
            return -1;
        }
        if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
    }
    // Carries the former block out of the inner scope, so that it is freed after the write lock is
    // gone.
    uint8_t *old = nullptr;
    {
        ObjectLock lock(o, ObjectLock::Write, 105366);
        if (lock.status() != 0) {
            // The copy does not belong to the record yet, so it has to be freed here.
            zt_free(copy);
            return lock.status();
        }
        // The pointer and the length change under one lock, so sig_get_blob can never copy with
        // the length of another blob.
        old = r->blob;
        r->blob = copy;
        r->blobLength = bytes ? length : 0;
    }
    zt_free(old);
    return 0;
}

int32_t sig_set_status(VQSObject o, uint32_t status) {
    SignatureRecord *r = sig_of(o);
    if (!r) {
        TB_CORE_INVALID(105372);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Write, 105372);
    if (lock.status() != 0) return lock.status();
    r->status = status;
    return 0;
}

// ==== store ====

struct StoreRecord {
    VQSObject engine = nullptr;
};

constexpr int32_t kStoreLevel = DefaultStore_LEVEL;
StoreRecord *store_of(VQSObject o) { return static_cast<StoreRecord *>(record_of(o, kDefaultStoreClass, kStoreLevel)); }

TBStatus store_created(VQSObject o) {
    return attach_record<StoreRecord>(o, kStoreLevel, 13456);
}

TBStatus store_destroyed(VQSObject o) {
    auto *r = detach_record<StoreRecord>(o, kStoreLevel);
    if (r) drop(r->engine);
    delete r;
    return 0;
}

int32_t store_get_engine(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    StoreRecord *r = store_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(13458);
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, 13458);
    if (lock.status() != 0) return lock.status();
    return hand_out(o, out, r->engine);
}

int32_t store_set_engine(VQSObject o, VQSObject engine) {
    StoreRecord *r = store_of(o);
    if (!r) {
        TB_CORE_INVALID(104540);
        return -1;
    }
    // Declared before the lock for the same reason as in the certificate's setters: the former
    // engine is released once the store is unlocked.
    Swap s;
    ObjectLock lock(o, ObjectLock::Write, 104540);
    if (lock.status() != 0) return lock.status();
    replace(r->engine, engine, s);
    return 0;
}

int32_t store_get_certificates(VQSObject o, uint32_t flags, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!o || !out || !count) {
        TB_CORE_INVALID(976);
        return -1;
    }
    uint32_t word = 0;
    if (int32_t st = Store_GetCertificatesEx(o, flags, &word, out, count); st != 0) return call_failed(976, st);
    return 0;
}

int32_t store_get_certificate(VQSObject o, const TBWChar *name, VQSObject *out) {
    if (out) *out = nullptr;
    if (!o || !out) {
        TB_CORE_INVALID(976);
        return -1;
    }
    uint32_t word = 0;
    if (int32_t st = Store_GetCertificateExW(o, name, &word, out); st != 0) return call_failed(976, st);
    return 0;
}

// Lists through Store_GetCertificatesEx, which this class leaves to the engine, and then narrows
// the list with the filter. On success the caller owns the array and the references in it.
int32_t store_get_filtered(VQSObject o, uint32_t flags, VQSObject filter, uint32_t *code, VQSObject **out,
                           int32_t *count) {
    constexpr int32_t loc = 978;
    if (code) *code = 0;
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!o || !out || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    uint32_t word = 0;
    VQSObject *all = nullptr;
    int32_t n = 0;
    if (int32_t st = Store_GetCertificatesEx(o, flags, &word, &all, &n); st != 0) {
        // A failing call may still have handed out a list, which is given back before the error is
        // returned.
        if (all) VQSObject_ReleaseRefList(all, n);
        return call_failed(loc, st);
    }
    if (word != 0) {
        if (all) VQSObject_ReleaseRefList(all, n);
        if (code) *code = word;
        return 0;
    }
    // Without a filter the full list goes to the caller as it is, with no copy and no extra
    // references.
    if (!filter) {
        *out = all;
        *count = n;
        return 0;
    }
    VQSObject *kept = nullptr;
    int32_t keptCount = 0;
    int32_t st = DSOMFilter_Filter(filter, all, n, &word, &kept, &keptCount);
    // The full list is finished with whatever the filter answered. It goes before kept is used, so
    // the filtered list must carry references of its own.
    if (all) VQSObject_ReleaseRefList(all, n);
    // A failed call takes precedence over a status word, and in either case a partial list is
    // released and not handed out.
    if (st != 0 || word != 0) {
        if (kept) VQSObject_ReleaseRefList(kept, keptCount);
        if (st != 0) return call_failed(loc, st);
        if (code) *code = word;
        return 0;
    }
    *out = kept;
    *count = keptCount;
    return 0;
}

// The subject's common name and e-mail address joined by ", " (one alone when the other
// is missing); none when the certificate has neither.
int32_t subject_name(VQSObject certificate, std::optional<std::u16string> *out) {
    constexpr int32_t loc = 977;
    out->reset();
    uint32_t word = 0;
    Ref name;
    VQSObject got = nullptr;
    int32_t st = Certificate_GetDistinguishedName(certificate, 0, &word, &got);
    name.reset(got);
    if (st != 0) return call_failed(loc, st);
    // A status word means that the name cannot be given. The certificate then counts as having
    // none, and the search in store_get_certificate_ex goes on.
    if (word != 0) return 0;
    // No name and no word to explain it is treated as a failure, which ends the whole search.
    if (!name) return call_failed(loc, -1);
    TBWChar *cn = nullptr, *mail = nullptr;
    st = DistinguishedName_GetW(name.get(), 2, 0, &cn);
    // Owns the string from here on, so each return below frees it, also when the call failed but
    // still set it.
    Owned cnHold(cn);
    if (st != 0) return call_failed(loc, st);
    st = DistinguishedName_GetW(name.get(), 3, 0, &mail);
    Owned mailHold(mail);
    if (st != 0) return call_failed(loc, st);
    // This text is what a signer name is compared with, so the order and the separator matter: a
    // common name "Signer" and a mail text "m" give "Signer, m".
    if (cn && mail)
        *out = std::u16string(cn) + u", " + mail;
    else if (cn)
        *out = std::u16string(cn);
    else if (mail)
        *out = std::u16string(mail);
    return 0;
}

// Looks up a certificate by signer name in three steps: the factory's name is cut off the front of
// the wanted text, the certificates are listed with flags 0, and the first whose subject_name
// equals the rest exactly is handed out. When none matches, out stays null and the call still
// returns 0.
int32_t store_get_certificate_ex(VQSObject o, const TBWChar *signer, uint32_t *code, VQSObject *out) try {
    constexpr int32_t loc = 1273;
    if (code) *code = 0;
    if (out) *out = nullptr;
    if (!o || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // A null name is an empty one (a store of one certificate of its own may ignore it).
    std::u16string wanted(signer ? signer : u"");
    {
        Ref engine, factory;
        VQSObject got = nullptr;
        int32_t st = Store_GetEngine(o, &got);
        engine.reset(got);
        if (st != 0) return call_failed(loc, st);
        // A store without an engine, or an engine without a factory, skips the prefix step and the
        // name is compared as given.
        if (engine) {
            got = nullptr;
            st = SecurityEngine_GetSecurityEngineFactory(engine.get(), &got);
            factory.reset(got);
            if (st != 0) return call_failed(loc, st);
        }
        if (factory) {
            TBWChar *raw = nullptr;
            st = SecurityEngineFactory_GetNameW(factory.get(), &raw);
            Owned factoryName(raw);
            if (st != 0) return call_failed(loc, st);
            if (raw) {
                // With a factory named "Eng" the prefix is "Eng: ", so "Eng: Signer" becomes
                // "Signer", while a plain "Signer" stays as it is.
                std::u16string prefix = std::u16string(raw) + u": ";
                // A wanted text shorter than the prefix compares as different and is left alone.
                // The prefix is taken off once at most.
                if (wanted.compare(0, prefix.size(), prefix) == 0) wanted.erase(0, prefix.size());
            }
        }
    }
    uint32_t word = 0;
    VQSObject *all = nullptr;
    int32_t n = 0;
    if (int32_t st = Store_GetCertificatesEx(o, 0, &word, &all, &n); st != 0) {
        if (all) VQSObject_ReleaseRefList(all, n);
        return call_failed(loc, st);
    }
    if (word != 0) {
        if (all) VQSObject_ReleaseRefList(all, n);
        if (code) *code = word;
        return 0;
    }
    int32_t found = -1, st = 0;
    // Stops at the first match, so among certificates with the same name the earliest in the list
    // wins.
    for (int32_t i = 0; i < n && found < 0; ++i) {
        std::optional<std::u16string> name;
        if ((st = subject_name(all[i], &name)) != 0) break;
        // A certificate without a name counts as the empty text, so an empty or null signer
        // matches the first such certificate.
        if (name.value_or(u"") == wanted) found = i;
    }
    if (found >= 0) {
        *out = all[found];
        all[found] = nullptr; // the reference moves to the caller
    }
    if (all) VQSObject_ReleaseRefList(all, n);
    // The status is set only when the loop broke off on an unreadable name, before any match, so
    // nothing has been handed out in that case.
    if (st != 0) return call_failed(loc, st);
    return 0;
}
TB_CORE_C_BOUNDARY(1273, -1)

} // namespace

TBStatus VQS_DefaultCertificate_RegisterClass() {
    // Spares building the tables on later calls; register_security_class makes the same check
    // before it registers.
    if (class_registered(kDefaultCertificateClass, DefaultCertificate_VERSION)) return 0;
    Certificate_EPV t{};
    // Has to run before the assignments below, which replace single slots of the table it
    // prepares.
    Certificate_InitTable(as_epv(t), Certificate_VERSION);
    t.GetEngine = &cert_get_object<&CertificateRecord::engine, 13426>;
    t.GetStore = &cert_get_object<&CertificateRecord::store, 13427>;
    // The function takes wide texts, while the slot is assigned through the pair of slot types;
    // wide_slot brings the one into the form of the other.
    t.GetInfo = wide_slot<Certificate_GetInfo_SlotA, Certificate_GetInfo_SlotW>(&cert_get_info);
    t.GetStatus = &cert_get_status;
    t.GetSubjectDistinguishedName = &cert_get_subject;
    t.GetIssuerDistinguishedName = &cert_get_issuer_name;
    t.GetDistinguishedName = &cert_get_name;
    t.GetIssuer = &cert_get_issuer;
    // These four slots depend on each other: a derived class must replace either SignMessage or
    // the pieces, or signing ends with -1.
    t.SignMessage = &cert_sign_message;
    t.SignMessageStart = &cert_sign_start;
    t.SignMessageNext = &cert_sign_next;
    t.SignMessageEnd = &cert_sign_end;
    t.GetSigningName =
        wide_slot<Certificate_GetSigningName_SlotA, Certificate_GetSigningName_SlotW>(&cert_get_signing_name);
    t.GetDataByPath =
        wide_slot<Certificate_GetDataByPath_SlotA, Certificate_GetDataByPath_SlotW>(&cert_get_data_by_path);
    t.Verify = &cert_verify;
    t.GetCRL = &cert_get_crl;
    DefaultCertificate_EPV own{};
    DefaultCertificate_InitTable(as_epv(own), DefaultCertificate_VERSION);
    own.SetEngine = &cert_set_object<&CertificateRecord::engine, 111410>;
    own.SetStore = &cert_set_object<&CertificateRecord::store, 111413>;
    own.SetInfo = wide_slot<DefaultCertificate_SetInfo_SlotA, DefaultCertificate_SetInfo_SlotW>(&cert_set_info);
    own.SetStatus = &cert_set_status;
    own.SetDistinguishedName = &cert_set_name;
    own.SetIssuer = &cert_set_object<&CertificateRecord::issuer, 111425>;
    // The table list runs from the root level upward: null takes the root's level from the base,
    // then come the Certificate level and this class's own.
    return register_security_class(
        kDefaultCertificateClass, DefaultCertificate_VERSION, DefaultCertificate_MIN_VERSION, kCertificateClass,
        Certificate_VERSION, {nullptr, as_epv(t), as_epv(own)}, DefaultCertificate_MethodNames,
        static_cast<int32_t>(std::size(DefaultCertificate_MethodNames)), &cert_created, &cert_destroyed, 111401);
}

TBStatus VQS_DefaultSignature_RegisterClass() {
    if (class_registered(kDefaultSignatureClass, DefaultSignature_VERSION)) return 0;
    Signature_EPV t{};
    // VerifyStartWithData, VerifyNext and VerifyEnd get no default below; a derived class supplies
    // them for the default Verify to reach a verdict.
    Signature_InitTable(as_epv(t), Signature_VERSION);
    t.GetEngine = &sig_get_object<&SignatureRecord::engine, 13445>;
    t.GetInfo = wide_slot<Signature_GetInfo_SlotA, Signature_GetInfo_SlotW>(&sig_get_info);
    t.GetBlob = &sig_get_blob;
    t.GetSigningCert = &sig_get_object<&SignatureRecord::signingCert, 13449>;
    t.Verify = &sig_verify;
    t.VerifyStart = &sig_verify_start;
    t.GetImage = wide_slot<Signature_GetImage_SlotA, Signature_GetImage_SlotW>(&sig_get_image);
    t.GetDataByPath = wide_slot<Signature_GetDataByPath_SlotA, Signature_GetDataByPath_SlotW>(&sig_get_data_by_path);
    t.GetStatus = &sig_get_status;
    t.VerifyWithData = &sig_verify_with_data;
    t.GetImageByType =
        wide_slot<Signature_GetImageByType_SlotA, Signature_GetImageByType_SlotW>(&sig_get_image_by_type);
    t.GetApprovingSignature = &sig_get_object<&SignatureRecord::approver, 104755>;
    t.SetApprovingSignature = &sig_set_object<&SignatureRecord::approver, 104758>;
    DefaultSignature_EPV own{};
    DefaultSignature_InitTable(as_epv(own), DefaultSignature_VERSION);
    own.SetEngine = &sig_set_object<&SignatureRecord::engine, 105360>;
    own.SetInfo = wide_slot<DefaultSignature_SetInfo_SlotA, DefaultSignature_SetInfo_SlotW>(&sig_set_info);
    own.SetBlob = &sig_set_blob;
    own.SetSigningCert = &sig_set_object<&SignatureRecord::signingCert, 105369>;
    own.SetStatus = &sig_set_status;
    return register_security_class(
        kDefaultSignatureClass, DefaultSignature_VERSION, DefaultSignature_MIN_VERSION, kSignatureClass,
        Signature_VERSION, {nullptr, as_epv(t), as_epv(own)}, DefaultSignature_MethodNames,
        static_cast<int32_t>(std::size(DefaultSignature_MethodNames)), &sig_created, &sig_destroyed, 105351);
}

TBStatus VQS_DefaultStore_RegisterClass() {
    if (class_registered(kDefaultStoreClass, DefaultStore_VERSION)) return 0;
    Store_EPV t{};
    // GetCertificatesEx gets no default below, yet the list, filter and signer look-ups all rest
    // on it, so the engine's store has to supply it.
    Store_InitTable(as_epv(t), Store_VERSION);
    t.GetEngine = &store_get_engine;
    t.GetCertificates = &store_get_certificates;
    t.GetCertificate = wide_slot<Store_GetCertificate_SlotA, Store_GetCertificate_SlotW>(&store_get_certificate);
    t.GetFilteredCertificates = &store_get_filtered;
    t.GetCertificateEx =
        wide_slot<Store_GetCertificateEx_SlotA, Store_GetCertificateEx_SlotW>(&store_get_certificate_ex);
    DefaultStore_EPV own{};
    DefaultStore_InitTable(as_epv(own), DefaultStore_VERSION);
    own.SetEngine = &store_set_engine;
    return register_security_class(kDefaultStoreClass, DefaultStore_VERSION, DefaultStore_MIN_VERSION, kStoreClass,
                                   Store_VERSION, {nullptr, as_epv(t), as_epv(own)}, DefaultStore_MethodNames,
                                   static_cast<int32_t>(std::size(DefaultStore_MethodNames)), &store_created,
                                   &store_destroyed, 104531);
}

} // namespace tb::core::security
