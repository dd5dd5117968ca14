// The adapter that makes every registered older signing engine (interface
// "com.vexo.security.DigitalSignature") usable as a security engine: a factory named after
// the old engine, and engine, store, certificate and signature classes whose methods turn
// each framework operation into calls of the old engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::oldseal {

inline constexpr const char16_t *kFactoryClass = u"com.vexo.signengines.oldseal.SEDSSupportSecurityEngineFactory";
inline constexpr const char16_t *kEngineClass = u"com.vexo.signengines.oldseal.SEDSSupportSecurityEngine";
inline constexpr const char16_t *kStoreClass = u"com.vexo.signengines.oldseal.SEDSSupportStore";
inline constexpr const char16_t *kCertificateClass = u"com.vexo.signengines.oldseal.SEDSSupportCertificate";
inline constexpr const char16_t *kSignatureClass = u"com.vexo.signengines.oldseal.SEDSSupportSignature";
inline constexpr uint32_t kFactoryVersion = 0x01000300u;
inline constexpr uint32_t kEngineVersion = 0x01010300u;
inline constexpr uint32_t kStoreVersion = 0x01000300u;
inline constexpr uint32_t kCertificateVersion = 0x01000300u;
inline constexpr uint32_t kSignatureVersion = 0x01010300u;

inline constexpr const char16_t *kOldInterface = u"com.vexo.security.DigitalSignature";
inline constexpr uint32_t kEventRegistration = 24007;

// ---- the signer string of the old engines: "<common name>, <e-mail address>" or the name

struct Signer {
    std::u16string name, address;
};
// Splits at the last ", ": the part before is the name, the part after the blank the
// address; a string without ", " is all name.
Signer parse_signer(const std::u16string &text);
// "<name>, <address>", or the name alone without an address.
std::u16string build_signer(const std::u16string &name, const std::u16string &address);

// ---- what each object holds of its old engine

// The old engine an object works for. `notCounted` tells an engine held without a
// reference (objects that are not reference counted).
struct Binding {
    VQSObject old = nullptr;
    bool notCounted = false;
    std::u16string signer; // certificates only
};

// The binding of an object of one of the adapter's classes (null for other objects).
Binding *binding_of(VQSObject object);
// Replaces the old engine the object holds (the write lock held): releases the one held
// before when it was counted; `notCounted` < 0 decides by the engine's object flags,
// otherwise it is taken as given (stores and certificates take their engine's).
int32_t bind_old_engine(VQSObject object, VQSObject old, int32_t notCounted, const std::u16string *signer,
                        int32_t location, const char16_t *source);
// The old engine (no new reference) and its not-counted flag, read under the read lock.
VQSObject old_engine_of(VQSObject object, bool *notCounted = nullptr);

// ---- the information an old engine call needs

// The form node the engine works for (its object data "formNodeP", or a scratch form with
// a signature item "signature1") and its init data as parallel name and value lists.
class EngineInfo {
  public:
    EngineInfo() = default;
    ~EngineInfo();
    EngineInfo(const EngineInfo &) = delete;
    EngineInfo &operator=(const EngineInfo &) = delete;
    // Fills the form and, with `lists`, the lists; nonzero after a report.
    int32_t load(VQSObject engine, bool lists);
    VQSObject form() const { return form_; }
    const char16_t *const *names() const { return names_.data(); }
    const char16_t *const *values() const { return values_.data(); }
    int32_t count() const { return static_cast<int32_t>(names_.size()); }

  private:
    VQSObject form_ = nullptr;    // one reference when taken from the object data
    VQSObject scratch_ = nullptr; // the scratch form's root, destroyed with this object
    bool counted_ = false;
    std::vector<std::u16string> nameText_, valueText_;
    std::vector<const char16_t *> names_, values_;
};

// ---- classes and their operations

int32_t register_certificate_class();
int32_t register_store_class();
int32_t register_signature_class();
int32_t register_engine_class();
int32_t register_factory_class();

// Registers the classes and the listener for registrations of old engines.
int32_t SEDSSupportInit(VQSObject registry);

// Makes and registers the factory for an old engine (what the listener does); 0 without
// a factory when the engine has no name.
int32_t adapt_old_engine(VQSObject old);

// A new certificate of the adapter for an identity.
int32_t make_certificate(VQSObject engine, VQSObject store, uint32_t status, VQSObject old, bool notCounted,
                         const std::u16string &signer, VQSObject *certificate);

// The type code a factory parameter receives for an old engine's kind: 1..4 give 0..3;
// any other kind gives 0, the code of kind 1, so that every parameter has a defined type.
uint32_t mapped_param_kind(uint32_t kind);

} // namespace tb::oldseal

extern "C" int16_t OldSeal_Listener(VQSObject listener, VQSObject event);
