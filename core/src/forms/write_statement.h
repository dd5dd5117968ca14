// Writing one statement of a form through the parser of the form's type: the parser that
// the global interface registry holds for the MIME type the form was read with.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// Asks the registry for "com.vexo.xfdl.Parser" (criteria "MIME", type, subtype of the
// node's read MIME type) and calls its ParserWriteOption with the node, the pool, the two
// codes, the second node and the two result places (cleared first). The node and the pool
// are required (107); no parser for the type reports 12502 with the MIME type. The
// reserved arguments are not read.
int16_t ZFLWriteStatement(VQSObject node, VQSObject pool, void *reserved3, int32_t firstCode, int32_t secondCode,
                          void *reserved6, void *reserved7, VQSObject secondNode, int32_t *firstResult,
                          int32_t *secondResult, void *reserved11, void *reserved12);

} // namespace tb::core
