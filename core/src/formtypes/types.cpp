// The one table from type code to the code of each form type. A row without a setup is a
// type whose code is not part of this build: a format naming it does not load.
#include "formtypes/calendar.h"
#include "formtypes/check_record.h"
#include "formtypes/numeric.h"
#include "formtypes/time_string.h"

namespace tb::core::ftypes {

const TypeOps kTypeTable[kTypeCount] = {
    {u"void", nullptr, nullptr}, // loads without a setup; its output is its input
    {u"integer", &setup_integer, &check_integer},
    {u"string", &setup_string, &check_string},
    {u"dollar", &setup_dollar, &check_dollar},
    {u"float", &setup_float, &check_float},
    {u"month", &setup_month, &check_month},
    {u"day_of_week", &setup_day_of_week, &check_day_of_week},
    {u"year", &setup_year, &check_year},
    {u"time", &setup_time, &check_time},
    {u"day_of_month", &setup_day_of_month, &check_day_of_month},
    {u"date", &setup_date, &check_date},
};

} // namespace tb::core::ftypes
