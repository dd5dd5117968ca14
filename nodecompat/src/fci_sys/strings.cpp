// The string functions of the "system" package (ids 101 to 114).
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_strlen(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_substr(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_strstr(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_strrstr(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_strpbrk(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_toupper(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_tolower(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_strmatch(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_replace(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_trim(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_URLEncode(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_URLDecode(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_countWords(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_pad(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
