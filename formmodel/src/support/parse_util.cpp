// Owned texts and the DOM builder of the parser, translator and schema classes.
#define FM_SOURCE u"src/formmodel/support/parse_util"
#include "support/parse_util.h"

#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "support/report.h"

namespace tb::formmodel {
// Supplies the schema code with texts allocated by cp_strdupW, to be freed with cp_freeW, and with
// DOM builders obtained step by step from the implementation registry.
TBWChar *new_text(const std::u16string &s) { return cp_strdupW(s.c_str()); }

int32_t new_dom_builder(int32_t location, VQSObject *builder) {
    *builder = nullptr;
    OwnedRef registry, impl, ls;
    // Each step runs only while the status is 0, and a success without an object becomes -1, so
    // one report at the end covers every failure.
    int32_t st = DOMImplementationRegistry_GetSingleton(registry.out());
    if (st == 0 && registry) st = DOMImplementationRegistry_GetDOMImplementationW(registry, nullptr, impl.out());
    registry.reset();
    if (st == 0 && !impl) st = -1;
    if (st == 0) st = DOMImplementation_GetFeatureW(impl, u"LS-Load", u"3.0", ls.out());
    impl.reset();
    if (st == 0 && !ls) st = -1;
    if (st == 0) st = DOMImplementationLS_CreateDOMBuilderW(ls, 1, nullptr, builder);
    if (st == 0 && !*builder) st = -1;
    if (st != 0) FM_CALL(location, st);
    return st;
}

} // namespace tb::formmodel
