// The group, datagroup, data-model and signature-data functions of the "system" package.
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_getGroupedItem(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_countGroupedItems(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_countDatagroupItems(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_createLocaleCells(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_bindmodelUpdate(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_schemaValidate(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_bindmodelValidate(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getInstanceRef(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getDataByPath(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
