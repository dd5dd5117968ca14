// The edit-check records that format handling builds from an item's "format" option,
// behind one seam. Until the form-types layer supplies its records, none is installed and
// no check record is ever made (as when a form is read with read flag 0x10); a test
// installs a record implementation of its own.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// One implementation of the records. A record is a reference-counted object: an item holds
// it as user data, whose store keeps one reference and gives it back when the item goes,
// so a record ends with the last reference to it (VQSObject_ReleaseRef).
struct CheckRecordFunctions {
    // A new, empty record with one reference for the caller, or null.
    VQSObject (*newRecord)();
    // Loads the record from the format option (the form-types layer reads it through the
    // option's form node); 0 when the record could be built.
    int32_t (*load)(VQSObject record, VQSObject formatOption);
    // The date order: 1 month-day-year, 2 day-month-year, 4 year-month-day, 0 none.
    int32_t (*setUserPrefs)(VQSObject record, int32_t dateOrder);
    int32_t (*setInputString)(VQSObject record, const TBWChar *text);
    // 0 when the text given last is valid.
    int32_t (*checkFinalValue)(VQSObject record);
    // 0 when the text given last counts as empty.
    int32_t (*getInputEmptyFlag)(VQSObject record);
    // The text in the format's presentation, a new string of the API library, or null.
    TBWChar *(*getOutputString)(VQSObject record);
};

// The installed implementation, or null when there is none.
const CheckRecordFunctions *check_record_functions();
// Installs an implementation (null removes it). Records made by a previous one must be
// gone before it is replaced.
void install_check_record_functions(const CheckRecordFunctions *functions);

} // namespace tb::formmodel
