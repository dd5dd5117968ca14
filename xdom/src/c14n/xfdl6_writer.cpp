// The XFDL 6 canonical form and W3C Canonical XML 1.0 (see xfdl6_writer.h).
#define XDOM_SOURCE "xdom/c14n/xfdl6_writer"

#include "c14n/xfdl6_writer.h"

#include "support/report.h"

namespace tb::xdom::c14n {

TBStatus write_xfdl6(Xfdl6Variant variant, VQSObject, VQSObject, const char16_t *, uint32_t) {
    XDOM_UNIMPLEMENTED(location(variant, Op::WriteDOM));
    return -1;
}

TBStatus write_xfdl6_to(Xfdl6Variant variant, const xercesc::DOMNode *, const char16_t *, uint32_t,
                        const std::vector<std::pair<std::u16string, std::u16string>> &, ByteSink, void *) {
    XDOM_UNIMPLEMENTED(location(variant, Op::WriteDOM));
    return -1;
}

} // namespace tb::xdom::c14n
