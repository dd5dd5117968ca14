// The plain XML canonicalizer that stands in while the system has no canonicalizer for
// XFDL forms: it accepts the method URIs of XFDL forms that name no version (those the
// writer falls back to) and writes the DOM as XML, with an
// XML declaration when "write_xml_version" is "on", in the "encoding" of the options
// (UTF-8, ISO-8859-1 or US-ASCII; characters that the encoding cannot hold are written as
// character references). Registered at start-up only when no canonicalizer answers.
#include <algorithm>
#include <string>

#include "Attr.h"
#include "Canonicalizer_impl.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "formnode/node.h"
#include "formnode/write_options.h"
#include "platform/utf.h"
#include "standins/standins.h"
#include "support/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"
#include "vqxkit/classes.h"

// Turns a DOM node and what lies below it into encoded XML in a data pool, and offers itself to
// the object model as a last resort. register_canonicalizer_stand_in registers the class, probes
// for an existing canonicalizer and registers an instance only if none is found. For a lookup,
// get_voting_member supplies a voter whose cast_vote scores the method URI. write_dom reads the
// options from such a URI and drives a Writer, which recurses over the nodes and passes its output
// to an Output that escapes, encodes and buffers it. The buffer must be flushed once more after
// the walk.
#define NC_SOURCE u"src/nodecompat/standins/canonicalizer"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr const char16_t *kClassName = u"com.Tamberly.nodecompat.PlainXMLCanonicalizer";
constexpr int32_t kLocRegister = 7100;
constexpr int32_t kLocWrite = 7101;
constexpr int32_t kLocVote = 7102;
// Low on purpose: any canonicalizer of the system that accepts the URI wins over this one.
constexpr int32_t kStandInScore = 1;
constexpr int32_t kVoteMethodId = 2040;

// Node types of the DOM.
enum : uint16_t {
    kElement = 1,
    kText = 3,
    kCData = 4,
    kProcessingInstruction = 7,
    kComment = 8,
    kDocument = 9,
};

enum class Charset { kUtf8, kLatin1, kAscii };

// What the options ask of the output.
struct Output {
    VQSObject pool;
    Charset charset = Charset::kUtf8;
    std::string buffer; // written to the pool in pieces
    // Set by a short write and not reset. The walk goes on regardless; write_dom turns the flag
    // into an error after the last flush.
    bool failed = false;

    // Adds the bytes as they are, with no escaping or conversion, so it suits only markup in
    // ASCII, which is the same in all three charsets. Node content has to go through text instead.
    void put(const std::string &bytes) {
        buffer += bytes;
        if (buffer.size() >= 1 << 16) flush();
    }
    // The buffer is emptied even when the write falls short, so it cannot keep growing after a
    // failure. An empty buffer causes no write at all.
    void flush() {
        if (!buffer.empty() && DPWrite(buffer.data(), 1, static_cast<int32_t>(buffer.size()), pool) !=
                                   static_cast<int32_t>(buffer.size()))
            failed = true;
        buffer.clear();
    }
    bool representable(char32_t cp) const {
        return charset == Charset::kUtf8 || (charset == Charset::kLatin1 ? cp <= 0xFF : cp <= 0x7F);
    }
    // Text in the output's encoding; `escape` says which characters become references.
    template <class Escape> void text(const char16_t *s, Escape escape) {
        if (!s) return;
        const size_t n = std::char_traits<char16_t>::length(s);
        // The loop has no increment of its own: utf16_decode moves i past what it has read. A
        // surrogate pair thus arrives as one code point and yields one reference, not two.
        for (size_t i = 0; i < n;) {
            char32_t cp = platform::utf16_decode(s, n, i);
            if (const char *ref = escape(cp)) {
                buffer += ref;
            } else if (!representable(cp)) {
                // Under ISO-8859-1, U+20AC is above 0xFF and becomes "&#8364;", while U+00E9 fits
                // and is stored as the byte 0xE9. Under US-ASCII the limit is 0x7F, so U+00E9
                // becomes "&#233;".
                buffer += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
            } else if (charset == Charset::kUtf8) {
                platform::utf8_put(buffer, cp);
            } else {
                // Code points up to 0xFF have the same number as their ISO-8859-1 byte, and those
                // up to 0x7F as their ASCII byte, so the cast loses nothing after the
                // representable check.
                buffer.push_back(static_cast<char>(cp));
            }
        }
        if (buffer.size() >= 1 << 16) flush();
    }
};

// Escaping ">" keeps the sequence "]]>" out of character data, where XML forbids it. A carriage
// return has to be a reference because a parser would otherwise normalize it to a line feed.
const char *escape_text(char32_t cp) {
    switch (cp) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\r': return "&#13;";
    default: return nullptr;
    }
}

// Values are written between double quotes, so that quote is escaped and the apostrophe is not.
// Tab, line feed and carriage return become references because a parser turns the literal
// characters into spaces when it normalizes an attribute value.
const char *escape_attribute(char32_t cp) {
    switch (cp) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
    }
}

const char *escape_none(char32_t) { return nullptr; }

// Names are compared without regard to ASCII case, so "latin1" matches "LATIN1". The charset and
// the declared name are set together, which keeps the XML declaration in step with the bytes:
// "windows-1252" matches nothing here and gives UTF-8 for both.
Charset charset_of(const std::u16string &encoding, std::u16string *declared) {
    std::u16string upper;
    for (char16_t c : encoding) upper.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
    if (upper == u"ISO-8859-1" || upper == u"ISO8859-1" || upper == u"ISO_8859-1" || upper == u"LATIN1" ||
        upper == u"LATIN-1") {
        *declared = u"ISO-8859-1";
        return Charset::kLatin1;
    }
    if (upper == u"US-ASCII" || upper == u"ASCII") {
        *declared = u"US-ASCII";
        return Charset::kAscii;
    }
    // Any other encoding is written, and declared, as UTF-8.
    *declared = u"UTF-8";
    return Charset::kUtf8;
}

struct Writer {
    Output out;
    bool comments = true;
    int32_t status = 0;

    // Keeps the first error and ignores later ones. A status of 0 is stored as -1, since callers
    // also come here when a call succeeded but delivered no object; the loops stop only on a
    // nonzero status.
    int32_t fail(int32_t st) {
        if (status == 0) status = st ? st : -1;
        return status;
    }

    void name_of(VQSObject node, OwnedText *name) {
        if (int32_t st = Node_GetNodeNameW(node, name->out()); st != 0) fail(st);
    }

    // Writes the start tag, the attributes in the order of the map, the content and the end tag.
    // The name is read once and kept until the end tag. Nested elements come back here through
    // children and node, so stack use grows with the depth of the tree.
    void element(VQSObject node) {
        OwnedText name;
        name_of(node, &name);
        if (status) return;
        out.put("<");
        out.text(name.get(), escape_none);
        OwnedRef attributes;
        uint32_t count = 0;
        int32_t hasAttributes = 0; // 0: yes
        if (int32_t st = Node_HasAttributes(node, &hasAttributes); st != 0) return static_cast<void>(fail(st));
        if (hasAttributes == 0) {
            if (int32_t st = Node_GetAttributes(node, attributes.out()); st != 0) return static_cast<void>(fail(st));
        }
        if (attributes && NamedNodeMap_GetLength(attributes, &count) != 0) return static_cast<void>(fail(-1));
        for (uint32_t i = 0; i < count && !status; ++i) {
            OwnedRef attribute;
            OwnedText attributeName, value;
            if (int32_t st = NamedNodeMap_Item(attributes, i, attribute.out()); st != 0 || !attribute)
                return static_cast<void>(fail(st));
            name_of(attribute, &attributeName);
            if (int32_t st = Node_GetNodeValueW(attribute, value.out()); st != 0) return static_cast<void>(fail(st));
            out.put(" ");
            out.text(attributeName.get(), escape_none);
            out.put("=\"");
            out.text(value.get(), escape_attribute);
            out.put("\"");
        }
        OwnedRef child;
        if (int32_t st = Node_GetFirstChild(node, child.out()); st != 0) return static_cast<void>(fail(st));
        // The start tag is still open at this point, because only the first child decides how it
        // ends: an element without children becomes "<a/>", one with children gets ">" and later
        // "</a>".
        if (!child) {
            out.put("/>");
            return;
        }
        out.put(">");
        children(std::move(child));
        out.put("</");
        out.text(name.get(), escape_none);
        out.put(">");
    }

    // Takes over the reference to the first child and holds one sibling at a time. The next
    // sibling is fetched before the current node's reference is replaced, since it is found
    // through that node.
    void children(OwnedRef child) {
        while (child && !status) {
            node(child);
            OwnedRef next;
            if (int32_t st = Node_GetNextSibling(child, next.out()); st != 0) return static_cast<void>(fail(st));
            child = std::move(next);
        }
    }

    void node(VQSObject n) {
        uint16_t type = 0;
        if (int32_t st = Node_GetNodeType(n, &type); st != 0) return static_cast<void>(fail(st));
        OwnedText value;
        switch (type) {
        case kElement:
            return element(n);
        case kText:
            if (int32_t st = Node_GetNodeValueW(n, value.out()); st != 0) return static_cast<void>(fail(st));
            return out.text(value.get(), escape_text);
        case kCData: {
            if (int32_t st = Node_GetNodeValueW(n, value.out()); st != 0) return static_cast<void>(fail(st));
            // A "]]>" inside the section ends it and opens another after the "]]".
            std::u16string text = value.str();
            // The text "a]]>b" becomes "a]]]]><![CDATA[>b". The replacement is 15 characters long,
            // so the search resumes right behind it; starting again at the same place would find
            // the newly inserted "]]>" and never finish.
            for (size_t at = text.find(u"]]>"); at != std::u16string::npos; at = text.find(u"]]>", at + 15))
                text.replace(at, 3, u"]]]]><![CDATA[>");
            out.put("<![CDATA[");
            out.text(text.c_str(), escape_none);
            return out.put("]]>");
        }
        case kComment:
            if (!comments) return;
            if (int32_t st = Node_GetNodeValueW(n, value.out()); st != 0) return static_cast<void>(fail(st));
            out.put("<!--");
            out.text(value.get(), escape_none);
            return out.put("-->");
        case kProcessingInstruction: {
            OwnedText target;
            name_of(n, &target);
            if (int32_t st = Node_GetNodeValueW(n, value.out()); st != 0) return static_cast<void>(fail(st));
            out.put("<?");
            out.text(target.get(), escape_none);
            // An instruction without data is written as "<?target?>", with no space after the
            // target.
            if (value.filled()) {
                out.put(" ");
                out.text(value.get(), escape_none);
            }
            return out.put("?>");
        }
        case kDocument: {
            OwnedRef first;
            if (int32_t st = Node_GetFirstChild(n, first.out()); st != 0) return static_cast<void>(fail(st));
            OwnedRef child = std::move(first);
            while (child && !status) {
                uint16_t childType = 0;
                Node_GetNodeType(child, &childType);
                // The document type is not written; the nodes around the root go on lines.
                if (childType != 10) {
                    node(child);
                    out.put("\n");
                }
                OwnedRef next;
                if (int32_t st = Node_GetNextSibling(child, next.out()); st != 0) return static_cast<void>(fail(st));
                child = std::move(next);
            }
            return;
        }
        default:
            return; // entity references and document types are not written
        }
    }
};

// A return of 0 with a score of 0 declines the request without an error; -1 is returned only when
// there is nowhere to put the score. Exactly one request object is expected, holding the method
// URI as a string.
int16_t cast_vote(VQSObject, uint32_t, const TBWChar *, const VQSObject *request, int32_t count, int32_t *score) {
    if (!score) return -1;
    *score = 0;
    if (count != 1 || !request || !request[0]) return 0;
    OwnedText key;
    if (VQUDGetStringW(request[0], key.out()) != 0 || key.empty()) return 0;
    // Only the URIs without a version ("<prefix><type>/<subtype>?..."): the writer asks for
    // them when no canonicalizer takes the form's version.
    const std::u16string uri = key.str();
    if (uri.rfind(method_uri_prefix(), 0) != 0) return 0;
    // The length is the distance from the end of the prefix to the "?". Without a "?", find gives
    // npos, and the length is still larger than the rest, so substr takes everything. A path
    // "application/vnd.xfdl" has one slash and scores 1; one more segment makes two slashes and
    // scores 0.
    const std::u16string path = uri.substr(method_uri_prefix().size(), uri.find(u'?') - method_uri_prefix().size());
    if (std::count(path.begin(), path.end(), u'/') == 1) *score = kStandInScore;
    return 0;
}

// Gives the caller a new voting member that calls cast_vote and names this canonicalizer as the
// object to elect. If any step fails, the half-prepared member is released and the caller gets
// null along with the status.
int32_t get_voting_member(VQSObject canonicalizer, VQSObject *member) {
    if (!canonicalizer || !member) {
        NC_INVALID(kLocVote);
        return -1;
    }
    *member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", 0x01010300u, -1, 0);
    int32_t st = *member ? VotingMember_SetObjectProcW(*member, reinterpret_cast<VQSProc>(&cast_vote), kVoteMethodId)
                         : -1;
    if (st == 0) st = VMSetElectableObject(*member, canonicalizer);
    if (st != 0) {
        NC_CALL(kLocVote, st);
        release(*member);
        *member = nullptr;
    }
    return st;
}

int32_t write_dom(VQSObject canonicalizer, VQSObject node, VQSObject pool, const TBWChar *methodUri,
                  const TBWChar *mimeType, uint32_t, TBWChar **writtenType) {
    if (writtenType) *writtenType = nullptr;
    if (!canonicalizer || !node || !pool || !methodUri) {
        NC_INVALID(kLocWrite);
        return -1;
    }
    const std::u16string uri = methodUri;
    const size_t query = uri.find(u'?');
    Writer w;
    w.out.pool = pool;
    bool declaration = false;
    std::u16string encoding = u"UTF-8";
    if (query != std::u16string::npos) {
        // Options with other names are skipped. The declaration needs exactly "on", whereas
        // comments are written unless the value is exactly "off".
        for (const auto &[name, value] : parse_write_options(uri.substr(query + 1))) {
            if (name == u"write_xml_version") declaration = value == u"on";
            else if (name == u"encoding") encoding = value;
            else if (name == u"write_comments") w.comments = value != u"off";
        }
    }
    std::u16string declared;
    w.out.charset = charset_of(encoding, &declared);
    if (declaration) {
        w.out.put("<?xml version=\"1.0\" encoding=\"" + platform::utf16_to_utf8(declared) + "\"?>\n");
    }
    w.node(node);
    uint16_t type = 0;
    // A document node has already put a line feed after its root element, so only a bare element
    // needs one here, and only when a declaration was written.
    if (Node_GetNodeType(node, &type) == 0 && type == kElement && declaration) w.out.put("\n");
    // Runs after a failed walk too, so the pool can hold partial output although the method
    // returns -1. It has to come before the check of failed, because this last write can fail as
    // well.
    w.out.flush();
    if (w.status == 0 && w.out.failed) w.status = -1;
    if (w.status != 0) {
        NC_CALL(kLocWrite, w.status);
        return -1;
    }
    // The type is reported as a fresh copy of the requested one, and only after the document was
    // written; without a requested type it stays null.
    if (writtenType && mimeType) {
        *writtenType = cp_strdupW(mimeType);
        if (!*writtenType) {
            NC_NO_MEMORY(kLocWrite);
            return -1;
        }
    }
    return 0;
}

vqxkit::ClassGuard g_guard;

} // namespace

int32_t register_canonicalizer_stand_in() {
    // Static because the class definition receives a pointer obtained from the table, which is
    // still needed when instances are used after this function has returned.
    static vqxkit::Table<2> table;
    table.version = 0x01000300u;
    table.set(0, &get_voting_member);
    table.set(1, &write_dom);
    vqxkit::ClassDefinition def{};
    def.name = kClassName;
    def.interfaceName = u"" Canonicalizer_CLASS_NAME;
    def.interfaceVersion = Canonicalizer_VERSION;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    if (int32_t st = vqxkit::register_class(def, g_guard); st != 0) return st;

    OwnedRef manager;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st != 0 || !manager) {
        // No object model: nothing to write forms with, nothing to stand in for.
        return 0;
    }
    // Only when no canonicalizer of the system answers for XFDL forms.
    OwnedRef existing;
    const std::u16string probe =
        versioned_method_uri(u"application", u"vnd.xfdl", 0x06050000u, build_write_options(0, 0x06050000u, nullptr, nullptr));
    st = ObjectModelManager_LookupCanonicalizerW(manager, probe.c_str(), existing.out());
    if (st != 0) {
        NC_CALL(kLocRegister, st);
        return st;
    }
    if (existing) return 0;
    OwnedRef canonicalizer(VQSObject_AllocateObjectW(kClassName, vqxkit::kClassVersion, -1, 0));
    if (!canonicalizer) {
        NC_CALL(kLocRegister, 0);
        return -1;
    }
    if ((st = ObjectModelManager_RegisterCanonicalizer(manager, canonicalizer)) != 0) {
        NC_CALL(kLocRegister, st);
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat
