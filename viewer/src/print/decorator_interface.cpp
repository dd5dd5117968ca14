// The print decorator behind the PD* C functions (see decorator_interface.h).
#include "print/decorator_interface.h"

#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "PrintDecorator.h"
#include "print/print_decorator.h"
#include "print/print_errors.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::viewer {
namespace {

constexpr const char *kDecoratorClass = "com.vexo.viewer.printing.PrintDecorator";
constexpr uint32_t kDecoratorVersion = 0x01000300u;
// The methods' ids, which the installers take and the errors name as their location.
constexpr int32_t kIdStartRun = 2054, kIdGetMetrics = 2056, kIdGetDecorations = 2058, kIdFinishRun = 2060;
using namespace print_errors;

// The methods' failures, at the method's location.
#define METHOD_ERROR(kind, cause, location, message) TB_PRINT_ERROR(kind, cause, location, message, nullptr)

// One object's decorator; its lock keeps one call at a time on it.
struct Slot {
    std::mutex lock;
    PrintDecorator decorator;
};

std::mutex g_lock; // guards the slots only, never held during a call
// Made once and never destroyed: an object deleted while the program ends still finds it.
using Slots = std::unordered_map<VQSObject, std::shared_ptr<Slot>>;
Slots &g_slots = *new Slots;

std::shared_ptr<Slot> slot_of(VQSObject object) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_slots.find(object);
    return it == g_slots.end() ? nullptr : it->second;
}

// Runs `work` on the object's decorator; an object without one (null, or made before the
// installation) is refused at the method's location.
template <class F> int32_t with_decorator(VQSObject object, int32_t location, int line, F &&work) {
    std::shared_ptr<Slot> s = object ? slot_of(object) : nullptr;
    if (!s) {
        register_error(__FILE__, __DATE__ " " __TIME__, line, kKindNew, 0, location, kMsgBadArguments, nullptr);
        return -1;
    }
    std::lock_guard<std::mutex> g(s->lock);
    return work(s->decorator);
}

int32_t start_run(VQSObject object, VQSObject settings, int32_t *run) {
    return with_decorator(object, kIdStartRun, __LINE__, [&](PrintDecorator &d) {
        if (run) *run = 0;
        return d.start_run(settings, run) ? 0 : -1;
    });
}

int32_t get_metrics(VQSObject object, int32_t, VQSObject page, int32_t lineHeight, int32_t *header,
                    int32_t *footer) {
    return with_decorator(object, kIdGetMetrics, __LINE__, [&](PrintDecorator &d) {
        if (header) *header = 0;
        if (footer) *footer = 0;
        return d.metrics(page, lineHeight, header, footer) ? 0 : -1;
    });
}

// The six texts as new wide strings in the outs that were given (the caller frees them);
// on any failure every text handed out here is freed again and all six are null.
int32_t get_decorations(VQSObject object, int32_t, VQSObject page, int32_t sheet, int32_t sheets, TBWChar **a,
                        TBWChar **b, TBWChar **c, TBWChar **d, TBWChar **e, TBWChar **f) {
    TBWChar **outs[6] = {a, b, c, d, e, f};
    for (TBWChar **o : outs)
        if (o) *o = nullptr;
    return with_decorator(object, kIdGetDecorations, __LINE__, [&](PrintDecorator &decorator) {
        SheetDecorations texts;
        if (!decorator.decorations(page, sheet, sheets, &texts)) return -1;
        for (size_t i = 0; i < 6; ++i) {
            if (!outs[i] || !texts[i]) continue;
            if (int32_t st = ConvertAToW(texts[i]->c_str(), outs[i]); st != 0) {
                for (TBWChar **o : outs)
                    if (o) cp_clearW(o);
                METHOD_ERROR(kKindCall, st, kIdGetDecorations, kMsgCallFailed);
                return -1;
            }
        }
        return 0;
    });
}

// A finished run keeps nothing the next run needs: its texts go with the next start or
// with the object.
int32_t finish_run(VQSObject object, int32_t, VQSObject) {
    return with_decorator(object, kIdFinishRun, __LINE__, [](PrintDecorator &) { return 0; });
}

// A new object of the class gets its decorator and the four procedures; objects of
// classes derived from it keep theirs.
TBStatus on_creation(VQSObject object) {
    if (!object || !object->vepv || !object->vepv->className ||
        std::string_view(object->vepv->className) != kDecoratorClass)
        return 0;
    try {
        auto s = std::make_shared<Slot>();
        std::lock_guard<std::mutex> g(g_lock);
        g_slots[object] = std::move(s);
    } catch (const std::bad_alloc &) {
        METHOD_ERROR(kKindNew, 0, kIdStartRun, kMsgNoMemory);
        return -1;
    }
    const struct {
        VQSProc proc;
        int32_t id;
    } procs[] = {{reinterpret_cast<VQSProc>(&start_run), kIdStartRun},
                 {reinterpret_cast<VQSProc>(&get_metrics), kIdGetMetrics},
                 {reinterpret_cast<VQSProc>(&get_decorations), kIdGetDecorations},
                 {reinterpret_cast<VQSProc>(&finish_run), kIdFinishRun}};
    for (const auto &p : procs) {
        if (int16_t st = PrintDecorator_SetObjectProcW(object, p.proc, p.id); st != 0) {
            // The object never becomes visible: its decorator goes at once.
            std::lock_guard<std::mutex> g(g_lock);
            g_slots.erase(object);
            METHOD_ERROR(kKindCall, st, p.id, kMsgCallFailed);
            return st;
        }
    }
    return 0;
}

// The object goes: its decorator and the texts of its last run go with it. A call still
// running on another thread keeps the decorator until it returns.
TBStatus on_deletion(VQSObject object) {
    std::shared_ptr<Slot> gone;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_slots.find(object);
        if (it == g_slots.end()) return 0;
        gone = std::move(it->second);
        g_slots.erase(it);
    }
    return 0;
}

} // namespace

int32_t install_print_decorator() {
    int32_t st = VQSObject_RegisterClassStartupListener(kDecoratorClass, kDecoratorVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kDecoratorClass, kDecoratorVersion, &on_deletion, 0);
    if (st != 0) METHOD_ERROR(kKindCall, st, kIdStartRun, kMsgCallFailed);
    return st;
}

size_t live_print_decorators() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_slots.size();
}

} // namespace tb::viewer
