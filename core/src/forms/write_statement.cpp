// Writing one statement through the form's parser (see write_statement.h).
#define TB_SOURCE "src/forms/write_statement"

#include "forms/write_statement.h"

#include <string>

#include "Parser.h"
#include "core_report.h"
#include "formNodeP.h"
#include "mime/mime.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

constexpr int32_t kLoc = 12159;
constexpr int32_t kMsgNoParser = 12502; // "Unable to find the parser that understands the document whose MIME type is"
constexpr const char16_t *kParserInterface = u"com.vexo.xfdl.Parser";
constexpr uint32_t kParserVersion = 0x01000300u;

} // namespace

// A failing status from the MIME type read, the registry lookup or the parser goes back to the
// caller, while faults found here return -1.
int16_t ZFLWriteStatement(VQSObject node, VQSObject pool, void *, int32_t firstCode, int32_t secondCode, void *,
                          void *, VQSObject secondNode, int32_t *firstResult, int32_t *secondResult, void *,
                          void *) try {
    // Either result place may be null. Clearing them before the argument check means every early
    // return leaves 0 in those given.
    if (firstResult) *firstResult = 0;
    if (secondResult) *secondResult = 0;
    if (!node || !pool) {
        TB_CORE_INVALID(kLoc);
        return -1;
    }
    char *mime = nullptr;
    int16_t st = ZFLGetReadMIMEType(node, &mime);
    // The text is copied and its buffer freed before the status is looked at, so a failed read
    // frees it too; a null becomes an empty string.
    std::string mimeType = mime ? mime : "";
    cp_freeA(mime);
    if (st != 0) {
        TB_CORE_CALL(kLoc, st);
        return st;
    }
    MimeParts parts;
    if (int32_t fault = mime_split(mimeType.c_str(), false, &parts); fault != 0) {
        TB_CORE_CALL(kLoc, fault);
        return -1;
    }
    // These strings must outlive the lookup, because the criteria array holds bare pointers into
    // them. A type of "text/plain" gives "MIME", "text", "plain".
    const std::u16string type = platform::utf8_to_utf16(parts.type);
    const std::u16string subtype = platform::utf8_to_utf16(parts.subtype);
    const char16_t *criteria[] = {u"MIME", type.c_str(), subtype.c_str()};
    int16_t match = kMatchNone;
    VQSObject parser = nullptr;
    if (TBStatus ls = VQXLookupInterface(VQXGetGlobalVQX(), kParserInterface, kParserVersion, 0, criteria, 3, &match,
                                         &parser);
        ls != 0) {
        TB_CORE_CALL(kLoc, ls);
        return static_cast<int16_t>(ls);
    }
    // A lookup can return 0 without having found a parser, so the match and the pointer are tested
    // separately from the status.
    if (match == kMatchNone || !parser) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLoc, kMsgNoParser, mimeType.c_str());
        return -1;
    }
    st = ParserWriteOption(parser, node, pool, firstCode, secondCode, secondNode, firstResult, secondResult);
    // Released before the status is tested, so success and failure both give the reference back.
    VQSObject_ReleaseRef(parser);
    if (st != 0) TB_CORE_CALL(kLoc, st);
    return st;
}
TB_CORE_C_BOUNDARY(kLoc, -1)

} // namespace tb::core
