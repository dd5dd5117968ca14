// The XFDL 6 canonical form and W3C Canonical XML 1.0 (see xfdl6_writer.h).
//
// The writer walks the Xerces nodes once and escapes and encodes straight into one
// 64 KiB buffer, which goes to the sink whenever the next piece would not fit: a form
// written to a file goes out in a few large writes, not one system call per 4 KiB.
// Under an XFDL method URI every byte decision is the one signed forms were made with
// (raw text in mixed content, character references passed through, code units encoded
// one by one, declarations compared with every ancestor's, trimmed attribute values);
// under the W3C identifiers (6.2 writer) the writer follows W3C Canonical XML 1.0.
#define XDOM_SOURCE "xdom/c14n/xfdl6_writer"

#include "c14n/xfdl6_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>

#include <xercesc/util/XMLChar.hpp>

#include "Document.h"
#include "Node.h"
#include "VQSUserData.h"
#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "c14n/options.h"
#include "c14n/output_blocks.h"
#include "events/hub.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "seams/seams.h"
#include "support/namespace_rule.h"
#include "support/node_links.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "works/filters.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::c14n {

namespace {

constexpr int32_t kMsgIllegalCharacter = 3584; // "CANONICALIZER_ILLEGAL_CHARACTER"
constexpr int32_t kMsgUnsupportedEncoding = 3920; // "Unable to write form due to an unsupported encoding type"

constexpr char16_t kXmlnsNamespace[] = u"http://www.w3.org/2000/xmlns/";
constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";

// The flag names of the diagnostic output, in the order written.
struct FlagName {
    const char *name;
    uint32_t mask;
};
constexpr FlagName kFlagNames[] = {
    {"XFDL_NO_TRANSMIT_FLAG", 0x1},
    {"XFDL_NO_TRANSMIT_CONTROLLED_FLAG", 0x2},
    {"XFDL_DEFAULT_NODE", 0x800},
    {"XFDL_EXPLICITLY_MARKED_FLAG", 0x1000},
    {"XFDL_FORM_FLAG", 0x80000000u},
    {"XFDL_PAGE_FLAG", 0x40000000u},
    {"XFDL_ITEM_FLAG", 0x20000000u},
    {"XFDL_OPTION_FLAG", 0x10000000u},
    {"XFDL_ARRAY_FLAG", 0x8000000u},
    {"XFDL_ELEMENT_FLAG", 0x4000000u},
};

// Trimming's white space: exactly tab, line feed, vertical tab, form feed, carriage
// return and space, whatever the locale.
inline bool is_trim_space(char16_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

inline bool absent_or_empty(const char16_t *s) { return !s || !*s; }

// UTF-16 code-unit order; an absent string equals the empty one.
int compare(const char16_t *a, const char16_t *b) {
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}
inline bool same(const char16_t *a, const char16_t *b) { return compare(a, b) == 0; }

// One attribute or namespace declaration; the strings belong to the DOM or to the
// writer's own storage and live as long as the write.
struct Record {
    const char16_t *ns = nullptr;
    const char16_t *prefix = nullptr;
    const char16_t *local = nullptr;
    const char16_t *value = nullptr;
};

// The namespace of a declaration the namespace fixup adds: the writer's own copy of the
// xmlns namespace, known by its address. Such a declaration is written even where the XFDL
// rule would find an equal one on any ancestor (a nearer one binds the prefix otherwise).
constexpr char16_t kFixupNamespace[] = u"http://www.w3.org/2000/xmlns/";
inline bool needed(const Record &r) { return r.ns == kFixupNamespace; }

class Writer {
  public:
    static constexpr size_t kBlockBytes = kOutputBlockBytes;

    Writer(Xfdl6Variant variant, const Options &options, ByteSink sink, void *context)
        : v_(variant), o_(options), sink_(sink), context_(context) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    // Every block the write filled is kept for the next write.
    ~Writer() {
        release_held();
        spent_.push_back(std::move(block_));
        give_back_output_blocks(spent_);
    }

    // The inherited declarations: pairs of prefix (empty: default) and URI.
    void set_inherited(const std::vector<std::pair<std::u16string, std::u16string>> &inherited) {
        for (const auto &[prefix, uri] : inherited) add_inherited(prefix.empty() ? nullptr : prefix.c_str(), uri);
    }
    // The xml: attributes the start node inherits (W3C identifiers on a subtree).
    void set_inherited_xml_attributes(std::vector<const DOMAttr *> attrs) { inheritedXml_ = std::move(attrs); }
    void set_legend(const std::vector<std::pair<int32_t, char>> &legend) { legend_ = legend; }
    // The node table of the document written (none: no node has a flags word), found once:
    // the write reads every child's transmit mark and changes none.
    void set_table(const NodeTable *table) {
        table_ = table;
        // A save's or a transmission's write (not a signature's) of a tree in which the read
        // placed options where white space is data.
        readLayout_ = table && table->any_read_layout() && o_.wellFormed && !w3c() && honour_marks();
    }
    // A form before 6.0 written in this layout, for a save or a transmission (its signatures
    // cover its old layout, which writes no text between elements): the layout text before
    // a node left out goes with it (see layout_of_left_out).
    void set_older_form(const DOMNode *start) {
        const DOMNode *form = start->getNodeType() == DOMNode::DOCUMENT_NODE
                                  ? static_cast<const DOMDocument *>(start)->getDocumentElement()
                                  : start;
        const int32_t version = form ? Xerces_FindXFDLVersion(form) : 0;
        olderForm_ = o_.wellFormed && !w3c() && version != 0 && version < kSpaceIndentVersion;
    }
    // The clearing of the transmit marks that the write's caller left to the walk: taken
    // when the write reads the marks of every node of the whole document in its walk;
    // else the clearing is run first. False after an error record.
    bool take_clearing(const DOMNode *start) {
        const DOMNode *parent = start->getParentNode();
        const bool whole = start->getNodeType() == DOMNode::DOCUMENT_NODE ||
                           (parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE);
        auto *doc = const_cast<DOMDocument *>(start->getNodeType() == DOMNode::DOCUMENT_NODE
                                                  ? static_cast<const DOMDocument *>(start)
                                                  : start->getOwnerDocument());
        if (!doc || works::FoldedClearing::take(doc, &fold_) != 0) return false;
        if (fold_ && (!whole || w3c() || !honour_marks())) {
            fold_.reset();
            return works::settle_transmit_marks(doc) == 0;
        }
        return true;
    }
    // After the whole write: the clearing taken is done.
    void finish_clearing() {
        if (fold_) fold_->finish();
        fold_.reset();
    }
    bool write_legend(const std::u16string &text) { return raw(text); }

    // A save's or a submission's write of a whole form: its names judged as its elements
    // are written, and no byte handed to the sink before the whole form is encoded, so that a
    // refused write leaves the pool as it was; a pool that is thrown away on a refusal (a new
    // file replacing a saved one) takes the bytes as they are encoded.
    void set_fixup(const DOMNode *start) {
        const DOMNode *parent = start->getParentNode();
        fixup_ = start->getNodeType() == DOMNode::DOCUMENT_NODE ||
                 (parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE);
    }
    void set_check(const DOMNode *start) {
        if (!o_.checkNames) return;
        check_ = names::WriteCheck(start);
        hold_ = !o_.streamed;
    }
    bool write_declaration() {
        if (!o_.writeXmlVersion || o_.w3c) return true;
        return ascii("<?xml version=\"1.0\" encoding=\"") &&
               raw(o_.encodingGiven ? std::u16string_view(o_.encodingName) : std::u16string_view(u"UTF-8")) &&
               ascii("\"?>");
    }

    bool write_start(const DOMNode *node) {
        const DOMNode *parent = node->getParentNode();
        if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return write_node(node, true);
        if (parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE) return write_node(parent, true);
        return write_node(node, true);
    }

    // After the write: the held blocks go to the sink (`ok`), or none at all.
    bool finish_output(bool ok) {
        if (!hold_) return flush();
        hold_ = false;
        if (!ok) {
            release_held();
            len_ = 0;
            return true;
        }
        for (auto &[block, length] : held_) {
            errno = 0;
            if (!sink_(context_, block.get(), length)) {
                XDOM_ERROR(TB_ERRKIND_OS, errno, loc(Op::WriteString), TB_MSG_CALL_FAILED, nullptr);
                release_held();
                return false;
            }
        }
        release_held();
        return flush();
    }

    // The held blocks are done with (their bytes handed over, or dropped).
    void release_held() {
        for (auto &held : held_) spent_.push_back(std::move(held.first));
        held_.clear();
    }

    bool flush() {
        if (len_ == 0) return true;
        if (hold_) {
            // The filled block is kept as it is and a new one taken: no byte is copied.
            held_.emplace_back(std::move(block_), len_);
            block_ = take_output_block();
            buffer_ = block_.get();
            len_ = 0;
            return true;
        }
        errno = 0;
        if (!sink_(context_, buffer_, len_)) {
            // The pool refused the bytes: the system's error number is the cause.
            XDOM_ERROR(TB_ERRKIND_OS, errno, loc(Op::WriteString), TB_MSG_CALL_FAILED, nullptr);
            return false;
        }
        len_ = 0;
        return true;
    }

  private:
    int32_t loc(Op op) const { return location(v_, op); }
    bool w3c() const { return o_.w3c; }
    // Transmit marks are honoured unless the diagnostic output or (6.1 on) the option
    // "ignore_filters" says otherwise.
    bool honour_marks() const { return !o_.writeFlags && (v_ == Xfdl6Variant::k60 || !o_.ignoreFilters); }
    // Read from the table's set of marked nodes: the writer asks of every node it writes.
    bool marked(const DOMNode *node) const { return table_ && table_->marked(node, cursor_); }
    // The white space before an element left out, in a form before 6.0: the layout the
    // read gives an option it adds (the marking of those versions leaves it unmarked).
    // Written, it would be read again beside the option made again, one line more at every
    // save; left out with its element, a form saved again is saved as it was.
    bool layout_of_left_out(const DOMNode *node) const {
        if (!olderForm_ || node->getNodeType() != DOMNode::TEXT_NODE) return false;
        const DOMNode *next = node->getNextSibling();
        return next && next->getNodeType() == DOMNode::ELEMENT_NODE && marked(next) &&
               Xerces_IsWhitespaceText(node) == 0;
    }

    // The white space the read placed beside its run-time options where white space is data
    // (works/controlled.cpp). A save leaves out each such option with the white space just
    // before it, which is the read's own layout in an item that takes layout; in one where
    // white space is data the read also put white space after the last of them (before the
    // item's last child, when that is no text, or as the end of an item it found empty),
    // and where the item had white space of its own before that last child the options went
    // in after it. Written as the marks say, a form read and saved unchanged would gain a
    // line before that last child, or have its own white space there turned into the
    // indentation, at its first save. Where the options still stand as the read placed
    // them, at the end of the item with nothing but white space among them, a save leaves
    // out the texts the read made and writes the item's own: the item is saved as it was
    // read, and the read of the saved form places the options as before, so every
    // signature reads the same bytes. Signatures cover the tree as it stands (their writes
    // are not well-formed ones): their bytes are those every reader of the file reads.
    // 0: as the marks say; 1: left out; 2: written.
    int read_layout(const DOMNode *node) const {
        if (node->getNodeType() != DOMNode::TEXT_NODE) return 0;
        const uint32_t bits =
            get_xfdl_flags_in(*table_, node) & (XFDL_READ_LAYOUT_ADDED_FLAG | XFDL_READ_LAYOUT_KEPT_FLAG);
        if (!bits || !read_layout_stands(node)) return 0;
        return (bits & XFDL_READ_LAYOUT_ADDED_FLAG) ? 1 : 2;
    }
    bool left_out_option(const DOMNode *n) const {
        return n->getNodeType() == DOMNode::ELEMENT_NODE && marked(n) &&
               (get_xfdl_flags_in(*table_, n) & XFDL_NO_TRANSMIT_CONTROLLED_FLAG);
    }
    bool white_text(const DOMNode *n) const {
        return n->getNodeType() == DOMNode::TEXT_NODE && Xerces_IsWhitespaceText(n) == 0;
    }
    // Whether the text stands in a run of white space and left-out run-time options, one of
    // them at least, that ends at the item's last child, a node that is no text, or that is
    // the whole item.
    bool read_layout_stands(const DOMNode *node) const {
        if (!white_text(node)) return false;
        bool options = false;
        const DOMNode *s = node->getNextSibling();
        for (; s && (white_text(s) || left_out_option(s)); s = s->getNextSibling())
            options = options || s->getNodeType() == DOMNode::ELEMENT_NODE;
        if (s) {
            const short type = s->getNodeType();
            if (s->getNextSibling() || type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) return false;
        }
        const DOMNode *p = node->getPreviousSibling();
        for (; p && (white_text(p) || left_out_option(p)); p = p->getPreviousSibling())
            options = options || p->getNodeType() == DOMNode::ELEMENT_NODE;
        return options && (s || !p);
    }
    // Whether a child of a list whose marks are honoured is left out.
    bool left_out(const DOMNode *node) const {
        if (readLayout_)
            if (const int r = read_layout(node)) return r == 1;
        return marked(node) || layout_of_left_out(node);
    }

    // ---- bytes ----

    bool room(size_t n) {
        if (len_ + n <= kBlockBytes) return true;
        return flush();
    }
    void put(uint8_t b) { buffer_[len_++] = b; }

    [[gnu::cold, gnu::noinline]] bool illegal(char16_t c) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, loc(Op::WriteString), kMsgIllegalCharacter, nullptr);
        if (o_.wellFormed) return not_char(c);
        return false;
    }

    // ---- the safety net: what no reader of XML takes is refused as it is met ----

    // Message 107 naming the node and the rule.
    [[gnu::cold, gnu::noinline]] bool refuse(const std::string &why) {
        const std::string text = "the form cannot be written as it stands, so nothing is written: " + why;
        XDOM_ERROR(TB_ERRKIND_NEW, 0, loc(Op::WriteDOM), TB_MSG_INVALID_PARAMETERS, text.c_str());
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool refuse_names(const std::string &why) {
        const std::string text = "the form would not be read back, so nothing is written: " + why +
                                 " (rename or remove the node, then write again)";
        XDOM_ERROR(TB_ERRKIND_NEW, 0, loc(Op::WriteDOM), TB_MSG_INVALID_PARAMETERS, text.c_str());
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool not_char(uint32_t c) {
        char code[16];
        snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        return refuse(where() + ": it holds " + code +
                      ", a character XML 1.0 cannot carry (none of its characters: a control other than tab, line "
                      "feed and carriage return, a half of a surrogate pair standing alone, U+FFFE or U+FFFF)");
    }
    // The node being written, as a person finds it: its kind and name, and the references
    // of the page, item and option around it.
    [[gnu::cold, gnu::noinline]] std::string where() const {
        const DOMNode *n = current_;
        if (!n) return "a node";
        std::string what;
        switch (n->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
            what = attr_ ? "the attribute \"" +
                               platform::utf16_to_utf8(attr_->prefix ? std::u16string(attr_->prefix) + u":" : u"") +
                               platform::utf16_to_utf8(attr_->local ? attr_->local : u"") + "\" of the element <" +
                               platform::utf16_to_utf8(n->getNodeName()) + ">"
                         : "the element <" + platform::utf16_to_utf8(n->getNodeName()) + ">";
            break;
        case DOMNode::COMMENT_NODE: what = "a comment"; break;
        case DOMNode::PROCESSING_INSTRUCTION_NODE:
            what = "the processing instruction <?" + platform::utf16_to_utf8(n->getNodeName()) + ">";
            break;
        default: what = "the text"; break;
        }
        std::u16string ref;
        for (const DOMNode *a = n; a && a->getNodeType() == DOMNode::ELEMENT_NODE; a = a->getParentNode()) {
            const XMLCh *sid = static_cast<const DOMElement *>(a)->getAttribute(u"sid");
            const std::u16string part = sid && *sid ? std::u16string(sid) : std::u16string();
            if (!part.empty()) ref = ref.empty() ? part : part + u"." + ref;
        }
        if (n->getNodeType() != DOMNode::ELEMENT_NODE)
            for (const DOMNode *a = n->getParentNode(); a && a->getNodeType() == DOMNode::ELEMENT_NODE;
                 a = a->getParentNode()) {
                const XMLCh *sid = static_cast<const DOMElement *>(a)->getAttribute(u"sid");
                if (sid && *sid) ref = ref.empty() ? std::u16string(sid) : std::u16string(sid) + u"." + ref;
            }
        return ref.empty() ? what : what + " in " + platform::utf16_to_utf8(ref);
    }
    // Whether a name (an element's or attribute's qualified name, or a part of one) is one
    // XML with namespaces takes; the answers for the document's pooled name strings are kept
    // for the write, so a name met again costs one comparison.
    bool good_name(const XMLCh *name, bool qualified) {
        if (!name) return false;
        const size_t slot = (reinterpret_cast<uintptr_t>(name) >> 4) % kNamesKept;
        if (goodNames_[slot] == name) return true;
        return judge_name(name, qualified, slot);
    }
    [[gnu::noinline]] bool judge_name(const XMLCh *name, bool qualified, size_t slot) {
        const XMLSize_t n = XMLString::stringLen(name);
        const bool good = n > 0 && (qualified ? XMLChar1_0::isValidQName(name, n) : XMLChar1_0::isValidNCName(name, n));
        if (good) goodNames_[slot] = name;
        return good;
    }
    bool check_element_name(const DOMElement *e) {
        if (!o_.wellFormed) return true;
        const XMLCh *qname = e->getNodeName();
        // An element's name judged once, with its element's kind, is known by its address.
        const size_t slot = (reinterpret_cast<uintptr_t>(qname) >> 4) % kNamesKept;
        if (elementNames_[slot] == qname) return true;
        if (!judge_element_name(e, qname)) return false;
        elementNames_[slot] = qname;
        return true;
    }
    [[gnu::noinline]] bool judge_element_name(const DOMElement *e, const XMLCh *qname) {
        if (!good_name(qname, true))
            return refuse(where() + ": its name is empty or is no name XML with namespaces takes");
        if (!e->getLocalName() && XMLString::indexOf(qname, u':') >= 0)
            return refuse(where() + ": its name has a prefix but the element was made without a namespace, so no "
                                    "declaration can be written for it");
        return true;
    }
    [[gnu::noinline]] static const char *declaration_fault(const Record &r) {
        const std::u16string_view uri = r.value ? std::u16string_view(r.value) : std::u16string_view();
        if (!r.prefix) return ns_rule::declaration_fault(r.local, uri);
        return ns_rule::declaration_fault(u"xmlns:" + std::u16string(r.local ? r.local : u""), uri);
    }
    bool check_attribute_name(const Record &r) {
        if (!o_.wellFormed) return true;
        // A declaration (its own, the fixup's, or one of DOM Level 1 written by its name)
        // of a reserved prefix or namespace, or of a prefix for none.
        if (r.prefix ? same(r.prefix, u"xmlns") : r.local && r.local[0] == u'x' && ns_rule::declares(r.local))
            if (const char *fault = declaration_fault(r)) {
                attr_ = &r;
                const bool ok = refuse(where() + ": " + fault);
                attr_ = nullptr;
                return ok;
            }
        if ((r.prefix && !good_name(r.prefix, false)) || !good_name(r.local, r.prefix == nullptr)) {
            attr_ = &r;
            const bool ok = refuse(where() + ": its name is empty or is no name XML with namespaces takes");
            attr_ = nullptr;
            return ok;
        }
        return true;
    }

    // One character (a code unit, or with the low half in `rest` a pair, which the W3C
    // identifiers and every write but a signature's join) into the output encoding. Gives the number of code units used.
    bool unit(char16_t c, const char16_t *rest, size_t restLength, size_t *used) {
        *used = 1;
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return illegal(c);
        if (c < 0x80) {
            if (!room(1)) return false;
            put(static_cast<uint8_t>(c));
            return true;
        }
        uint32_t cp = c;
        if ((w3c() || o_.wellFormed) && c >= 0xD800 && c <= 0xDBFF && restLength > 0 && rest[0] >= 0xDC00 && rest[0] <= 0xDFFF) {
            cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(rest[0]) - 0xDC00);
            *used = 2;
        }
        if (o_.wellFormed && *used == 1 && ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF))
            return not_char(c);
        if (!o_.utf8) {
            if (cp < 0x100) {
                if (!room(1)) return false;
                put(static_cast<uint8_t>(cp));
                return true;
            }
            char ref[16];
            int n = snprintf(ref, sizeof ref, "&#x%04X;", cp);
            if (!room(static_cast<size_t>(n))) return false;
            for (int k = 0; k < n; ++k) put(static_cast<uint8_t>(ref[k]));
            return true;
        }
        if (!room(4)) return false;
        if (cp < 0x800) {
            put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
        return true;
    }

    // The character at s[i] as it stands, and i moved past it (past both halves of a
    // surrogate pair).
    [[gnu::always_inline]] bool plain(std::u16string_view s, size_t &i) {
        const char16_t c = s[i];
        if (c < 0x80 && c >= 0x20) { // the common case, one byte
            if (len_ == kBlockBytes && !flush()) return false;
            put(static_cast<uint8_t>(c));
            ++i;
            return true;
        }
        size_t used = 1;
        if (!unit(c, s.data() + i + 1, s.size() - i - 1, &used)) return false;
        i += used;
        return true;
    }

    // Text without escaping.
    [[gnu::always_inline]] bool raw(std::u16string_view s) {
        for (size_t i = 0; i < s.size();)
            if (!plain(s, i)) return false;
        return true;
    }
    [[gnu::always_inline]] bool raw(const char16_t *s) { return !s || raw(std::u16string_view(s)); }
    [[gnu::always_inline]] bool ascii(const char *s) {
        size_t n = strlen(s);
        if (!room(n)) return false;
        memcpy(buffer_ + len_, s, n);
        len_ += n;
        return true;
    }

    // "&" that begins a character reference ("&#x" hex digits ";" or "&#" digits ";").
    static bool is_char_ref(std::u16string_view s, size_t i) {
        if (i + 1 >= s.size() || s[i + 1] != u'#') return false;
        size_t k = i + 2;
        if (k < s.size() && s[k] == u'x') {
            size_t h = k + 1;
            while (h < s.size() && ((s[h] >= u'0' && s[h] <= u'9') || (s[h] >= u'A' && s[h] <= u'F') ||
                                    (s[h] >= u'a' && s[h] <= u'f')))
                ++h;
            if (h < s.size() && s[h] == u';') return true;
        }
        while (k < s.size() && s[k] >= u'0' && s[k] <= u'9') ++k;
        return k < s.size() && s[k] == u';';
    }

    // Text escaped as character data (`attribute` false) or as an attribute value.
    bool escaped(std::u16string_view s, bool attribute) {
        for (size_t i = 0; i < s.size();) {
            char16_t c = s[i];
            const char *ref = nullptr;
            switch (c) {
            case u'&':
                if (w3c() || !is_char_ref(s, i)) ref = "&amp;";
                break;
            case u'<': ref = "&lt;"; break;
            case u'>':
                if (!attribute) ref = "&gt;";
                break;
            case u'"':
                if (attribute) ref = "&quot;";
                break;
            case u'\t':
                if (attribute) ref = "&#x9;";
                break;
            case u'\n':
                if (attribute) {
                    if (o_.formatComputes && !w3c() && i + 1 < s.size() && s[i + 1] == u' ') {
                        if (!ascii("&#xA;\n")) return false;
                        i += 2;
                        continue;
                    }
                    ref = "&#xA;";
                }
                break;
            case u'\r': ref = "&#xD;"; break;
            default: break;
            }
            if (ref) {
                if (!ascii(ref)) return false;
                ++i;
                continue;
            }
            if (!plain(s, i)) return false;
        }
        return true;
    }
    bool text(const char16_t *s) { return !s || escaped(std::u16string_view(s), false); }

    // ---- nodes ----

    bool write_flags(const DOMNode *node) {
        uint32_t flags = get_xfdl_flags(node);
        if (!ascii("{")) return false;
        bool first = true;
        for (const FlagName &f : kFlagNames)
            if ((flags & f.mask) == f.mask) {
                if (!first && !ascii(", ")) return false;
                if (!ascii(f.name)) return false;
                first = false;
            }
        if (!ascii("}")) return false;
        if (legend_.empty()) return true;
        // The signatures that lock the node, one column per legend entry.
        std::string locks = "[";
        bool any = false;
        const NodeTable::LockSet held = lock_set_of(node);
        for (const auto &[n, letter] : legend_) {
            const bool locked = (held.word(static_cast<uint32_t>(n / 32)) >> (n % 32)) & 1u;
            locks += locked ? letter : '-';
            any = any || locked;
        }
        locks += "]";
        return !any || ascii(locks.c_str());
    }

    static bool one_type(const DOMNode *first) {
        if (!first) return true;
        DOMNode::NodeType t = first->getNodeType();
        for (const DOMNode *c = first->getNextSibling(); c; c = c->getNextSibling())
            if (c->getNodeType() != t) return false;
        return true;
    }

    // Whether the children of a list are all of one type: asked of the list only when a
    // text child's bytes depend on it, so that most lists are never read twice.
    enum class SameType : uint8_t { Unknown, Yes, No };

    // A child list being written: its first child, the next child to look at, what the
    // list's children are written with, the namespace scope to go back to once the child
    // under way is done, and the element whose end tag follows the list (none for an
    // entity reference's).
    struct ChildList {
        const DOMNode *first;
        const DOMNode *next;
        SameType sameType;
        bool marks;
        size_t noted;
        const DOMElement *close;
    };
    static constexpr size_t kNoChild = static_cast<size_t>(-1);

    // Asks the processor to start reading the node's memory (an element takes three cache
    // lines) before the walk reaches it: the next sibling while the node before it and its
    // subtree are written, the first child while its parent's start tag is.
    static void read_ahead(const DOMNode *node) {
        if (!node) return;
        // The addresses as numbers: the lines after a small node lie outside it.
        const auto p = reinterpret_cast<uintptr_t>(node);
        __builtin_prefetch(node);
        __builtin_prefetch(reinterpret_cast<const void *>(p + 64));
        __builtin_prefetch(reinterpret_cast<const void *>(p + 128));
    }

    [[gnu::always_inline]] void open_children(const DOMNode *parent, const DOMElement *close, std::vector<ChildList> &lists) {
        const DOMNode *first = parent->getFirstChild();
        read_ahead(first);
        lists.push_back({first, first, SameType::Unknown, honour_marks(), kNoChild, close});
    }

    // Whether escaping would change any byte of character data: the characters that
    // escaped() writes otherwise than raw() does.
    static bool escaping_changes(const char16_t *s) {
        if (!s) return false;
        for (; *s; ++s)
            if (*s == u'&' || *s == u'<' || *s == u'>' || *s == u'\r') return true;
        return false;
    }

    // Writes the node and its subtree. The children of elements (and of entity references)
    // are written from an explicit stack of child lists, so that no depth of the tree
    // deepens the call stack.
    // `marksAsked`: the caller has already left out a marked node (a child list does).
    bool write_node(const DOMNode *node, bool sameType, bool marksAsked = false) {
        std::vector<ChildList> lists;
        if (!write_one(node, sameType ? kSameTypeList : kMixedList, marksAsked, lists)) return false;
        // The marked siblings that the walk passes over once the child under way is done:
        // followed one sibling for each step of the walk, each read ahead, so that the walk
        // finds them read where it would otherwise wait for each in turn.
        const DOMNode *scout = nullptr;
        while (!lists.empty()) {
            if (scout) {
                const DOMNode *n = scout->getNextSibling();
                read_ahead(n);
                scout = n && marked(n) ? n : nullptr;
            }
            ChildList &l = lists.back();
            // The child written last is done: the declarations it made go out of scope.
            if (l.noted != kNoChild) {
                if (scope_.size() != l.noted) ++scopeChanges_;
                scope_.resize(l.noted);
                l.noted = kNoChild;
            }
            const DOMNode *c = l.next;
            while (c && l.marks && left_out(c)) {
                if (fold_ && !clear_below(c)) return false;
                c = c->getNextSibling();
            }
            if (!c) {
                const DOMElement *close = l.close;
                lists.pop_back();
                if (close && !(ascii("</") && name(close) && ascii(">"))) return false;
                continue;
            }
            l.next = c->getNextSibling();
            read_ahead(l.next);
            if (l.next && l.marks && marked(l.next)) scout = l.next;
            l.noted = scope_.size();
            const bool marks = l.marks;
            if (!write_one(c, lists.size() - 1, marks, lists)) return false;
        }
        return true;
    }

    // The list a node is written in: the index of its child list on `lists`, or a node
    // written alone, in a list of one type or not.
    static constexpr size_t kSameTypeList = static_cast<size_t>(-1);
    static constexpr size_t kMixedList = static_cast<size_t>(-2);

    // Writes one node of the list `list`; an element or entity reference whose children
    // follow leaves their list on `lists` (the element's end tag is written when the list
    // is done).
    bool write_one(const DOMNode *node, size_t list, bool marksAsked, std::vector<ChildList> &lists) {
        if (o_.writeFlags && !write_flags(node)) return false;
        current_ = node;
        switch (node->getNodeType()) {
        case DOMNode::ELEMENT_NODE: return write_element(static_cast<const DOMElement *>(node), lists);
        case DOMNode::TEXT_NODE: {
            if (!marksAsked && honour_marks() && marked(node)) return true;
            // For a signature, mixed content is written without escaping under the XFDL
            // method URIs (the bytes signatures cover).
            const XMLCh *value = node->getNodeValue();
            if (w3c() || o_.wellFormed || list == kSameTypeList) return text(value);
            if (list == kMixedList) return raw(value);
            // Text that escaping leaves as it is needs no answer of its list.
            if (!escaping_changes(value)) return raw(value);
            ChildList &l = lists[list];
            if (l.sameType == SameType::Unknown) l.sameType = one_type(l.first) ? SameType::Yes : SameType::No;
            return l.sameType == SameType::Yes ? text(value) : raw(value);
        }
        case DOMNode::CDATA_SECTION_NODE:
            if (o_.writeCdata && !w3c())
                return ascii("<![CDATA[") && raw(node->getNodeValue()) && ascii("]]>");
            return text(node->getNodeValue());
        case DOMNode::PROCESSING_INSTRUCTION_NODE: {
            const auto *pi = static_cast<const DOMProcessingInstruction *>(node);
            if (o_.wellFormed && !pi_writable(pi)) return false;
            if (!ascii("<?") || !raw(pi->getTarget())) return false;
            if (!absent_or_empty(pi->getData()) && !(ascii(" ") && raw(pi->getData()))) return false;
            return ascii("?>");
        }
        case DOMNode::COMMENT_NODE:
            if (!o_.writeComments) return true;
            if (o_.wellFormed && !comment_writable(node)) return false;
            return ascii("<!--") && raw(node->getNodeValue()) && ascii("-->");
        case DOMNode::DOCUMENT_NODE: return write_document(node);
        case DOMNode::ENTITY_REFERENCE_NODE:
            // W3C Canonical XML writes what a reference stands for.
            if (w3c() && node->hasChildNodes()) open_children(node, nullptr, lists);
            else if (fold_) return clear_below(node);
            return true;
        default: return true;
        }
    }

    [[gnu::noinline]] bool comment_writable(const DOMNode *comment) {
        const std::u16string_view v = comment->getNodeValue() ? std::u16string_view(comment->getNodeValue()) : u"";
        if (v.find(u"--") != std::u16string_view::npos)
            return refuse(where() + ": it holds \"--\", which XML does not allow inside a comment");
        if (!v.empty() && v.back() == u'-')
            return refuse(where() + ": it ends in \"-\", which XML does not allow before a comment's end");
        return true;
    }
    [[gnu::noinline]] bool pi_writable(const DOMProcessingInstruction *pi) {
        const XMLCh *target = pi->getTarget();
        if (!good_name(target, false))
            return refuse(where() + ": its target is empty or is no name XML with namespaces takes");
        const std::u16string_view t(target);
        if (t.size() == 3 && (t[0] | 0x20) == u'x' && (t[1] | 0x20) == u'm' && (t[2] | 0x20) == u'l')
            return refuse(where() + ": its target \"" + platform::utf16_to_utf8(t) +
                          "\" is reserved by XML for the declaration at the start of a document");
        const XMLCh *data = pi->getData();
        if (data && std::u16string_view(data).find(u"?>") != std::u16string_view::npos)
            return refuse(where() + ": its data holds \"?>\", which would end it early");
        return true;
    }

    bool write_document(const DOMNode *document) {
        if (w3c()) {
            // Comments and processing instructions around the document element, each
            // separated from it by a line feed; nothing else outside it.
            bool seenElement = false;
            for (const DOMNode *c = document->getFirstChild(); c; c = c->getNextSibling()) {
                DOMNode::NodeType t = c->getNodeType();
                if (t == DOMNode::ELEMENT_NODE) {
                    if (!write_node(c, true)) return false;
                    seenElement = true;
                } else if (t == DOMNode::PROCESSING_INSTRUCTION_NODE ||
                           (t == DOMNode::COMMENT_NODE && o_.writeComments)) {
                    if (seenElement && !ascii("\n")) return false;
                    if (!write_node(c, true)) return false;
                    if (!seenElement && !ascii("\n")) return false;
                }
            }
            return true;
        }
        if (fold_ && fold_->top(const_cast<DOMDocument *>(static_cast<const DOMDocument *>(document))) != 0)
            return false;
        const DOMNode *first = document->getFirstChild();
        bool sameType = one_type(first);
        for (const DOMNode *c = first; c; c = c->getNextSibling()) {
            if (c == first && c->getNodeType() == DOMNode::TEXT_NODE && !o_.writeXmlVersion) continue;
            if (!write_node(c, sameType)) return false;
        }
        return true;
    }

    // A namespace declaration by its name alone: under the XFDL URIs any local name or
    // prefix that begins with "xmlns"; under the W3C identifiers exactly "xmlns".
    bool sorts_as_declaration(const Record &r) const {
        if (w3c()) return same(r.prefix, u"xmlns") || (!r.prefix && same(r.local, u"xmlns"));
        const auto xmlns = [](const char16_t *s) { return s && std::u16string_view(s).starts_with(u"xmlns"); };
        return xmlns(r.local) || xmlns(r.prefix);
    }
    bool less(const Record &a, const Record &b) const {
        bool da = sorts_as_declaration(a), db = sorts_as_declaration(b);
        if (da != db) return da;
        if (da) {
            if (!a.prefix != !b.prefix) return !a.prefix;
            return compare(a.local, b.local) < 0;
        }
        int c = compare(a.ns, b.ns);
        if (c != 0) return c < 0;
        return compare(a.local, b.local) < 0;
    }

    static bool is_declaration(const Record &r) {
        return r.prefix ? same(r.prefix, u"xmlns") : same(r.local, u"xmlns");
    }
    static const char16_t *ns_for_equality(const char16_t *ns) {
        return (ns && std::u16string_view(ns) == kXmlnsNamespace) ? nullptr : ns;
    }
    static bool equal(const Record &a, const Record &b) {
        return same(a.value, b.value) && same(a.local, b.local) && !a.prefix == !b.prefix &&
               same(a.prefix, b.prefix) && !ns_for_equality(a.ns) == !ns_for_equality(b.ns) &&
               same(ns_for_equality(a.ns), ns_for_equality(b.ns));
    }
    // The prefix a declaration binds ("" for the default namespace).
    static const char16_t *declared_prefix(const Record &r) { return r.prefix ? r.local : u""; }

    // Whether the declaration adds nothing to what the output already declares.
    bool redundant(const Record &r) const {
        if (w3c()) {
            // The nearest binding of the prefix written on an ancestor decides; with none,
            // only an empty default declaration says nothing new.
            const char16_t *p = declared_prefix(r);
            for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
                if (same(declared_prefix(*it), p)) return same(it->value, r.value);
            return !r.prefix && absent_or_empty(r.value);
        }
        if (v_ == Xfdl6Variant::k60) return false;
        for (const Record &s : scope_)
            if (equal(s, r)) return true;
        return false;
    }

    bool write_attribute(const Record &r) {
        if (!check_attribute_name(r)) return false;
        bool declaration = is_declaration(r);
        if (declaration && !needed(r) && redundant(r)) return true;
        // W3C Canonical XML never writes the declaration of the xml prefix.
        if (declaration && w3c() && r.prefix && same(r.local, u"xml")) return true;
        if (!ascii(" ")) return false;
        if (r.prefix && !(raw(r.prefix) && ascii(":"))) return false;
        if (!raw(r.local) || !ascii("=\"")) return false;
        std::u16string_view value = r.value ? std::u16string_view(r.value) : std::u16string_view();
        if (o_.trimAttrValues && !w3c()) {
            while (!value.empty() && is_trim_space(value.front())) value.remove_prefix(1);
            while (!value.empty() && is_trim_space(value.back())) value.remove_suffix(1);
        }
        attr_ = &r;
        const bool written = escaped(value, true);
        attr_ = nullptr;
        if (!written || !ascii("\"")) return false;
        if (declaration) {
            scope_.push_back(r);
            ++scopeChanges_;
        }
        return true;
    }

    // An element's name as written: its qualified name, which Xerces-C keeps as the
    // prefix, a colon and the local name (or the name alone) through every rename and
    // change of prefix; read from one field of the node where the prefix and local name
    // take two.
    // A node's name: its leading run of printable ASCII (a whole name, mostly) copied a unit
    // to a byte in room made once, the rest as any text.
    bool name(const DOMNode *node) {
        const XMLCh *s = node->getNodeName();
        if (!s) return true;
        size_t n = 0;
        while (s[n] >= 0x20 && s[n] < 0x80) ++n; // stops at the end's NUL too
        if (n > kBlockBytes) return raw(s);
        if (n > 0) {
            if (!room(n)) return false;
            uint8_t *out = buffer_ + len_;
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(s[i]);
            len_ += n;
        }
        return s[n] == 0 || raw(s + n);
    }

    // The clearing of what lies under a node the walk passes over, and under each child of
    // an element whose children are not written.
    bool clear_below(const DOMNode *node) { return fold_->below(const_cast<DOMNode *>(node)) == 0; }
    bool clear_children_below(const DOMElement *element) {
        for (const DOMNode *c = element->getFirstChild(); c; c = c->getNextSibling())
            if (!clear_below(c)) return false;
        return true;
    }

    bool write_element(const DOMElement *element, std::vector<ChildList> &lists) {
        if (fold_ && fold_->element(const_cast<DOMElement *>(element)) != 0) return false;
        current_ = element;
        if (check_.active()) {
            std::string why;
            if (!check_.element(element, &why)) return refuse_names(why);
        }
        if (!check_element_name(element)) return false;
        if (!ascii("<") || !name(element)) return false;
        bool sort = o_.sortAttributes || w3c();
        bool carriesCompute = false;
        bool marks = honour_marks();
        records_.clear();
        prefixed_.clear();
        bool declares = false, prefixedAttributes = false, unprefixedOfNamespace = false;
        // Records of nested elements are made after this element's are written, so one
        // vector serves every level.
        if (const DOMNamedNodeMap *attrs = element->getAttributes()) {
            for (XMLSize_t i = 0, n = attrs->getLength(); i < n; ++i) {
                const DOMNode *a = attrs->item(i);
                if (marks && marked(a)) continue;
                // The value as getNodeValue gives it, read from the attribute's text.
                const XMLCh *value = links::attr_value(static_cast<DOMAttr *>(const_cast<DOMNode *>(a)));
                Record r{a->getNamespaceURI(), a->getPrefix(), a->getLocalName(), value};
                if (!r.local) r.local = a->getNodeName();
                if (same(r.local, u"compute")) carriesCompute = true;
                if (r.prefix) {
                    if (is_declaration(r)) {
                        declares = true;
                    } else {
                        prefixedAttributes = true;
                        if (!sort) prefixed_.push_back(r);
                    }
                } else if (same(r.local, u"xmlns")) {
                    declares = true;
                } else if (!absent_or_empty(r.ns)) {
                    unprefixedOfNamespace = true;
                }
                if (sort) {
                    records_.push_back(r);
                } else if (!write_attribute(r)) {
                    return false;
                }
            }
        }
        if (!inheritedWritten_ && (!inherited_.empty() || !inheritedXml_.empty())) {
            inheritedWritten_ = true;
            for (const Record &r : inherited_)
                if (sort) records_.push_back(r);
                else if (!write_attribute(r)) return false;
            for (const DOMAttr *a : inheritedXml_) {
                // An xml: attribute of an ancestor unless the element sets its own.
                if (element->getAttributeNodeNS(kXmlNamespace, a->getLocalName())) continue;
                Record r{a->getNamespaceURI(), a->getPrefix(), a->getLocalName(), a->getValue()};
                if (sort) records_.push_back(r);
                else if (!write_attribute(r)) return false;
            }
        }
        // Most elements are of the namespace and prefix of the element before them, in the
        // same scope: they are known declared without a look.
        if (fixup_ && (declares || prefixedAttributes || !known_declared(element)) &&
            !fix_namespaces(element, declares, sort))
            return false;
        // Only an attribute of a namespace written without a prefix can share its written
        // name with another.
        if (unprefixedOfNamespace && sort && o_.wellFormed && !distinct_names(element)) return false;
        if (sort) {
            std::stable_sort(records_.begin(), records_.end(),
                             [this](const Record &a, const Record &b) { return less(a, b); });
            for (const Record &r : records_)
                if (!write_attribute(r)) return false;
        }
        if (!ascii(">")) return false;
        if (carriesCompute && o_.removeCval) {
            // no content
            if (fold_ && !clear_children_below(element)) return false;
        } else if (const void *transient = v_ == Xfdl6Variant::k62 ? links::user_data(element, kTransientValueKey)
                                                                    : nullptr) {
            TBWChar *value = nullptr;
            TBStatus st = VQUDGetStringW(static_cast<VQSObject>(const_cast<void *>(transient)), &value);
            if (st != 0) {
                XDOM_CALL(loc(Op::WriteElement), st);
                return false;
            }
            bool ok = text(value);
            cp_freeW(value);
            if (!ok) return false;
            if (fold_ && !clear_children_below(element)) return false;
        } else if (element->hasChildNodes()) {
            // The end tag follows the children.
            open_children(element, element, lists);
            return true;
        }
        return ascii("</") && name(element) && ascii(">");
    }

    // ---- the namespace fixup: a declaration wherever a node's own prefix and namespace are
    // not in scope, so that every element and attribute reads back with its own namespace.
    // A tree whose every prefix is declared where it is used gets no byte more. ----

    static bool same_prefix(const char16_t *a, const char16_t *b) { return same(a, b); }

    // The namespace `prefix` (null or empty: the default one) is bound to at `element` in
    // the output: by a declaration the fixup adds to the element, by one of the element's
    // own, or by one written on an ancestor; false when it is bound nowhere (an unbound
    // default namespace is no namespace, and known).
    bool bound_at(const DOMElement *element, const char16_t *prefix, const char16_t **uri) {
        for (const auto &[p, u] : fixups_)
            if (same_prefix(p, prefix)) {
                *uri = u;
                return true;
            }
        if (const DOMNamedNodeMap *attrs = element->getAttributes()) {
            const bool marks = honour_marks();
            for (XMLSize_t i = 0, n = attrs->getLength(); i < n; ++i) {
                const DOMNode *a = attrs->item(i);
                const XMLCh *ap = a->getPrefix();
                const bool declaration = ap ? same(ap, u"xmlns") : same(a->getNodeName(), u"xmlns");
                if (!declaration || (marks && marked(a))) continue;
                if (!same_prefix(ap ? a->getLocalName() : u"", prefix)) continue;
                const XMLCh *value = links::attr_value(static_cast<DOMAttr *>(const_cast<DOMNode *>(a)));
                // One the writer leaves out (equal to an ancestor's) binds nothing here.
                if (redundant(Record{a->getNamespaceURI(), ap, ap ? a->getLocalName() : a->getNodeName(), value}))
                    continue;
                *uri = value;
                return true;
            }
        }
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
            if (same_prefix(declared_prefix(*it), prefix)) {
                *uri = it->value;
                return true;
            }
        if (same(prefix, u"xml")) {
            *uri = kXmlNamespace;
            return true;
        }
        *uri = u"";
        return absent_or_empty(prefix);
    }
    // Whether the element itself (its own declarations or the fixup's) binds the prefix.
    bool bound_on(const DOMElement *element, const char16_t *prefix) {
        for (const auto &[p, u] : fixups_)
            if (same_prefix(p, prefix)) return true;
        const DOMNamedNodeMap *attrs = element->getAttributes();
        for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
            const DOMNode *a = attrs->item(i);
            const XMLCh *ap = a->getPrefix();
            if (ap ? same(ap, u"xmlns") && same_prefix(a->getLocalName(), prefix)
                   : same(a->getNodeName(), u"xmlns") && absent_or_empty(prefix)) {
                const Record r{a->getNamespaceURI(), ap, ap ? a->getLocalName() : a->getNodeName(),
                               links::attr_value(static_cast<DOMAttr *>(const_cast<DOMNode *>(a)))};
                if (!redundant(r)) return true;
            }
        }
        return false;
    }

    // Two attributes the element's start tag would write under one name (one of a
    // namespace without a prefix beside one of no namespace): XML takes an attribute once.
    [[gnu::noinline]] bool distinct_names(const DOMElement *element) {
        for (size_t i = 0; i < records_.size(); ++i)
            for (size_t k = i + 1; k < records_.size(); ++k) {
                const Record &a = records_[i], &b = records_[k];
                if (!same(a.local, b.local) || !same(a.prefix, b.prefix)) continue;
                current_ = element;
                attr_ = &a;
                const bool ok = refuse(where() + ": the element holds two attributes written \"" +
                                       platform::utf16_to_utf8(a.prefix ? std::u16string(a.prefix) + u":" : u"") +
                                       platform::utf16_to_utf8(a.local ? a.local : u"") +
                                       "\" (one of them of a namespace without a prefix), which XML does not allow");
                attr_ = nullptr;
                return ok;
            }
        return true;
    }

    bool known_declared(const DOMElement *element) const {
        const XMLCh *ns = element->getNamespaceURI();
        // One of no namespace, where the default namespace was last found undeclared in this
        // same scope (a signature's bytes judge it by the tree's own declarations instead).
        if (!ns || !*ns) return o_.wellFormed && scopeChanges_ == undeclaredAt_;
        return scopeChanges_ == knownAt_ && element->getPrefix() == knownPrefix_ && ns == knownNs_;
    }

    // An element of no namespace reads back in none only where no default namespace is in
    // force: under one it is written with xmlns="" (DOM Level 3's namespace fixup). A tree
    // read from a file gives such an element xmlns="" itself or holds it where no default
    // namespace is declared, so its bytes stay as they were.
    bool undeclare_default(const DOMElement *element, bool sort) {
        // A name with a prefix but no namespace has no declaration to take (the name check
        // refuses it where it judges names).
        if (element->getPrefix() || XMLString::indexOf(element->getNodeName(), u':') >= 0) return true;
        if (!o_.wellFormed) return undeclare_default_signed(element, sort);
        const char16_t *uri = nullptr;
        bound_at(element, nullptr, &uri);
        if (absent_or_empty(uri)) {
            undeclaredAt_ = scopeChanges_;
            return true;
        }
        if (bound_on(element, nullptr)) {
            current_ = element;
            // A declaration no reader takes is named as such, whatever the element's own
            // namespace (the attribute's own check would find it next).
            const XMLCh *declared = element->getAttributeNS(kXmlnsNamespace, u"xmlns");
            if (const char *fault = ns_rule::declaration_fault(u"xmlns", declared ? declared : u""))
                return refuse(where() + ": " + fault);
            return refuse(where() + ": it is of no namespace, yet it declares the default namespace on itself");
        }
        fixups_.emplace_back(nullptr, u"");
        return true;
    }

    // The bytes a signature covers judge an element of no namespace by the tree's own
    // declarations (and the namespaces of the elements above it), not by what the XFDL rule
    // leaves out of the output: a tree read from a file needs no declaration there, so the
    // bytes of every signed form stay as they were, and a tree made in memory gets the
    // declaration its saved file will hold, left out where that file's would be (an equal
    // one written above). So a signature made in memory verifies after a save and a read.
    [[gnu::noinline]] bool undeclare_default_signed(const DOMElement *element, bool sort) {
        if (element->getAttributeNodeNS(kXmlnsNamespace, u"xmlns")) return true;
        const XMLCh *above = u"";
        for (const DOMNode *n = element->getParentNode(); n && n->getNodeType() == DOMNode::ELEMENT_NODE;
             n = n->getParentNode()) {
            const auto *e = static_cast<const DOMElement *>(n);
            if (const DOMAttr *d = e->getAttributeNodeNS(kXmlnsNamespace, u"xmlns")) {
                above = d->getValue();
                break;
            }
            // An element without a prefix stands in the default namespace it is of.
            if (!e->getPrefix() && XMLString::indexOf(e->getNodeName(), u':') < 0) {
                above = e->getNamespaceURI();
                break;
            }
        }
        if (absent_or_empty(above)) return true;
        const Record d{nullptr, nullptr, u"xmlns", u""};
        if (sort) {
            records_.push_back(d);
            return true;
        }
        return write_attribute(d);
    }

    [[gnu::noinline]] bool fix_namespaces(const DOMElement *element, bool declares, bool sort) {
        fixups_.clear();
        const XMLCh *ns = element->getNamespaceURI();
        // An element of a namespace gets its own declared; one of no namespace the default
        // namespace undeclared.
        if (ns && *ns) {
            const XMLCh *prefix = element->getPrefix();
            const bool known = !declares && scopeChanges_ == knownAt_ && prefix == knownPrefix_ && ns == knownNs_;
            if (!known) {
                const char16_t *uri = nullptr;
                if (!bound_at(element, prefix, &uri) || !same(uri, ns)) {
                    if (bound_on(element, prefix)) {
                        current_ = element;
                        return refuse(where() + ": its prefix is declared on the element itself for another namespace");
                    }
                    fixups_.emplace_back(prefix, ns);
                } else if (!declares) {
                    knownAt_ = scopeChanges_;
                    knownPrefix_ = prefix;
                    knownNs_ = ns;
                }
            }
        } else if (!undeclare_default(element, sort)) {
            return false;
        }
        std::vector<Record> &attributes = sort ? records_ : prefixed_;
        for (Record &r : attributes) {
            if (!r.prefix || is_declaration(r) || absent_or_empty(r.ns) || same(r.prefix, u"xml")) continue;
            const char16_t *uri = nullptr;
            if (bound_at(element, r.prefix, &uri) && same(uri, r.ns)) continue;
            if (!bound_on(element, r.prefix)) {
                fixups_.emplace_back(r.prefix, r.ns);
                continue;
            }
            // The prefix is bound on this element to another namespace: the attribute takes
            // a prefix of its own (possible only where the attributes are written together).
            if (!sort) {
                attr_ = &r;
                const bool ok = refuse(where() + ": its prefix is bound on its element to another namespace");
                attr_ = nullptr;
                return ok;
            }
            for (int k = 1;; ++k) {
                std::u16string candidate = u"ns" + platform::utf8_to_utf16(std::to_string(k));
                const char16_t *taken = nullptr;
                if (bound_at(element, candidate.c_str(), &taken)) continue;
                storage_.emplace_back(std::move(candidate));
                r.prefix = storage_.back().c_str();
                fixups_.emplace_back(r.prefix, r.ns);
                break;
            }
        }
        for (const auto &[p, u] : fixups_) {
            const Record d = absent_or_empty(p) ? Record{kFixupNamespace, nullptr, u"xmlns", u}
                                                : Record{kFixupNamespace, u"xmlns", p, u};
            if (sort) records_.push_back(d);
            else if (!write_attribute(d)) return false;
        }
        return true;
    }

    void add_inherited(const char16_t *prefix, const std::u16string &uri) {
        // Once per declaration: a prefixed one as xmlns:prefix, a default one as xmlns.
        bool prefixed = prefix && std::u16string_view(prefix) != u"xmlns";
        for (const Record &r : inherited_)
            if (!r.ns && same(r.value, uri.c_str()) &&
                (prefixed ? (same(r.prefix, u"xmlns") && same(r.local, prefix)) : (!r.prefix && same(r.local, u"xmlns"))))
                return;
        storage_.emplace_back(uri);
        const char16_t *value = storage_.back().c_str();
        if (prefixed) {
            storage_.emplace_back(prefix);
            inherited_.push_back({nullptr, u"xmlns", storage_.back().c_str(), value});
        } else {
            inherited_.push_back({nullptr, nullptr, u"xmlns", value});
        }
    }

    Xfdl6Variant v_;
    const Options &o_;
    ByteSink sink_;
    void *context_;
    OutputBlock block_{take_output_block()};
    uint8_t *buffer_ = block_.get(); // the block being filled
    // A checked write's filled blocks, held until the whole form is encoded.
    bool hold_ = false;
    std::vector<std::pair<OutputBlock, size_t>> held_;
    // The held blocks once their bytes are handed over or dropped, given back at the end.
    std::vector<OutputBlock> spent_;
    size_t len_ = 0;
    std::vector<Record> inherited_;
    std::vector<const DOMAttr *> inheritedXml_;
    bool inheritedWritten_ = false;
    std::vector<Record> scope_;
    std::vector<Record> records_;
    std::deque<std::u16string> storage_;
    std::vector<std::pair<int32_t, char>> legend_;
    const NodeTable *table_ = nullptr;
    mutable NodeTable::MarkCursor cursor_; // the last page marked() asked of the table
    bool olderForm_ = false;               // set_older_form
    bool readLayout_ = false;              // set_table: see read_layout
    std::unique_ptr<works::FoldedClearing> fold_;
    names::WriteCheck check_{nullptr};
    // The namespace fixup: on for a write of the whole document.
    bool fixup_ = false;
    std::vector<std::pair<const char16_t *, const char16_t *>> fixups_; // the element's added declarations
    std::vector<Record> prefixed_; // the element's prefixed attributes, where they are written at once
    uint64_t scopeChanges_ = 0;    // counts every change of scope_
    // The last element's prefix and namespace found declared, and the scope they were found in.
    uint64_t knownAt_ = ~uint64_t{0};
    const XMLCh *knownPrefix_ = nullptr, *knownNs_ = nullptr;
    // The scope in which the default namespace was last found undeclared.
    uint64_t undeclaredAt_ = ~uint64_t{0};
    const DOMNode *current_ = nullptr; // the node being written, for a refusal's text
    const Record *attr_ = nullptr;     // and the attribute, while its value is
    static constexpr size_t kNamesKept = 64;
    const XMLCh *goodNames_[kNamesKept] = {};
    const XMLCh *elementNames_[kNamesKept] = {}; // element names judged, with their kind
};

} // namespace

namespace {

using Inherited = std::vector<std::pair<std::u16string, std::u16string>>;

bool is_declaration_attr(const DOMNode *a) {
    const XMLCh *prefix = a->getPrefix();
    const XMLCh *local = a->getLocalName();
    return prefix ? same(prefix, u"xmlns") : same(local, u"xmlns");
}

// What W3C Canonical XML gives the apex of a subtree from its ancestors: every namespace
// in scope there that the apex does not declare itself (an empty default one says
// nothing), and the xml: attributes of the nearest ancestor that sets each.
void w3c_inheritance(const DOMNode *node, Inherited *namespaces, std::vector<const DOMAttr *> *xmlAttrs) {
    if (!node || node->getNodeType() != DOMNode::ELEMENT_NODE) return;
    const DOMNode *parent = node->getParentNode();
    if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE) return;
    std::vector<std::u16string> seen; // prefixes bound already ("" for the default)
    auto note = [&](const DOMNode *element, bool apex) {
        const DOMNamedNodeMap *attrs = element->getAttributes();
        for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
            const DOMNode *a = attrs->item(i);
            if (is_declaration_attr(a)) {
                std::u16string prefix = a->getPrefix() ? a->getLocalName() : u"";
                if (std::find(seen.begin(), seen.end(), prefix) != seen.end()) continue;
                seen.push_back(prefix);
                const XMLCh *value = a->getNodeValue();
                if (!apex && !(prefix.empty() && absent_or_empty(value)) && prefix != u"xml")
                    namespaces->emplace_back(prefix, value ? value : u"");
            } else if (!apex && same(a->getNamespaceURI(), kXmlNamespace)) {
                bool taken = false;
                for (const DOMAttr *t : *xmlAttrs) taken = taken || same(t->getLocalName(), a->getLocalName());
                if (!taken) xmlAttrs->push_back(static_cast<const DOMAttr *>(a));
            }
        }
    };
    note(node, true);
    for (const DOMNode *e = parent; e && e->getNodeType() == DOMNode::ELEMENT_NODE; e = e->getParentNode())
        note(e, false);
    // The apex's own xml: attributes win over the inherited ones (checked when written).
}

// The letters of the 6.0 diagnostic legend, one per listed signature with a reference.
constexpr char kLegendLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789?";

TBStatus run(Xfdl6Variant variant, const DOMNode *node, const Options &options, const Inherited &inherited,
             const std::vector<std::pair<int32_t, char>> &legend, const std::u16string *legendText, ByteSink sink,
             void *context) {
    auto writer = std::make_unique<Writer>(variant, options, sink, context);
    if (options.w3c) {
        Inherited namespaces;
        std::vector<const DOMAttr *> xmlAttrs;
        w3c_inheritance(node, &namespaces, &xmlAttrs);
        writer->set_inherited(namespaces);
        writer->set_inherited_xml_attributes(std::move(xmlAttrs));
    } else if (variant != Xfdl6Variant::k60) {
        writer->set_inherited(inherited);
    }
    writer->set_legend(legend);
    writer->set_table(NodeTable::of(node, false));
    writer->set_older_form(node);
    writer->set_check(node);
    writer->set_fixup(node);
    bool ok = guarded(location(variant, Op::WriteDOM), [&]() -> TBStatus {
                  if (!writer->take_clearing(node)) return -1;
                  if (legendText && !legendText->empty() && !writer->write_legend(*legendText)) return -1;
                  if (!writer->write_declaration() || !writer->write_start(node)) return -1;
                  writer->finish_clearing();
                  return 0;
              }) == 0;
    // What was written before a failure still goes to the sink, unless the write held its
    // bytes: a refused save hands over none.
    bool flushed = writer->finish_output(ok);
    return ok && flushed ? 0 : -1;
}

bool pool_sink(void *context, const uint8_t *bytes, size_t length) {
    return DPWrite(bytes, static_cast<int32_t>(length), 1, static_cast<VQSObject>(context)) == 1;
}

bool read_options(Xfdl6Variant variant, const char16_t *methodUri, uint32_t flags, Options *options) {
    std::u16string bad;
    if (parse_options(variant, methodUri, flags, options, &bad) != 0) {
        std::string extra = platform::utf16_to_utf8(bad);
        XDOM_ERROR(TB_ERRKIND_NEW, 0, location(variant, Op::WriteDOM), kMsgUnsupportedEncoding, extra.c_str());
        return false;
    }
    return true;
}

// The namespaces the subtree of a start node uses without declaring them, as the
// document work tells them, each declared with the prefix it has at the node (and also
// as the default namespace when it is that) or else as the default namespace.
TBStatus inherited_namespaces(Xfdl6Variant variant, VQSObject node, const DOMNode *xnode, Inherited *out) {
    const int32_t loc = location(variant, Op::WriteDOM);
    VQSObject document = nullptr;
    TBStatus st = Node_GetOwnerDocument(node, &document);
    if (st != 0 || !document) {
        XDOM_CALL(loc, st ? st : -1);
        return -1;
    }
    VQSObject argument = works::make_node_value(node, loc);
    if (!argument) {
        nodes::release(document);
        return -1;
    }
    VQSObject *results = nullptr;
    int32_t count = 0;
    st = Document_PerformWorkW(document, u"CalculateInheritedVisibleNamespaces", &argument, 1, &results, &count);
    nodes::release(argument);
    nodes::release(document);
    if (st != 0) {
        XDOM_CALL(loc, st);
        return -1;
    }
    for (int32_t i = 0; i < count && st == 0; ++i) {
        // A value without a string: a prefix bound by no declaration (xml, which XML binds
        // itself): nothing to declare.
        int32_t type = 0;
        st = VQUDGetType(results[i], &type);
        if (st == 0 && type == 0) continue;
        TBWChar *uri = nullptr;
        if (st == 0) st = VQUDGetStringW(results[i], &uri);
        if (st != 0) {
            XDOM_CALL(loc, st);
            break;
        }
        std::u16string u = uri ? uri : u"";
        cp_freeW(uri);
        const XMLCh *prefix = xnode->lookupPrefix(u.empty() ? nullptr : u.c_str());
        if (prefix) {
            out->emplace_back(prefix, u);
            if (xnode->isDefaultNamespace(u.c_str())) out->emplace_back(u"", u);
        } else {
            out->emplace_back(u"", u);
        }
    }
    for (int32_t i = 0; i < count; ++i) nodes::release(results[i]);
    zt_free(results);
    return st == 0 ? 0 : -1;
}

// The 6.0 legend: one letter per signature of the form that has a reference.
TBStatus legend_of(DOMNode *node, int32_t loc, std::vector<std::pair<int32_t, char>> *legend, std::u16string *text) {
    // The signatures are those of the form globals of the node's document.
    VQSObject document = nullptr;
    TBStatus st = nodes::wrap(nodes::document_of(node), &document, loc);
    if (st != 0) return st;
    const TBFormGlobals *globals = nullptr;
    st = form_globals(document, &globals, loc);
    nodes::release(document);
    if (st != 0 || !globals) {
        if (st == 0) XDOM_CALL(loc, -1);
        return -1;
    }
    size_t next = 0;
    for (int32_t i = 0; i < globals->signatureCount; ++i) {
        const SignatureEntry &s = globals->signatures[i];
        if (!s.reference) continue;
        char letter = kLegendLetters[next];
        if (next + 2 < sizeof kLegendLetters) ++next; // "?" serves every further signature
        legend->emplace_back(i, letter);
        *text += static_cast<char16_t>(letter);
        *text += u" - ";
        *text += s.reference;
        *text += u"\n";
    }
    if (!text->empty()) *text += u"\n";
    return 0;
}

} // namespace

TBStatus write_xfdl6(Xfdl6Variant variant, VQSObject node, VQSObject pool, const char16_t *methodUri,
                     uint32_t flags) {
    const int32_t loc = location(variant, Op::WriteDOM);
    if (!node || !pool) {
        XDOM_INVALID(loc);
        return -1;
    }
    Options options;
    if (!read_options(variant, methodUri, flags, &options)) return -1;
    DOMNode *xnode = nullptr;
    TBStatus st = wrapped_node(node, &xnode);
    if (st != 0 || !xnode) {
        XDOM_CALL(loc, st ? st : -1);
        return -1;
    }
    std::vector<std::pair<int32_t, char>> legend;
    std::u16string legendText;
    if (variant == Xfdl6Variant::k60 && options.writeFlags && legend_of(xnode, loc, &legend, &legendText) != 0)
        return -1;
    Inherited inherited;
    const DOMNode *parent = xnode->getParentNode();
    bool whole = xnode->getNodeType() == DOMNode::DOCUMENT_NODE ||
                 (parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE);
    // A part of the document is written with the marks made first: the namespaces it
    // inherits are told by them.
    if (!whole && works::settle_transmit_marks(xnode->getOwnerDocument()) != 0) return -1;
    if (!whole && !options.w3c && variant != Xfdl6Variant::k60 &&
        inherited_namespaces(variant, node, xnode, &inherited) != 0)
        return -1;
    return run(variant, xnode, options, inherited, legend, &legendText, &pool_sink, pool);
}

TBStatus write_xfdl6_to(Xfdl6Variant variant, const DOMNode *node, const char16_t *methodUri, uint32_t flags,
                        const Inherited &inherited, ByteSink sink, void *context) {
    if (!node || !sink) {
        XDOM_INVALID(location(variant, Op::WriteDOM));
        return -1;
    }
    Options options;
    if (!read_options(variant, methodUri, flags, &options)) return -1;
    return run(variant, node, options, inherited, {}, nullptr, sink, context);
}

} // namespace tb::xdom::c14n
