// The functions of the "system" package that read, change, copy, destroy, locate and
// check the nodes of the calling form.
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_set(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_toggle(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_isValidFormat(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_formatString(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_get(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_duplicate(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_generateUniqueName(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_destroy(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getReference(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_checkValidFormats(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getAttr(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_setAttr(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_getPosition(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_for(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_countChildren(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
