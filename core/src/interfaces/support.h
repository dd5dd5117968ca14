// What the core's interface classes share: the answer of a method that a class declares
// without implementing it, registration once per object system, the singletons made at
// start-up, and the registration of the abstract interface classes.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core_report.h"
#include "tamberly/vqs_object.h"

struct TBMethodName;

namespace tb::core {

// The two records of a declared method that does nothing: 107 and 144 at `location`.
void report_invalid_arguments(int32_t location);
void report_unimplemented(int32_t location);

// A declared method that does nothing: the object and every out-parameter must be
// given (107), the out-parameters are cleared, and 144 "The function is currently
// unimplemented." is registered at the method's location.
template <class... P> TBStatus refuse_unimplemented(int32_t location, const void *object, P *...outs) {
    if (!object || ((outs == nullptr) || ...)) {
        report_invalid_arguments(location);
        return -1;
    }
    ((*outs = P{}), ...);
    report_unimplemented(location);
    return -1;
}

// The same for a method whose out-parameters are all optional: only the object is
// required, the out-parameters given are cleared.
template <class... P> TBStatus refuse_unimplemented_optional(int32_t location, const void *object, P *...outs) {
    if (!object) {
        report_invalid_arguments(location);
        return -1;
    }
    ((outs ? (void)(*outs = P{}) : (void)0), ...);
    report_unimplemented(location);
    return -1;
}

// Version, minimum version and class flags (counted, methods take wide strings) of the
// core's interface classes.
inline constexpr uint32_t kIfaceVersion = 0x01000300u;
inline constexpr int32_t kIfaceClassFlags = 0x402;

// Registers an interface class once per object system: nothing happens while a class of
// that name and version is registered. `levels` holds one table per inheritance level
// (null for the levels taken over from the base); the generated map names the own
// level's slots. A failure is registered at `location` and returned.
TBStatus register_interface_class(const char16_t *name, const char16_t *baseName, uint32_t baseVersion,
                                  std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                  int32_t mapCount, int32_t location, int32_t flags = kIfaceClassFlags);
bool class_registered(const char16_t *name, uint32_t version);

// Registers, once per object system, a class as an implementation of an interface class
// whose own level is 1; `own` replaces the interface's slots it fills. The class extends
// `extendsName` (none when empty) at `extendsVersion`. A failure is registered at
// `location` and returned.
TBStatus register_implementation_class(const char16_t *name, const char16_t *interfaceName, EPV *own,
                                       int32_t location, const char16_t *extendsName = u"",
                                       uint32_t extendsVersion = 0);

// Makes the singleton of a service class and registers it with the global interface
// registry under its class name (versions 0x01000300, flags 0, no criteria); the registry
// keeps the only reference. A failure is registered at `location` and returned.
TBStatus start_service_singleton(VQSObject vqx, const char16_t *className, int32_t location);

// The object's write lock with the default time-out, released when the guard ends.
class WriteLock {
  public:
    WriteLock(VQSObject object, int32_t location);
    ~WriteLock();
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    TBStatus status() const { return status_; } // 0 when the lock is held
    // Releases the lock now; a failure is registered and returned.
    TBStatus release();

  private:
    VQSObject object_;
    int32_t location_;
    TBStatus status_;
    bool held_;
};

// The object's read lock with the default time-out, released when the guard ends.
class ReadLock {
  public:
    ReadLock(VQSObject object, int32_t location);
    ~ReadLock();
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;
    TBStatus status() const { return status_; }
    TBStatus release();

  private:
    VQSObject object_;
    int32_t location_;
    TBStatus status_;
    bool held_;
};

// The abstract interfaces that the core declares (each registers once, see above).
TBStatus VQS_Compute_RegisterClass();
TBStatus VQS_ComputeEngine_RegisterClass();
TBStatus VQS_ComputeNotifier_RegisterClass();
TBStatus VQS_OptionDialogs_RegisterClass();
TBStatus VQS_PropertyAccess_RegisterClass();
TBStatus VQS_PropertyMonitor_RegisterClass();
TBStatus VQS_Reference_RegisterClass();
TBStatus VQS_WindowWrapper_RegisterClass();

} // namespace tb::core
