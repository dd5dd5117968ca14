// The function-call manager com.vexo.xfdl.FunctionCallManager: the broker between the
// callers of form functions (the compute engine, the object model, C clients) and the
// packages that implement them.
//
// A package is an object of com.vexo.xfdl.FunctionCall registered in the global registry.
// Its records hang on its own registry entry as the property FCI_Package_List: a
// VQSUserData holding the package table (package name -> PackageEntry, whose function
// table maps function name -> FunctionEntry, whose instance table maps instance key ->
// InstanceEntry). All tables are the core's hash lists with per-entry locks.
//
// Lock order: property lock, package entry, function entry, instance entry; released in
// the reverse order. Evaluation lets go of every entry lock before it calls the package, so
// that the package may call back into the manager.
#include "functioncalls/manager.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ComputeParameter.h"
#include "FunctionCallManager_impl.h"
#include "FunctionCall_impl.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXCriteriaMatchingHandler.h"
#include "VQXPropertyLock.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "functioncalls/functioncalls.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/function_call_functions.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"FunctionCallManager"

namespace tb::nodecompat::fcm {
namespace {

// Location ids.
constexpr int32_t kLocRegisterClass = 101561;
constexpr int32_t kLocGetDefaultListener = 101570;
constexpr int32_t kLocRegister = 101573;
constexpr int32_t kLocDeregister = 101576;
constexpr int32_t kLocPackageList = 101579;
constexpr int32_t kLocFunctionList = 101582;
constexpr int32_t kLocHelp = 101585;
constexpr int32_t kLocEvaluate = 101588;
constexpr int32_t kLocReloadForm = 101591;
constexpr int32_t kLocExecute = 101594;
constexpr int32_t kLocExists = 101597;
constexpr int32_t kLocCriteriaListener = 12600;
constexpr int32_t kLocHandleOldFunction = 3378;
constexpr int32_t kLocFreeFunction = 13609;
constexpr int32_t kLocFreeInstance = 13613;
constexpr int32_t kLocSetResult = 119814;

constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
constexpr uint32_t kUserDataVersion = 0x01030300u;
constexpr const char16_t *kHandlerClass = u"com.vexo.vqx.VQXCriteriaMatchingHandler";
constexpr uint32_t kHandlerVersion = 0x01000300u;
constexpr int32_t kMatchCriteriaId = 100451;
constexpr const char16_t *kStandaloneNodeClass = u"com.vexo.xfdl.FCIFormNodeP";
constexpr uint32_t kStandaloneNodeVersion = 0x01000300u;
constexpr int16_t kMatchFull = 2;
constexpr int16_t kMatchNone = 3;
constexpr int32_t kValueString = 0;
constexpr int32_t kValueNotAvailable = 12;

// ---- small owners ----

// One counted reference, given back at the end of the scope.
struct Ref {
    VQSObject object = nullptr;
    Ref() = default;
    explicit Ref(VQSObject o) : object(o) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (object) VQSObject_ReleaseRef(object);
        object = nullptr;
    }
    VQSObject *out() {
        reset();
        return &object;
    }
};

// One entry lock of a list, given back at the end of the scope (or earlier by release()).
struct Held {
    ZULList *list = nullptr;
    ZULEntryLock lock = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { release(); }
    ZULEntryLock *on(ZULList *l) {
        release();
        list = l;
        return &lock;
    }
    void release() {
        if (lock) ZULReleaseEntryLockW(list, 0, &lock);
        lock = nullptr;
    }
};

// An implementation's package table as read from its registry property: the user-data
// object (one reference) and, when asked for, the property lock.
struct Table {
    Ref holder;
    VQSObject lock = nullptr;
    ZULList *packages = nullptr;
    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ~Table() { unlock(); }
    void unlock() {
        if (lock) VQXReleaseProperty(lock);
        lock = nullptr;
    }
};

// ---- records ----

void free_instance_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value);
void free_function_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value);

void free_package_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto *p = reinterpret_cast<PackageEntry *>(value);
    if (!p) return;
    if (p->functions) ZULDestroyListW(p->functions, 0);
    cp_freeW(p->name);
    delete p;
}

void delete_function_record(FunctionEntry *f) {
    zt_free(f->kinds);
    cp_freeW(f->parameterTypes);
    cp_freeW(f->description);
    cp_freeW(f->name);
    delete f;
}

// The function's record goes: its call sites first (each with its own notice), then the
// package's notice for the function, then the record. The record is freed even when the
// notice fails: nothing can reach it any more, so keeping it would only leak it.
void free_function_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto *f = reinterpret_cast<FunctionEntry *>(value);
    if (!f) return;
    if (f->instances) ZULDestroyListW(f->instances, 0);
    f->instances = nullptr;
    if (f->flags & FCI_FLAG_NOTIFY_FREE) {
        VQSObject scratch = nullptr;
        int16_t st = FunctionCallEvaluateW(f->implementation, f->package ? f->package->name : u"", f->name, f->id, 0,
                                           FCI_REASON_FUNCTION_FREE, nullptr, nullptr, &f->functionData, &scratch,
                                           nullptr, 0, nullptr);
        if (st != 0) NC_CALL(kLocFreeFunction, st);
    }
    delete_function_record(f);
}

void free_instance_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto *i = reinterpret_cast<InstanceEntry *>(value);
    if (!i) return;
    FunctionEntry *f = i->function;
    if (f && (f->flags & FCI_FLAG_NOTIFY_INSTANCE_FREE)) {
        int16_t st = FunctionCallEvaluateW(f->implementation, f->package ? f->package->name : u"", f->name, f->id,
                                           i->key, FCI_REASON_INSTANCE_FREE, nullptr, nullptr, &f->functionData,
                                           &i->instanceData, nullptr, 0, nullptr);
        if (st != 0) NC_CALL(kLocFreeInstance, st);
    }
    delete i;
}

// ---- the package table on the registry ----

VQSObject registry() { return VQSGetGlobalVQXW(); }

// Reads the implementation's table, with the property lock when `locked`. 0, 150 when the
// implementation has no table (no record), or a failure already recorded at `loc`.
int32_t open_table(VQSObject implementation, bool locked, Table &t, int32_t loc) {
    int16_t st = VQXGetInterfacePropertyW(registry(), implementation, nullptr, kPackageListKey, t.holder.out(),
                                          locked ? &t.lock : nullptr);
    if (st == 150) return 150;
    if (st != 0 || !t.holder.object) {
        NC_CALL(loc, st);
        t.unlock();
        return st ? st : -1;
    }
    intptr_t raw = 0;
    if ((st = VQUDGetRaw(t.holder.object, &raw)) != 0 || !raw) {
        NC_CALL(loc, st);
        t.unlock();
        return st ? st : -1;
    }
    t.packages = reinterpret_cast<ZULList *>(raw);
    return 0;
}

// Makes the implementation's table and stores it as its property, keeping the property
// lock. The user data's delete listener owns the table from the moment it is installed.
int32_t create_table(VQSObject implementation, Table &t, int32_t loc) {
    Ref holder(VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0));
    if (!holder.object) {
        NC_CALL(loc, 0);
        return -1;
    }
    ZULList *packages = ZULCreateHashW(0, &free_package_entry, &ZULStringKeyHashW);
    if (!packages) {
        NC_CALL(loc, 0);
        return -1;
    }
    int16_t st = VQUDSetRaw(holder.object, reinterpret_cast<intptr_t>(packages));
    if (st == 0) st = VQSObject_RegisterDeleteListenerW(holder.object, &VQUDDeleteListW, 0, 0);
    if (st != 0) {
        NC_CALL(loc, st);
        VQUDSetRaw(holder.object, 0);
        ZULDestroyListW(packages, 0);
        return st;
    }
    if ((st = VQXSetInterfacePropertyW(registry(), implementation, nullptr, kPackageListKey, holder.object,
                                       &t.lock)) != 0) {
        NC_CALL(loc, st);
        return st;
    }
    t.holder.object = holder.object;
    holder.object = nullptr;
    t.packages = packages;
    return 0;
}

// Two first registrations for one implementation must not each store a table of their own
// (the second would replace the first and drop what was registered into it): making the
// table is done by one thread at a time.
std::mutex g_tableCreation;

int32_t open_or_create_table(VQSObject implementation, Table &t, int32_t loc) {
    int32_t st = open_table(implementation, true, t, loc);
    if (st != 150) return st;
    std::lock_guard<std::mutex> guard(g_tableCreation);
    st = open_table(implementation, true, t, loc);
    if (st != 150) return st;
    return create_table(implementation, t, loc);
}

// Looks up `key` in `list` with an entry lock: 0 (value set), 150, or a recorded failure.
int32_t find_locked(ZULList *list, const char16_t *key, intptr_t number, intptr_t *value, Held &held, int32_t loc) {
    int16_t st = ZULGetByKeyW(list, 0, key, number, value, held.on(list));
    if (st == 0 || st == 150) return st;
    NC_CALL(loc, st);
    return st;
}

// ---- names and packages ----

int32_t listed(const std::u16string &package, const std::u16string &function, bool *found, int32_t loc);

// The registered package of the call: the implementation and a reference to it, or 13700
// when no implementation registered the function. A function that an implementation
// registered but that the registry's look-up does not find (its registration lost the
// criteria handler that answers for it) is not simply unavailable: its callers would get
// an empty value for a function the program did register, so the call fails with a
// record that says what is missing.
int32_t find_implementation(const std::u16string &package, const std::u16string &function, Ref &implementation,
                            int32_t loc, const char16_t *extra) {
    const TBWChar *criteria[2] = {package.c_str(), function.c_str()};
    int16_t match = kMatchNone;
    int16_t st = VQXLookupInterfaceW(registry(), kFunctionCallInterface, kFunctionCallVersion, 0, criteria, 2,
                                     &match, implementation.out());
    if (st != 0) {
        NC_REPORT(TB_ERRKIND_CALL, st, loc, TB_MSG_CALL_FAILED, extra);
        return -1;
    }
    if (match != kMatchNone && implementation.object) return 0;
    bool found = false;
    if (listed(package, function, &found, loc) != 0) return -1;
    if (!found) return kStatusNotAvailable;
    const std::u16string text = package + u"." + function +
                                u": the function is registered, but the registry's look-up of " +
                                kFunctionCallInterface +
                                u" by package and function does not find the object that implements it (its "
                                u"registration needs the function-call manager's default listener, "
                                u"FCMGetDefaultListener, as its criteria handler)";
    NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNotAvailable, text.c_str());
    return -1;
}

// ---- parameter checks ----

bool has_children(VQSObject node) { return node && ZFLGetChildren(node) != nullptr; }

int32_t check_arguments(const FunctionEntry &f, const VQSObject *arguments, int32_t count, const char16_t *name) {
    auto refuse = [&](int32_t message) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocEvaluate, message, name);
        return -1;
    };
    for (int32_t i = 0; i < f.parameterCount; ++i) {
        const int16_t kind = f.kinds[i];
        if (i >= count) {
            if (!(kind & FCI_PARAM_OPTIONAL)) return refuse(kMsgTooFewArguments);
            continue;
        }
        if ((kind & FCI_PARAM_STRING) && has_children(arguments[i])) return refuse(kMsgStringExpected);
        if ((kind & FCI_PARAM_ARRAY) && !has_children(arguments[i])) return refuse(kMsgArrayExpected);
    }
    if (count > f.parameterCount &&
        (f.parameterCount == 0 || !(f.kinds[f.parameterCount - 1] & FCI_PARAM_REPEATING)))
        return refuse(kMsgTooManyArguments);
    return 0;
}

// Data the package left for a call that has no instance record: nobody would keep it.
void discard(VQSObject data) {
    if (!data) return;
    if (data->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(data);
    else VQSObject_DeleteObjectW(data);
}

// ---- slots ----

VQSObject get_default_listener(VQSObject manager);

// Every registered instance of the function-call interface that answers `version` (0: any
// version), in the registry's order, until `visit` returns other than 0: the result, as is
// the status of a registry that cannot list them (recorded at `loc`).
template <class Visit> int32_t for_each_instance(uint32_t version, int32_t loc, Visit &&visit) {
    VQSObject *instances = nullptr;
    int32_t count = 0;
    int16_t st = VQXGetInterfaceInstancesW(registry(), kFunctionCallInterface, version, &instances, &count);
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    int32_t result = 0;
    for (int32_t i = 0; i < count && result == 0; ++i) result = visit(instances[i]);
    if (instances) VQSObject_ReleaseRefList(instances, count);
    return result;
}

// Whether `implementation` is among the registered instances of the function-call
// interface that answer `version` (0: any version).
int32_t is_instance(VQSObject implementation, uint32_t version, bool *found) {
    *found = false;
    return for_each_instance(version, kLocRegister, [&](VQSObject instance) -> int32_t {
        if (instance == implementation) *found = true;
        return 0;
    });
}

// A registration needs its object registered as an instance of the function-call interface
// first: its table hangs on that registration, and the callers find the object through it.
int32_t check_registered(VQSObject implementation) {
    bool found = false;
    if (int32_t st = is_instance(implementation, kFunctionCallVersion, &found); st != 0 || found) return st;
    if (int32_t st = is_instance(implementation, 0, &found); st != 0) return st;
    NC_REFUSE(kLocRegister,
              found ? "the function-call object's registration as com.vexo.xfdl.FunctionCall does not take the "
                      "version 0x01010300 that the manager looks packages up with (register it with a version "
                      "range that holds it)"
                    : "the function-call object is not registered as com.vexo.xfdl.FunctionCall (register it first "
                      "with VQXRegisterInterface, with the function-call manager's default listener, "
                      "FCMGetDefaultListener, as its criteria handler)");
    return -1;
}

// A function just registered (`entry`, in a package the registration made when `newPackage`)
// that the registry's look-up by package and function does not find could never be called:
// the registration is undone and fails, saying what is missing. Another implementation that
// the look-up prefers reaches the function all the same.
int32_t check_reachable(VQSObject implementation, const TBWChar *package, const TBWChar *function,
                        FunctionEntry *entry, bool newPackage) {
    const TBWChar *criteria[2] = {package, function};
    int16_t match = kMatchNone;
    Ref found;
    int16_t st = VQXLookupInterfaceW(registry(), kFunctionCallInterface, kFunctionCallVersion, 0, criteria, 2,
                                     &match, found.out());
    if (st == 0 && match != kMatchNone && found.object) return 0;
    if (st != 0) NC_CALL(kLocRegister, st);
    Table t;
    if (open_table(implementation, true, t, kLocRegister) == 0) {
        Held packageLock, functionLock;
        intptr_t value = 0;
        if (find_locked(t.packages, package, 0, &value, packageLock, kLocRegister) == 0) {
            auto *p = reinterpret_cast<PackageEntry *>(value);
            if (find_locked(p->functions, function, 0, &value, functionLock, kLocRegister) == 0 &&
                reinterpret_cast<FunctionEntry *>(value) == entry) {
                entry->flags = 0; // it was never reachable: no notices
                ZULDestroyByKeyW(p->functions, 0, function, 0);
            }
            functionLock.release();
            // A package that this registration made goes with it when it stays empty.
            int32_t left = -1;
            if (newPackage && ZULGetSizeW(p->functions, 0, &left) == 0 && left == 0)
                ZULDestroyByKeyW(t.packages, 0, package, 0);
        }
    }
    if (st != 0) return st;
    NC_REFUSE(kLocRegister,
              "the registry's look-up of com.vexo.xfdl.FunctionCall by package and function does not find the "
              "function-call object (its registration needs the function-call manager's default listener, "
              "FCMGetDefaultListener, as its criteria handler); nothing was registered");
    return -1;
}

int32_t register_function_call(VQSObject manager, VQSObject implementation, const TBWChar *package,
                               const TBWChar *function, uint32_t id, uint32_t flags, const TBWChar *parameterTypes,
                               uint32_t version, const TBWChar *description) {
    if (!manager || !implementation || !package || !function || version == 0) {
        // The argument positions are those of the plain C function, which finds the manager.
        NC_REFUSE(kLocRegister, !manager          ? "the function-call manager is null"
                                : !implementation ? "the implementation (its first argument) is null"
                                : !package        ? "the package name (its second argument) is null"
                                : !function       ? "the function name (its third argument) is null"
                                                  : "the version (its seventh argument) is 0: a function is "
                                                    "registered with a version above 0");
        return -1;
    }
    if (int32_t st = check_registered(implementation); st != 0) return st;
    Table t;
    if (int32_t st = open_or_create_table(implementation, t, kLocRegister); st != 0) return st == 150 ? -1 : st;

    Held packageLock;
    intptr_t value = 0;
    int32_t st = find_locked(t.packages, package, 0, &value, packageLock, kLocRegister);
    if (st != 0 && st != 150) return st;
    auto *p = reinterpret_cast<PackageEntry *>(value);
    const bool newPackage = st == 150;
    if (st == 150) {
        p = new (std::nothrow) PackageEntry;
        if (!p || !(p->name = cp_strdupW(package)) ||
            !(p->functions = ZULCreateHashW(0, &free_function_entry, &ZULStringKeyHashW))) {
            if (p) free_package_entry(nullptr, nullptr, 0, reinterpret_cast<intptr_t>(p));
            NC_NO_MEMORY(kLocRegister);
            return -1;
        }
        if ((st = ZULSetByKeyW(t.packages, 0, package, 0, reinterpret_cast<intptr_t>(p),
                               packageLock.on(t.packages))) != 0) {
            free_package_entry(nullptr, nullptr, 0, reinterpret_cast<intptr_t>(p));
            NC_CALL(kLocRegister, st);
            return st;
        }
    }

    Held functionLock;
    if ((st = find_locked(p->functions, function, 0, &value, functionLock, kLocRegister)) != 0 && st != 150) return st;
    if (st == 0) {
        auto *old = reinterpret_cast<FunctionEntry *>(value);
        // An equal or newer registration stays; nothing of this one remains.
        if (old->version >= version) return 0;
        // The older one goes: destroyed while its lock is held, freed (with its notices)
        // when the lock is given back.
        if ((st = ZULDestroyByKeyW(p->functions, 0, function, 0)) != 0) {
            NC_CALL(kLocRegister, st);
            return st;
        }
        functionLock.release();
    }

    auto *f = new (std::nothrow) FunctionEntry;
    if (!f) {
        NC_NO_MEMORY(kLocRegister);
        return -1;
    }
    f->implementation = implementation;
    f->package = p;
    f->id = id;
    f->flags = flags;
    f->version = version;
    const char16_t *bad = nullptr;
    int32_t badLength = 0;
    bool copied = (f->name = cp_strdupW(function)) != nullptr;
    if (copied && description) copied = (f->description = cp_strdupW(description)) != nullptr;
    if (copied && parameterTypes) copied = (f->parameterTypes = cp_strdupW(parameterTypes)) != nullptr;
    if (!copied) {
        delete_function_record(f);
        NC_NO_MEMORY(kLocRegister);
        return -1;
    }
    st = parse_parameter_types(parameterTypes, &f->kinds, &f->parameterCount, &bad, &badLength);
    if (st != 0) {
        delete_function_record(f);
        if (st == kMsgBadParameterSpec) {
            std::u16string token(bad, static_cast<size_t>(badLength));
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocRegister, kMsgBadParameterSpec, token.c_str());
        } else {
            NC_NO_MEMORY(kLocRegister);
        }
        return -1;
    }
    if (!(f->instances = ZULCreateHashW(0, &free_instance_entry, &ZULStringKeyHashW))) {
        delete_function_record(f);
        NC_CALL(kLocRegister, 0);
        return -1;
    }
    if ((st = ZULSetByKeyW(p->functions, 0, function, 0, reinterpret_cast<intptr_t>(f),
                           functionLock.on(p->functions))) != 0) {
        f->flags = 0; // never registered: no notices
        free_function_entry(nullptr, nullptr, 0, reinterpret_cast<intptr_t>(f));
        NC_CALL(kLocRegister, st);
        return st;
    }
    // The callers reach the function through the registry's look-up, which asks the
    // registrations' criteria handlers (they read this table): it is made with no lock held.
    functionLock.release();
    packageLock.release();
    t.unlock();
    if ((st = check_reachable(implementation, package, function, f, newPackage)) != 0) return st;
    if (flags & FCI_FLAG_NOTIFY_REGISTER) {
        VQSObject scratch = nullptr;
        int16_t ns = FunctionCallEvaluateW(implementation, p->name, f->name, id, 0, FCI_REASON_REGISTER, nullptr,
                                           nullptr, &f->functionData, &scratch, nullptr, 0, nullptr);
        if (ns != 0) {
            NC_CALL(kLocRegister, ns);
            ZULDestroyByKeyW(p->functions, 0, function, 0);
            return -1;
        }
    }
    return 0;
}

int32_t deregister_function_call(VQSObject manager, VQSObject implementation, const TBWChar *package,
                                 const TBWChar *function) {
    if (!manager || !implementation || !package || !function) {
        NC_REFUSE(kLocDeregister, !manager          ? "the function-call manager is null"
                                  : !implementation ? "the implementation (its first argument) is null"
                                  : !package        ? "the package name (its second argument) is null"
                                                    : "the function name (its third argument) is null");
        return -1;
    }
    Table t;
    int32_t st = open_table(implementation, true, t, kLocDeregister);
    if (st == 150) return 0;
    if (st != 0) return st;
    Held packageLock, functionLock;
    intptr_t value = 0;
    if ((st = find_locked(t.packages, package, 0, &value, packageLock, kLocDeregister)) != 0) return st == 150 ? 0 : st;
    auto *p = reinterpret_cast<PackageEntry *>(value);
    if ((st = find_locked(p->functions, function, 0, &value, functionLock, kLocDeregister)) != 0)
        return st == 150 ? 0 : st;
    if ((st = ZULDestroyByKeyW(p->functions, 0, function, 0)) != 0) {
        NC_CALL(kLocDeregister, st);
        return st;
    }
    return 0;
}

// Walks a list that has entry locks, calling visit(key, value) for each entry while it is
// locked. 0 at the end, the first failure otherwise (recorded at `loc`).
template <class Visit> int32_t for_each(ZULList *list, int32_t loc, Visit &&visit) {
    ZULCursor *cursor = nullptr;
    Held held;
    int32_t result = 0;
    for (;;) {
        const TBWChar *key = nullptr;
        intptr_t number = 0, value = 0;
        int16_t st = ZULGetNextW(list, 0, &cursor, &key, &number, &value, held.on(list));
        if (st == 150) break;
        if (st != 0) {
            NC_CALL(loc, st);
            result = st;
            break;
        }
        if ((result = visit(key, value)) != 0) break;
        held.release();
    }
    held.release();
    if (cursor) ZULReleaseCursorW(list, 0, &cursor);
    return result;
}

// Every package implementation in the registry's order, each visited with its table under
// the property lock (implementations without a table are skipped).
template <class Visit> int32_t for_each_table(int32_t loc, Visit &&visit) {
    return for_each_instance(kFunctionCallVersion, loc, [&](VQSObject instance) -> int32_t {
        Table t;
        int32_t ts = open_table(instance, true, t, loc);
        if (ts == 150) return 0;
        if (ts != 0) return ts;
        return visit(t);
    });
}

// Whether any implementation registered the function in the package.
int32_t listed(const std::u16string &package, const std::u16string &function, bool *found, int32_t loc) {
    *found = false;
    return for_each_table(loc, [&](Table &t) -> int32_t {
        Held packageLock, functionLock;
        intptr_t value = 0;
        int32_t st = find_locked(t.packages, package.c_str(), 0, &value, packageLock, loc);
        if (st == 150) return 0;
        if (st != 0) return st;
        auto *p = reinterpret_cast<PackageEntry *>(value);
        st = find_locked(p->functions, function.c_str(), 0, &value, functionLock, loc);
        if (st == 0) *found = true;
        return st == 150 ? 0 : st;
    });
}

// A growing list of new strings handed to the caller at the end.
struct StringList {
    std::vector<TBWChar *> items;
    ~StringList() {
        for (TBWChar *s : items) cp_freeW(s);
    }
    bool contains(const TBWChar *s) const {
        for (TBWChar *item : items)
            if (cp_strcmpW(item, s) == 0) return true;
        return false;
    }
    bool add(const TBWChar *s) {
        TBWChar *copy = cp_strdupW(s);
        if (!copy) return false;
        try {
            items.push_back(copy);
        } catch (const std::bad_alloc &) {
            cp_freeW(copy);
            return false;
        }
        return true;
    }
    // Hands the strings out (null and 0 for none).
    bool give(TBWChar ***out, int32_t *count) {
        if (items.empty()) return true;
        auto **array = static_cast<TBWChar **>(zt_malloc(static_cast<ptrdiff_t>(items.size() * sizeof(TBWChar *))));
        if (!array) return false;
        for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
        *out = array;
        *count = static_cast<int32_t>(items.size());
        items.clear();
        return true;
    }
};

int32_t get_package_list(VQSObject manager, TBWChar ***packages, int32_t *count) {
    if (packages) *packages = nullptr;
    if (count) *count = 0;
    if (!manager || !packages || !count) {
        NC_INVALID(kLocPackageList);
        return -1;
    }
    StringList names;
    int32_t st = for_each_table(kLocPackageList, [&](Table &t) {
        return for_each(t.packages, kLocPackageList, [&](const TBWChar *key, intptr_t) -> int32_t {
            if (names.contains(key) || names.add(key)) return 0;
            NC_NO_MEMORY(kLocPackageList);
            return -1;
        });
    });
    if (st != 0) return st;
    if (!names.give(packages, count)) {
        NC_NO_MEMORY(kLocPackageList);
        return -1;
    }
    return 0;
}

int32_t get_function_list(VQSObject manager, const TBWChar *package, TBWChar ***functions, int32_t *count) {
    if (functions) *functions = nullptr;
    if (count) *count = 0;
    if (!manager || !package || !functions || !count) {
        NC_INVALID(kLocFunctionList);
        return -1;
    }
    StringList names;
    int32_t st = for_each_table(kLocFunctionList, [&](Table &t) -> int32_t {
        Held packageLock;
        intptr_t value = 0;
        int32_t fs = find_locked(t.packages, package, 0, &value, packageLock, kLocFunctionList);
        if (fs == 150) return 0;
        if (fs != 0) return fs;
        auto *p = reinterpret_cast<PackageEntry *>(value);
        return for_each(p->functions, kLocFunctionList, [&](const TBWChar *key, intptr_t) -> int32_t {
            if (names.add(key)) return 0;
            NC_NO_MEMORY(kLocFunctionList);
            return -1;
        });
    });
    if (st != 0) return st;
    if (!names.give(functions, count)) {
        NC_NO_MEMORY(kLocFunctionList);
        return -1;
    }
    return 0;
}

int16_t get_help(VQSObject manager, const TBWChar *package, const TBWChar *function, uint32_t *flags,
                 uint32_t *version, TBWChar **shortDescription, TBWChar **description, TBWChar **example,
                 TBWChar ***paramNames, int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                 int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                 TBWChar **resultDescription, int16_t *resultKind) {
    if (flags) *flags = 0;
    if (version) *version = 0;
    empty_help_outputs(shortDescription, description, example, paramNames, paramNamesCount, paramDescriptions,
                       paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);
    if (!manager || !function) {
        NC_INVALID(kLocHelp);
        return -1;
    }
    std::u16string pkg, fn;
    if (!resolve_names(package, function, &pkg, &fn)) {
        NC_NO_MEMORY(kLocHelp);
        return -1;
    }
    Ref implementation;
    int32_t st = find_implementation(pkg, fn, implementation, kLocHelp, function);
    if (st != 0) return static_cast<int16_t>(st);
    Table t;
    if ((st = open_table(implementation.object, true, t, kLocHelp)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    Held packageLock, functionLock;
    intptr_t value = 0;
    if ((st = find_locked(t.packages, pkg.c_str(), 0, &value, packageLock, kLocHelp)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    auto *p = reinterpret_cast<PackageEntry *>(value);
    if ((st = find_locked(p->functions, fn.c_str(), 0, &value, functionLock, kLocHelp)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    auto *f = reinterpret_cast<FunctionEntry *>(value);

    // The package's own count of kinds is always asked for: merging needs to know how many
    // it gave.
    int32_t givenKinds = 0;
    int16_t hs = FunctionCallHelpW(f->implementation, p->name, f->name, f->id, &f->functionData, shortDescription,
                                   description, example, paramNames, paramNamesCount, paramDescriptions,
                                   paramDescriptionsCount, paramKinds, &givenKinds, resultDescription, resultKind);
    if (hs != 0) {
        NC_REPORT(TB_ERRKIND_CALL, hs, kLocHelp, TB_MSG_CALL_FAILED, f->name);
        return -1;
    }
    if (paramKindsCount) *paramKindsCount = givenKinds;
    if (flags) *flags = f->flags;
    if (version) *version = f->version;
    if (shortDescription && !*shortDescription && f->description) {
        if (!(*shortDescription = cp_strdupW(f->description))) {
            NC_NO_MEMORY(kLocHelp);
            return -1;
        }
    }
    if (paramKinds && (f->flags & FCI_FLAG_CHECK_PARAMS)) {
        // The merged array has exactly the registered count: a package that gave fewer
        // kinds is filled up with "take the registered kind", one that gave more is cut.
        const int32_t n = f->parameterCount;
        int16_t *merged = nullptr;
        if (n > 0) {
            merged = static_cast<int16_t *>(zt_malloc(static_cast<ptrdiff_t>(n * sizeof(int16_t))));
            if (!merged) {
                NC_NO_MEMORY(kLocHelp);
                return -1;
            }
            for (int32_t i = 0; i < n; ++i) {
                const int16_t given = *paramKinds && i < givenKinds ? (*paramKinds)[i] : int16_t(FCI_PARAM_REGISTERED);
                merged[i] = (given & FCI_PARAM_REGISTERED) ? f->kinds[i] : given;
            }
        }
        zt_free(*paramKinds);
        *paramKinds = merged;
        if (paramKindsCount) *paramKindsCount = n;
    }
    return 0;
}

// The evaluation shared by the evaluate slot and FCMExecute.
int16_t evaluate(const TBWChar *package, const TBWChar *function, intptr_t key, int16_t reason, VQSObject top,
                 VQSObject node, const VQSObject *arguments, int32_t count, VQSObject result, int32_t loc) {
    if (!function || !key || count < 0 || (count > 0 && !arguments) ||
        (reason != FCI_REASON_INSTANCE_FREE && (!top || !node))) {
        NC_INVALID(loc);
        return -1;
    }
    std::u16string pkg, fn;
    if (!resolve_names(package, function, &pkg, &fn)) {
        NC_NO_MEMORY(loc);
        return -1;
    }
    Ref implementation;
    int32_t st = find_implementation(pkg, fn, implementation, loc, fn.c_str());
    if (st != 0) return static_cast<int16_t>(st);
    Table t;
    if ((st = open_table(implementation.object, false, t, loc)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    Held packageLock, functionLock, instanceLock;
    intptr_t value = 0;
    if ((st = find_locked(t.packages, pkg.c_str(), 0, &value, packageLock, loc)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    auto *p = reinterpret_cast<PackageEntry *>(value);
    if ((st = find_locked(p->functions, fn.c_str(), 0, &value, functionLock, loc)) != 0)
        return st == 150 ? kStatusNotAvailable : int16_t(-1);
    auto *f = reinterpret_cast<FunctionEntry *>(value);

    if (reason == FCI_REASON_INSTANCE_FREE) {
        if (f->flags & FCI_FLAG_INSTANCES) {
            st = ZULDestroyByKeyW(f->instances, 0, nullptr, key);
            if (st != 0 && st != 150) {
                NC_CALL(loc, st);
                return -1;
            }
        }
        return 0;
    }

    InstanceEntry *instance = nullptr;
    if (f->flags & FCI_FLAG_INSTANCES) {
        if ((st = find_locked(f->instances, nullptr, key, &value, instanceLock, loc)) != 0 && st != 150) return -1;
        if (st == 0) {
            instance = reinterpret_cast<InstanceEntry *>(value);
        } else {
            instance = new (std::nothrow) InstanceEntry;
            if (!instance) {
                NC_NO_MEMORY(loc);
                return -1;
            }
            instance->function = f;
            instance->key = key;
            if ((st = ZULSetByKeyW(f->instances, 0, nullptr, key, reinterpret_cast<intptr_t>(instance),
                                   instanceLock.on(f->instances))) != 0) {
                delete instance;
                NC_CALL(loc, st);
                return -1;
            }
        }
        if (!instance->instanceData && (f->flags & FCI_FLAG_NOTIFY_INSTANCE_NEW)) {
            int16_t ns = FunctionCallEvaluateW(f->implementation, p->name, f->name, f->id, key, FCI_REASON_INSTANCE_NEW,
                                               top, node, &f->functionData, &instance->instanceData, arguments, count,
                                               nullptr);
            if (ns != 0) {
                NC_REPORT(TB_ERRKIND_CALL, ns, loc, TB_MSG_CALL_FAILED, fn.c_str());
                return -1;
            }
        }
    }
    if (reason == FCI_REASON_EVALUATE && (f->flags & FCI_FLAG_CHECK_PARAMS) &&
        check_arguments(*f, arguments, count, fn.c_str()) != 0)
        return -1;

    // Copies for the call: no lock is held while the package runs.
    FunctionEntry *const entry = f;
    const uint32_t id = f->id;
    VQSObject functionData = f->functionData;
    VQSObject instanceData = instance ? instance->instanceData : nullptr;
    const VQSObject functionDataBefore = functionData, instanceDataBefore = instanceData;
    const bool hasInstance = instance != nullptr;
    instanceLock.release();
    functionLock.release();
    packageLock.release();

    int16_t es = FunctionCallEvaluateW(implementation.object, pkg.c_str(), fn.c_str(), id, key, reason, top, node,
                                       &functionData, &instanceData, arguments, count, result);
    if (es == kStatusNotAvailable) return kStatusNotAvailable;
    if (es != 0) {
        NC_REPORT(TB_ERRKIND_CALL, es, loc, TB_MSG_CALL_FAILED, fn.c_str());
        return -1;
    }
    if (!hasInstance) {
        discard(instanceData);
        instanceData = nullptr;
    }
    if (functionData == functionDataBefore && (!hasInstance || instanceData == instanceDataBefore)) return 0;

    // Changed data goes back into the records, found again by key. A record replaced in
    // the meantime (deregistered, or registered anew) is not the one the data belongs to.
    auto vanished = [&] {
        NC_REPORT(TB_ERRKIND_CALL, 150, loc, TB_MSG_CALL_FAILED, fn.c_str());
        return int16_t(-1);
    };
    if ((st = find_locked(t.packages, pkg.c_str(), 0, &value, packageLock, loc)) != 0) return vanished();
    p = reinterpret_cast<PackageEntry *>(value);
    if ((st = find_locked(p->functions, fn.c_str(), 0, &value, functionLock, loc)) != 0 ||
        reinterpret_cast<FunctionEntry *>(value) != entry)
        return vanished();
    f = entry;
    if (functionData != functionDataBefore) f->functionData = functionData;
    if (hasInstance && instanceData != instanceDataBefore) {
        if ((st = find_locked(f->instances, nullptr, key, &value, instanceLock, loc)) != 0) return vanished();
        reinterpret_cast<InstanceEntry *>(value)->instanceData = instanceData;
    }
    return 0;
}

int16_t evaluate_slot(VQSObject manager, const TBWChar *package, const TBWChar *function, intptr_t key,
                      int16_t reason, VQSObject top, VQSObject node, const VQSObject *arguments, int32_t count,
                      VQSObject result) {
    if (!manager) {
        NC_INVALID(kLocEvaluate);
        return -1;
    }
    return evaluate(package, function, key, reason, top, node, arguments, count, result, kLocEvaluate);
}

int32_t reload_form(VQSObject manager, VQSObject form) {
    if (!manager || !form) {
        NC_INVALID(kLocReloadForm);
        return -1;
    }
    return 0;
}

// The class token of the stand-alone form node, looked up once it can be found and kept.
VQSClassToken standalone_node_token() {
    static std::atomic<VQSClassToken> cached{nullptr};
    VQSClassToken token = cached.load(std::memory_order_acquire);
    if (token) return token;
    if (VQSObject_GetClassTokenW(kStandaloneNodeClass, kStandaloneNodeVersion, &token) != 0) return nullptr;
    cached.store(token, std::memory_order_release);
    return token;
}

// Stand-alone form nodes made for one call, deleted at the end.
struct Nodes {
    std::vector<VQSObject> items;
    ~Nodes() {
        for (VQSObject n : items) VQSObject_DeleteObjectW(n);
    }
    VQSObject make(VQSClassToken token) {
        VQSObject n = VQSObject_AllocateObjectByTokenW(token, -1, 0, 0, nullptr);
        if (!n) return nullptr;
        try {
            items.push_back(n);
        } catch (const std::bad_alloc &) {
            VQSObject_DeleteObjectW(n);
            return nullptr;
        }
        return n;
    }
};

// FCMExecute, for callers that hold compute parameters: the texts go to the package in
// stand-alone form nodes and the result comes back as a string parameter (type 12, the
// empty string, when no package offers the function).
int32_t handle_old_function(const TBWChar *package, const TBWChar *function, intptr_t key, VQSObject domNode,
                            const VQSObject *parameters, int32_t count, VQSObject result) {
    if (!function || !key || !domNode || count < 0 || (count > 0 && !parameters)) {
        NC_INVALID(kLocExecute);
        return -1;
    }
    VQSClassToken token = standalone_node_token();
    if (!token) {
        NC_CALL(kLocHandleOldFunction, 0);
        return -1;
    }
    Nodes nodes;
    std::vector<VQSObject> arguments;
    try {
        arguments.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        NC_NO_MEMORY(kLocHandleOldFunction);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        VQSObject a = nodes.make(token);
        if (!a) {
            NC_CALL(kLocHandleOldFunction, 0);
            return -1;
        }
        TBWChar *text = nullptr;
        int32_t st = ComputeParameter_GetStringW(parameters[i], &text);
        if (st == 0) st = ZFLSetLiteralW(a, text ? text : u"");
        cp_freeW(text);
        if (st != 0) {
            NC_CALL(kLocHandleOldFunction, st);
            return -1;
        }
        arguments.push_back(a);
    }
    VQSObject holder = nodes.make(token);
    if (!holder) {
        NC_CALL(kLocHandleOldFunction, 0);
        return -1;
    }
    VQSObject formNode = nullptr;
    int32_t st = OMUtils_ConvertToFormNodeP(domNode, &formNode);
    VQSObject top = st == 0 && formNode ? ZFLGetTopNode(formNode) : nullptr;
    if (!top) {
        NC_CALL(kLocHandleOldFunction, st);
        return -1;
    }
    int16_t es = evaluate(package, function, key, FCI_REASON_EVALUATE, top, formNode,
                          arguments.empty() ? nullptr : arguments.data(), count, holder, kLocHandleOldFunction);
    int32_t type = kValueString;
    TBWChar *text = nullptr;
    if (es == kStatusNotAvailable) {
        type = kValueNotAvailable;
    } else if (es != 0) {
        return -1;
    } else if ((st = ZFLGetLiteralExW(holder, nullptr, &text)) != 0) {
        NC_CALL(kLocHandleOldFunction, st);
        return -1;
    }
    if (!result) {
        cp_freeW(text);
        NC_INVALID(kLocSetResult);
        return -1;
    }
    st = ComputeParameter_SetType(result, type);
    if (st == 0) st = ComputeParameter_SetStringW(result, text ? text : u"");
    cp_freeW(text);
    if (st != 0) {
        NC_CALL(kLocHandleOldFunction, st);
        return -1;
    }
    return 0;
}

int32_t execute(VQSObject manager, const TBWChar *package, const TBWChar *function, intptr_t key,
                VQSObject domNode, const VQSObject *parameters, int32_t count, VQSObject result) {
    if (!manager) {
        NC_INVALID(kLocExecute);
        return -1;
    }
    return handle_old_function(package, function, key, domNode, parameters, count, result);
}

int32_t function_exists(VQSObject manager, const TBWChar *package, const TBWChar *function, int32_t *exists) {
    if (exists) *exists = 0;
    if (!manager || !function || !exists) {
        NC_INVALID(kLocExists);
        return -1;
    }
    std::u16string pkg, fn;
    if (!resolve_names(package, function, &pkg, &fn)) {
        NC_NO_MEMORY(kLocExists);
        return -1;
    }
    Ref implementation;
    int32_t st = find_implementation(pkg, fn, implementation, kLocExists, function);
    if (st == kStatusNotAvailable) return 0;
    if (st != 0) return st;
    *exists = 1;
    return 0;
}

// The criteria listener of the handlers that FCMGetDefaultListener makes: an implementation
// matches a (package, function) request when its table has the function, scored by the
// function's registered version, so that the registry picks the newest registration.
int16_t criteria_listener(VQSObject handler, VQSObject candidate, uint32_t, uint32_t, const TBWChar *const *criteria,
                          int32_t count, uint32_t *score, int16_t *match) {
    if (match) *match = kMatchNone;
    if (score) *score = 0;
    if (!handler || !candidate || !criteria || !score || !match || count < 1 || !criteria[0]) {
        NC_INVALID(kLocCriteriaListener);
        return -1;
    }
    Table t;
    int32_t st = open_table(candidate, false, t, kLocCriteriaListener);
    if (st == 150) return 0;
    if (st != 0) return static_cast<int16_t>(st);
    Held packageLock, functionLock;
    intptr_t value = 0;
    if ((st = find_locked(t.packages, criteria[0], 0, &value, packageLock, kLocCriteriaListener)) != 0)
        return st == 150 ? int16_t(0) : int16_t(st);
    if (count < 2) {
        *match = kMatchFull;
        return 0;
    }
    if (!criteria[1]) return 0;
    auto *p = reinterpret_cast<PackageEntry *>(value);
    if ((st = find_locked(p->functions, criteria[1], 0, &value, functionLock, kLocCriteriaListener)) != 0)
        return st == 150 ? int16_t(0) : int16_t(st);
    *score = reinterpret_cast<FunctionEntry *>(value)->version;
    *match = kMatchFull;
    return 0;
}

VQSObject get_default_listener(VQSObject manager) {
    if (!manager) {
        NC_INVALID(kLocGetDefaultListener);
        return nullptr;
    }
    VQSObject handler = VQSObject_AllocateObjectW(kHandlerClass, kHandlerVersion, -1, 0);
    if (!handler) {
        NC_CALL(kLocGetDefaultListener, 0);
        return nullptr;
    }
    int16_t st =
        VQXCriteriaMatchingHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(&criteria_listener), kMatchCriteriaId);
    if (st != 0) {
        NC_CALL(kLocGetDefaultListener, st);
        VQSObject_DeleteObjectW(handler);
        return nullptr;
    }
    // The handler is counted, its creator's reference the caller's (a reference added and
    // released again marks it so): each registration given it holds one of its own, so the
    // caller releases it when it likes and may give it to several.
    if ((st = VQSObject_AddRef(handler)) != 0 || (st = VQSObject_ReleaseRef(handler)) != 0) {
        NC_CALL(kLocGetDefaultListener, st);
        VQSObject_DeleteObjectW(handler);
        return nullptr;
    }
    return handler;
}

// The method-name map: slots 0 to 8 in slot order (FCMFunctionExists is reached by slot).
const char16_t *const kMethodNames[] = {
    u"FCMGetDefaultListener",  u"FCMRegisterFunctionCall", u"FCMDeregisterFunctionCall",
    u"FCMGetFunctionCallPackageList", u"FCMGetFunctionCallList", u"FCMGetFunctionCallHelp",
    u"FCMEvaluateFunctionCall", u"FCMReloadForm",           u"FCMExecute",
};

modulekit::ClassGuard g_guard;

} // namespace

int32_t parse_parameter_types(const char16_t *parameterTypes, int16_t **kinds, int16_t *count,
                              const char16_t **badToken, int32_t *badLength) {
    *kinds = nullptr;
    *count = 0;
    *badToken = nullptr;
    *badLength = 0;
    if (!parameterTypes || !*parameterTypes) return 0;
    int32_t n = 1;
    for (const char16_t *c = parameterTypes; *c; ++c)
        if (*c == u',') ++n;
    if (n > INT16_MAX) {
        *badToken = parameterTypes;
        *badLength = cp_strlenW(parameterTypes);
        return kMsgBadParameterSpec;
    }
    auto *out = static_cast<int16_t *>(zt_malloc(static_cast<ptrdiff_t>(n * sizeof(int16_t))));
    if (!out) return TB_MSG_OUT_OF_MEMORY;
    const char16_t *token = parameterTypes;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t *end = token;
        while (*end && *end != u',') ++end;
        int16_t kind = 0;
        if (end == token && !*end) {
            // The empty slot after a final comma: a parameter of no kind.
        } else if (*token == u'S' || *token == u'A') {
            kind = *token == u'S' ? FCI_PARAM_STRING : FCI_PARAM_ARRAY;
            for (const char16_t *c = token + 1; c < end; ++c) {
                if (*c == u'O') kind |= FCI_PARAM_OPTIONAL;
                else if (*c == u'R') kind |= FCI_PARAM_REPEATING;
            }
        } else {
            zt_free(out);
            *badToken = token;
            *badLength = static_cast<int32_t>(end - token);
            return kMsgBadParameterSpec;
        }
        out[i] = kind;
        token = *end ? end + 1 : end;
    }
    *kinds = out;
    *count = static_cast<int16_t>(n);
    return 0;
}

bool resolve_names(const char16_t *package, const char16_t *function, std::u16string *packageOut,
                   std::u16string *functionOut) {
    try {
        if (package) {
            *packageOut = package;
            *functionOut = function;
            return true;
        }
        const std::u16string text = function;
        const size_t dot = text.rfind(u'.');
        if (dot == std::u16string::npos) {
            *packageOut = u"system";
            *functionOut = text;
        } else {
            *packageOut = text.substr(0, dot);
            *functionOut = text.substr(dot + 1);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace tb::nodecompat::fcm

namespace tb::nodecompat {

int32_t register_function_call_manager_class() {
    using namespace fcm;
    if (g_guard.done == 0) return 0;
    static modulekit::Table<FunctionCallManager_SlotCount> table;
    table.version = kManagerVersion;
    table.set(FunctionCallManager_Slot_FCMGetDefaultListener, &get_default_listener);
    table.set(FunctionCallManager_Slot_FCMRegisterFunctionCall, &register_function_call);
    table.set(FunctionCallManager_Slot_FCMDeregisterFunctionCall, &deregister_function_call);
    table.set(FunctionCallManager_Slot_FCMGetFunctionCallPackageList, &get_package_list);
    table.set(FunctionCallManager_Slot_FCMGetFunctionCallList, &get_function_list);
    table.set(FunctionCallManager_Slot_FCMGetFunctionCallHelp, &get_help);
    table.set(FunctionCallManager_Slot_FCMEvaluateFunctionCall, &evaluate_slot);
    table.set(FunctionCallManager_Slot_FCMReloadForm, &reload_form);
    table.set(FunctionCallManager_Slot_FCMExecute, &execute);
    table.set(FunctionCallManager_Slot_FCMFunctionExists, &function_exists);
    modulekit::ClassDefinition def{};
    def.name = kManagerClass;
    def.version = kManagerVersion;
    def.minVersion = kManagerMinVersion;
    def.base = u"com.vexo.GenericInterface";
    def.baseVersion = 0x01010300u;
    def.flags = VQS_CLASS_OWN_WIDE;
    def.location = kLocRegisterClass;
    def.source = NC_SOURCE;
    def.levelCount = FunctionCallManager_LEVEL + 1;
    def.levels[FunctionCallManager_LEVEL] = {table.epv(), nullptr};
    def.functionNames = kMethodNames;
    def.functionCount = 9;
    return modulekit::register_class(def, g_guard);
}

int32_t publish_function_call_manager(VQSObject vqx) {
    using namespace fcm;
    constexpr int32_t kLocPublish = 2646;
    if (!vqx) {
        NC_INVALID(kLocPublish);
        return -1;
    }
    VQSObject manager = VQSObject_AllocateObjectW(kManagerClass, kManagerVersion, -1, 0);
    if (!manager) {
        NC_CALL(kLocPublish, 0);
        return -1;
    }
    int16_t st = VQXRegisterInterfaceW(vqx, manager, kManagerClass, kManagerVersion, kManagerMinVersion,
                                       kManagerMinVersion, 0, nullptr, 0, nullptr);
    if (st != 0) {
        NC_CALL(kLocPublish, st);
        VQSObject_DeleteObjectW(manager);
        return st;
    }
    // The registry holds the manager from now on.
    VQSObject_ReleaseRef(manager);
    return 0;
}

} // namespace tb::nodecompat
