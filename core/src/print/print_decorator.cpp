// The print decorator class: four placeholder methods that report that they are not
// implemented.
#define TB_SOURCE "src/print/PrintDecorator"

#include "print/print_decorator.h"

#include <iterator>

#include "PrintDecorator_impl.h"
#include "interfaces/support.h"
#include "generic/generic_interface.h"

namespace tb::core {
namespace {

using W = char16_t;
static_assert(same_name(kPrintDecoratorClass, PrintDecorator_CLASS_NAME) && PrintDecorator_LEVEL == 2);
constexpr int32_t pl(int32_t slot) { return impl_location(PrintDecorator_BASE_ID, slot); }
// The placeholders answer with a 32-bit status, which the functions test in full.
int32_t as32(TBStatus st) { return static_cast<int32_t>(st); }
// Objects are not reference counted; the methods take wide strings.
constexpr int32_t kPrintDecoratorFlags = 0x400;

} // namespace

TBStatus VQS_PrintDecorator_RegisterClass() {
    PrintDecorator_EPV t{};
    PrintDecorator_InitTable(as_epv(t), PrintDecorator_VERSION);
    t.PDStartPrintRun = [](VQSObject o, VQSObject, int32_t *run) -> int32_t {
        return as32(refuse_unimplemented(pl(0), o, run));
    };
    t.PDGetMetrics = [](VQSObject o, int32_t, VQSObject, int32_t, int32_t *header, int32_t *footer) -> int32_t {
        return as32(refuse_unimplemented_optional(pl(1), o, header, footer));
    };
    t.PDGetDecorations = wide_slot<PrintDecorator_PDGetDecorations_SlotA, PrintDecorator_PDGetDecorations_SlotW>(
        +[](VQSObject o, int32_t, VQSObject, int32_t, int32_t, W **a, W **b, W **c, W **d, W **e, W **f) -> int32_t {
            return as32(refuse_unimplemented_optional(pl(2), o, a, b, c, d, e, f));
        });
    t.PDFinishPrintRun = [](VQSObject o, int32_t, VQSObject) -> int32_t {
        return as32(refuse_unimplemented(pl(3), o));
    };
    return register_interface_class(kPrintDecoratorClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                    {nullptr, nullptr, as_epv(t)}, PrintDecorator_MethodNames,
                                    static_cast<int32_t>(std::size(PrintDecorator_MethodNames)),
                                    PrintDecorator_BASE_ID + 1, kPrintDecoratorFlags);
}

} // namespace tb::core
