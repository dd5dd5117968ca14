// What the generated class stubs and proxy classes share: the record checks, the error
// records of their failure exits, the error-seed test, the copies of borrowed results and
// the registration of a proxy class from its per-level slot tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "capiruntime/marshal/parameter_record.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/function_call_functions.h"
#include "tamberly/stream_functions.h"
#include "tamberly/xfdl_functions.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/vqs_object.h"

namespace tb::ctransl {
// The root proxies' Equals slot of a side (0 old names, 1 new names); the module entry has it.
VQSProc root_equals(int side);
} // namespace tb::ctransl

namespace tb::ctransl::rt {

using Rec = tb::marshal::MarshalParameterRecord;

// One row of the class-stub table: an interface class, its version and its stub.
struct StubRow {
    const char *className;
    uint32_t version;
    void *stub;
};

// One inherited or own level of a proxy class: the slot functions of that level's proxy
// (null: a level without methods), its slot count and table version.
struct Level {
    const VQSProc *slots;
    int32_t slotCount;
    uint32_t version;
};

// Set once the class and its tables are registered; a failure leaves it unset.
struct ProxyGuard {
    std::atomic<bool> done{false};
};

// The arguments reach the stub as exactly `expected` records (the request's count, which
// must equal the method's items) of the signature's codes (12 a sequence, 13 octets) in
// order, and a typed return record has the result's code: else 107 at `location` and false. Untyped returns are accepted (a request without a return
// type); an argument must carry its type.
bool records_ok(Rec **args, int32_t count, const uint8_t *codes, int32_t expected, Rec *ret, uint8_t retCode,
                int32_t location);
// An argument outside what its record holds (hand-written cases): 107 at `location`, -1.
int32_t invalid(int32_t location);
// No method of the interface has the name: 144 with the name as extra text, -1.
int32_t unmatched(const char *operation, int32_t location);
// A method no other binding may reach (procedure addresses, code loaded by name): 144, -1.
int32_t refused(const char *operation, int32_t location);
// A failing callee: (32, status, location, 118); the status is returned.
int32_t failed(int32_t status, int32_t location);
// A slot method on a null target: (8, 0, method id, 107), (32, -1, location, 118), -1.
int32_t null_target(int32_t methodId, int32_t location);
// The calling thread's error seed, and the value-result test after the call: failed when
// the thread holds no error and the seed changed ((32, 0, location, 118)).
int32_t seed();
bool seed_failed(int32_t before, int32_t location);
// Replaces a borrowed string in a record by a copy of its own (null stays null); a failed
// copy nulls the field, registers (8, errno, location, 108) and gives -1.
int32_t dup_borrowed(char *&field, int32_t location);
// The same for borrowed octets: a copy of `length` bytes (no data stays no data).
int32_t dup_borrowed(tb::marshal::SequenceForm &octets, int32_t location);
// An in-out list that the callee replaced: the record's old list is freed once.
void replaced(tb::marshal::MarshalValue &value, void *old, uint32_t elementCode);
// A string or object out that the callee replaced: the value the record held before the
// call is freed (wiped) or released once, the record owns the new one (an object's header
// flags are taken, so the record releases it when it is freed). An unchanged field keeps
// its value and owner.
void replaced_string(char *now, char *old);
void replaced_object(Rec &record, VQSObject old, int32_t oldFlags);

// What a hand-written proxy slot needs of its side: 0 old names (`C_ProxyHandler`), 1 new
// names (`C_ProxyHandlerEx` with `flag`), the class and method names of the side and the
// slot's location.
struct ProxyCall {
    int side;
    const char *className;
    const char *method;
    uintptr_t flag;
    int32_t location;
};

// The handler flag of a new-name proxy, passed where the handler takes a pointer-sized word.
inline const void *flag(uintptr_t f) { return reinterpret_cast<const void *>(f); }
// A proxy slot's handler failed: (32, status, location, 118).
void proxy_failed(int32_t status, int32_t location);
// A proxy slot whose prototype the handler cannot serve: (8, 0, location, 144).
void proxy_unimplemented(int32_t location);
// Registers a proxy class once: root level (Equals of the side), then `levels`.
int32_t register_proxy(ProxyGuard &guard, const char *name, uint32_t version, uint32_t minVersion,
                       const char *base, uint32_t baseVersion, int32_t flags, int side, const Level *levels,
                       int32_t levelCount, int32_t location);

} // namespace tb::ctransl::rt
