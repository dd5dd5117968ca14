// The one table from type code to the code of each form type. A row without a setup is a
// type whose code is not part of this build: a format naming it does not load.
#include "ftypes/check_record.h"
#include "ftypes/numeric.h"

namespace tb::core::ftypes {

const TypeOps kTypeTable[kTypeCount] = {
    {u"void", nullptr, nullptr}, // loads without a setup; its output is its input
    {u"integer", &setup_integer, &check_integer},
    {u"string", nullptr, nullptr},
    {u"dollar", &setup_dollar, &check_dollar},
    {u"float", &setup_float, &check_float},
    {u"month", nullptr, nullptr},
    {u"day_of_week", nullptr, nullptr},
    {u"year", nullptr, nullptr},
    {u"time", nullptr, nullptr},
    {u"day_of_month", nullptr, nullptr},
    {u"date", nullptr, nullptr},
};

} // namespace tb::core::ftypes
