// The environment and conversion functions of the "system" package.
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_applicationName(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_applicationVersionNum(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_applicationVersion(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_decimal(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_countLines(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_isAvailable(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_versionStringToNumber(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_versionNumberToString(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getUniqueID(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getPref(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_empty(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
