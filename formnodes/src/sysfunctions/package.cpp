// The "system" package object: its evaluation procedure (dispatch by reason and function
// id), its help procedure and its start-up (FCISystemExtensionInit).
#include "sysfunctions/package.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <string>

#include "Extension.h"
#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "VQX.h"
#include "functioncalls/functioncalls.h"
#include "modulekit/number_format.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

#include "formNodeP.h"
#include "formnode/node.h"
#include "sysfunctions/call.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"

#define NC_SOURCE u"src/nodecompat/fci_sys/package"

namespace tb::nodecompat {
namespace {
constexpr int32_t kExtensionInitMethod = 507;
} // namespace
} // namespace tb::nodecompat

namespace tb::nodecompat::sysfn {
namespace {

constexpr int32_t kMsgWrongPackage = 13701;
constexpr int32_t kMsgWrongFunction = 13703;
constexpr int32_t kMsgUnknownReason = 13704;
constexpr int32_t kMsgTooFewArguments = 13708;
constexpr uint32_t kToggleId = 302;

constexpr const char16_t *kPackageClass = u"com.vexo.xfdl.FunctionCall";
constexpr uint32_t kPackageVersion = 0x01010300u;
constexpr uint32_t kPackageImplVersion = 0x01000300u;
constexpr int32_t kEvaluateMethod = 12521;
constexpr int32_t kHelpMethod = 12569;

const HelpRecord *help_of(uint32_t id) {
    for (const HelpRecord &r : kHelp)
        if (r.id == id) return &r;
    return nullptr;
}

// The number of leading required parameters of a function: the entries of its parameter
// types up to the first optional one.
int32_t required_count(uint32_t id) {
    for (const FunctionCallRecordW &f : kFunctions) {
        if (f.id != id) continue;
        int32_t n = 0;
        bool optional = false, any = false;
        for (const char16_t *p = f.parameterTypes; p && !optional; ++p) {
            if (*p == u',' || *p == u'\0') {
                if (any) ++n;
                any = false;
                if (*p == u'\0') break;
                continue;
            }
            if (*p == u'O') optional = true;
            else any = true;
        }
        return n;
    }
    return 0;
}

Handler handler_of(uint32_t id) {
    for (const DispatchEntry &e : kDispatch)
        if (e.id == id) return e.handler;
    return nullptr;
}

} // namespace

int16_t FCISimpleFunctions(VQSObject package, const TBWChar *packageName, const TBWChar *functionName,
                           uint32_t functionId, intptr_t instanceKey, int16_t reason, VQSObject form,
                           VQSObject caller, VQSObject *functionData, VQSObject *instanceData,
                           const VQSObject *arguments, int32_t count, VQSObject result) try {
    // A null name is the empty one: the package is then another one, and the function is
    // found by its id as ever.
    if (!packageName) packageName = u"";
    if (!functionName) functionName = u"";
    if (cp_strcmpW(packageName, u"system") != 0) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgWrongPackage, packageName);
        return -1;
    }
    switch (reason) {
    case kReasonEvaluate:
        break;
    case kReasonInstanceFree:
    case kReasonInstanceNew:
        if (functionId != kToggleId) return 0;
        break;
    case kReasonFunctionFree:
    case kReasonRegister:
        return 0;
    default:
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgUnknownReason, nullptr);
        return -1;
    }
    Handler handler = handler_of(functionId);
    if (!handler) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgWrongFunction, functionName);
        return -1;
    }
    // The functions read their required arguments by position. The manager checks the count
    // before it calls, but the evaluation procedure can also be reached directly, so a call
    // with too few arguments is refused here as the manager would refuse it.
    const int32_t given = arguments ? count : 0;
    if (reason == kReasonEvaluate && given < required_count(functionId)) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, kLocEvaluate, kMsgTooFewArguments, functionName);
        return -1;
    }
    Call call;
    call.package = package;
    call.packageName = packageName;
    call.functionName = functionName;
    call.id = functionId;
    call.instanceKey = static_cast<uintptr_t>(instanceKey);
    call.reason = reason;
    call.form = form;
    call.caller = caller;
    call.functionData = reinterpret_cast<intptr_t *>(functionData);
    call.instanceData = reinterpret_cast<intptr_t *>(instanceData);
    call.args = const_cast<VQSObject *>(arguments);
    call.count = arguments ? count : 0;
    if (int32_t st = handler(call); st != 0) return static_cast<int16_t>(st);
    if (reason != kReasonEvaluate || !result) return 0;
    std::u16string text(call.result());
    if (int32_t st = ZFLSetLiteralW(result, text.c_str()); st != 0) return static_cast<int16_t>(call_failed(st));
    return 0;
} catch (const std::bad_alloc &) {
    // No exception leaves the procedure: a string that could not grow is out of memory.
    return static_cast<int16_t>(no_memory());
}

int32_t FCISimpleFunctionsHelp(VQSObject package, const TBWChar *, const TBWChar *, uint32_t functionId,
                               VQSObject *, TBWChar **description, TBWChar **helpText, TBWChar **example,
                               TBWChar ***paramNames, int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                               int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                               TBWChar **resultDescription, int16_t *resultKind) {
    if (!package) {
        VK_INVALID(NC_SOURCE, kLocHelp);
        return -1;
    }
    // Every output given starts empty. The (short) description is never filled here: the
    // manager supplies the registered one.
    empty_help_outputs(description, helpText, example, paramNames, paramNamesCount, paramDescriptions,
                       paramDescriptionsCount, paramKinds, paramKindsCount, resultDescription, resultKind);

    const HelpRecord *record = help_of(functionId);
    if (!record) return 0;

    // Everything is built into locals first and handed out only when all of it exists, so
    // a failure leaves no partial output behind.
    const int32_t count = record->paramCount < 0 ? 0 : record->paramCount > 8 ? 8 : record->paramCount;
    TBWChar *text = nullptr, *sample = nullptr, *result = nullptr;
    TBWChar **names = nullptr, **descriptions = nullptr;
    int16_t *kinds = nullptr;
    bool ok = true;
    auto dup = [&ok](const char16_t *from) -> TBWChar * {
        if (!ok) return nullptr;
        TBWChar *copy = cp_strdupW(from ? from : u"");
        if (!copy) ok = false;
        return copy;
    };
    auto list = [&ok, count](bool wanted, bool names, const HelpRecord *r) -> TBWChar ** {
        if (!ok || !wanted || count == 0) return nullptr;
        auto **out = static_cast<TBWChar **>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(TBWChar *)) * count));
        if (!out) {
            ok = false;
            return nullptr;
        }
        for (int32_t i = 0; i < count; ++i) {
            const char16_t *from = names ? r->params[i].name : r->params[i].description;
            out[i] = cp_strdupW(from ? from : u"");
            if (!out[i]) {
                cp_freelistW(&out, i);
                ok = false;
                return nullptr;
            }
        }
        return out;
    };
    if (helpText) text = dup(record->text);
    if (example) sample = dup(record->example);
    if (resultDescription) result = dup(record->result);
    names = list(paramNames != nullptr, true, record);
    descriptions = list(paramDescriptions != nullptr, false, record);
    if (ok && paramKinds && count > 0) {
        kinds = static_cast<int16_t *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(int16_t)) * count));
        if (!kinds) ok = false;
        else
            for (int32_t i = 0; i < count; ++i) kinds[i] = record->params[i].kind;
    }
    if (!ok) {
        const int err = errno;
        cp_freeW(text);
        cp_freeW(sample);
        cp_freeW(result);
        if (names) cp_freelistW(&names, count);
        if (descriptions) cp_freelistW(&descriptions, count);
        zt_free(kinds);
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, err, kLocHelp, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    if (helpText) *helpText = text;
    if (example) *example = sample;
    if (resultDescription) *resultDescription = result;
    if (paramNames) *paramNames = names;
    if (paramDescriptions) *paramDescriptions = descriptions;
    if (paramKinds) *paramKinds = kinds;
    for (int32_t *p : {paramNamesCount, paramDescriptionsCount, paramKindsCount})
        if (p) *p = count;
    if (resultKind) *resultKind = record->resultKind;
    return 0;
}

int16_t FCISystemExtensionInit(VQSObject extension, VQSObject registry) {
    if (!extension || !registry) {
        VK_INVALID(NC_SOURCE, kLocExtensionInit);
        return -1;
    }
    VQSObject package = VQSObject_AllocateObjectW(kPackageClass, kPackageVersion, -1, 0);
    if (!package) {
        VK_CALL(NC_SOURCE, kLocExtensionInit, 0);
        return -1;
    }
    int32_t st = FunctionCall_SetObjectProcW(package, reinterpret_cast<VQSProc>(&FCISimpleFunctions),
                                             kEvaluateMethod);
    if (st == 0)
        st = FunctionCall_SetObjectProcW(package, reinterpret_cast<VQSProc>(&FCISimpleFunctionsHelp), kHelpMethod);
    if (st == 0)
        st = VQXRegisterInterfaceW(registry, package, kPackageClass, kPackageVersion, kPackageVersion,
                                   kPackageImplVersion, 0, nullptr, 0, nullptr);
    if (st != 0) {
        VK_CALL(NC_SOURCE, kLocExtensionInit, st);
        release(package);
        return static_cast<int16_t>(st);
    }

    // rand's generator: seeded once, when the package starts.
    seed_random(static_cast<uint64_t>(std::time(nullptr)));

    VQSObject manager = nullptr;
    st = FunctionCallManager_GetSingleton(&manager);
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = FCMBulkRegisterFunctionCallsW(manager, package, u"system", kFunctions, kFunctionCount);
    if (manager) release(manager);
    if (st != 0) {
        VK_CALL(NC_SOURCE, kLocExtensionInit, st);
        VQXDeregisterInterface(registry, package);
        release(package);
        return static_cast<int16_t>(st);
    }
    // The registry and the manager hold the package from here on.
    release(package);
    return 0;
}

} // namespace tb::nodecompat::sysfn

extern "C" int16_t FCITruncateZeros(TBWChar *text) try {
    if (!text) {
        VK_INVALID(NC_SOURCE, tb::nodecompat::sysfn::kLocTruncateZeros);
        return -1;
    }
    std::u16string copy(text);
    tb::modulekit::truncate_zeros(copy);
    // Only characters are removed, so the result fits where the text was.
    copy.copy(text, copy.size());
    text[copy.size()] = u'\0';
    return 0;
} catch (const std::bad_alloc &) {
    VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, errno, tb::nodecompat::sysfn::kLocTruncateZeros, TB_MSG_OUT_OF_MEMORY,
              nullptr);
    return -1;
}

namespace tb::nodecompat {

int32_t start_system_package(VQSObject registry) {
    if (!registry) {
        VK_INVALID(NC_SOURCE, sysfn::kLocExtensionInit);
        return -1;
    }
    // The package starts as an extension module does: an extension object whose
    // initialisation procedure is run once.
    VQSObject extension = VQSObject_AllocateObjectW(u"com.vexo.vqx.Extension", 0x01000300u, -1, 0);
    if (!extension) {
        VK_CALL(NC_SOURCE, sysfn::kLocExtensionInit, 0);
        return -1;
    }
    int32_t st = Extension_SetObjectProcW(extension, reinterpret_cast<VQSProc>(&sysfn::FCISystemExtensionInit),
                                          kExtensionInitMethod);
    if (st == 0) st = ExtensionInit(extension, registry);
    // Extension objects are not reference counted: the one made here is deleted.
    VQSObject_DeleteObjectW(extension);
    if (st != 0) {
        VK_CALL(NC_SOURCE, sysfn::kLocExtensionInit, st);
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat
