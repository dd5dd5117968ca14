// The header line of a form's bytes read from a data pool, as the translators' vote and
// set-up both read it.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"
#include "translator/header_line.h"

namespace tb::formmodel {

struct HeaderRead {
    HeaderScan scan;
    std::u16string line; // the line's text with its line end (empty unless scan is a line)
};

// Reads the header line at the pool's position. With `consume` the pool is left just
// after the line (when there is one), else where it was. A failure of the pool is
// reported at `location` and returned.
int32_t read_header_line(VQSObject pool, bool consume, int32_t location, HeaderRead *out);

} // namespace tb::formmodel
