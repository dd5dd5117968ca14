// The mathematical and financial functions of the "system" package (ids 201 to 223, 401).
#include "fci_sys/call.h"

namespace tb::nodecompat::sysfn {

int32_t fn_sin(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_cos(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_tan(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_asin(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_acos(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_atan(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_rad2deg(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_deg2rad(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_round(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_log(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_exp(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_rand(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_abs(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_compound(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_annuity(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_fact(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_sqrt(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_pi(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_mod(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_power(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_ceiling(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_floor(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_ln(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

int32_t fn_sum(Call &call) { // not built yet
    call.set_result(u"");
    return 0;
}

} // namespace tb::nodecompat::sysfn
