// The date and time functions of the "system" package (ids 501 to 512).
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_time(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_date(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_now(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_dateToSeconds(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_day(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_month(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_year(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_hour(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_minute(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_second(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_dayOfWeek(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_endOfMonth(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
