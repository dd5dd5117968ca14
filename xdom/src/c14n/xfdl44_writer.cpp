// The old-layout canonical writer. Signatures made on 4.x and 5.x forms covered the form
// as those versions wrote it; the form is held as an XFDL 6 DOM today, so this writer
// gives those bytes back from the DOM. Each rule below decides bytes that a stored
// signature covers: the layout quirks (a comment's indentation, a line break written only
// after an end tag, text of mixed content dropped) are kept as they are on purpose.
#define XDOM_SOURCE "xdom/c14n/xfdl44_writer"
#include "c14n/xfdl44_writer.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Compute.h"
#include "ComputeManager.h"
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "c14n/options.h"
#include "c14n/output_blocks.h"
#include "events/hub.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "platform/utf.h"
#include "seams/seams.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

using namespace xercesc;

namespace tb::xdom::c14n {
namespace {

// Location ids: the writer's operations.
enum : int32_t {
    kLocWriteDOM = 14680,
    kLocWriteString = 14681,
    kLocWriteComputeNode = 14685,
    kLocWriteElement = 14690,
};

constexpr int32_t kMsgIllegalCharacter = 3584;
constexpr int32_t kMsgUnsupportedEncoding = 3920;

// Option and layout bits of the writer's flag word.
enum : uint32_t {
    kSignFilter = 0x1,        // "ufl_sign_filter" on: computes printed by the engine
    kComments = 0x2,          // comments written
    kTrimAttributes = 0x4,    // attribute values trimmed
    kWriteCval = 0x8,         // a compute's current value written as <cval>
    kKeepCdata = 0x10,        // CDATA sections kept as such
    kXmlDeclaration = 0x20,   // "<?xml version="1.0"?>" first
    kEscapeAttributes = 0x40, // attribute values escaped (every write but a signature's)
    kOutsideForm = 0x10000,   // a child of the document, outside the form element
    kAfterEndTag = 0x40000,   // an end tag has been written
};

// XFDL kinds of elements that the layout knows.
enum : int32_t { kKindForm = 1, kKindPage = 2, kKindItem = 3 };

// Namespace versions at which globals change their rules: from 4.5 a marked global is
// filtered by its controlled marks, from 5.1 a global is an ordinary child.
constexpr int32_t kControlledGlobalsVersion = 0x04050300;
constexpr int32_t kOrdinaryGlobalsVersion = 0x05010300;

constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr std::u16string_view kMimeIndent = u"\t\t\t    ";
constexpr size_t kMimeLine = 50;

bool is_mime_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool is_text_like(const DOMNode *n) {
    const auto t = n->getNodeType();
    return t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE;
}

// The writer's bytes: UTF-8 with one to three bytes per UTF-16 code unit (a surrogate
// pair gives two three-byte sequences, as the old forms were signed), collected in a
// buffer of 8192 bytes that goes to the sink whenever the next piece would not fit. A
// control character other than tab, line feed and carriage return cannot be written.
//
// A write that the layout must carry whole (kOldLayoutOnlyIfCarriedFlag) keeps every byte
// until the end (each full buffer, of 65536 bytes, is kept as it is and a new one takes its
// place, the bytes encoded as for any write, and handed to the sink in pieces of 8192),
// and a surrogate code unit (half of a character beyond the first plane) declines it, found
// as the unit is encoded.
class Output {
  public:
    Output(Xfdl44Sink sink, void *context, bool carry)
        : sink_(sink), context_(context), carry_(carry), fill_(carry ? kBlock : kPiece), block_(take_output_block()),
          buffer_(block_.get()) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // Every block the write filled is kept for the next write.
    ~Output() {
        for (Held &h : held_) spent_.push_back(std::move(h.bytes));
        held_.clear();
        spent_.push_back(std::move(block_));
        give_back_output_blocks(spent_);
    }

    TBStatus put(std::u16string_view text) {
        for (char16_t c : text) {
            if (c >= 0x01 && c <= 0x1F && c != 0x09 && c != 0x0A && c != 0x0D) {
                XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocWriteString, kMsgIllegalCharacter, nullptr);
                return -1;
            }
            uint8_t bytes[3];
            size_t n = 0;
            if (c < 0x80) {
                bytes[n++] = static_cast<uint8_t>(c);
            } else if (c < 0x800) {
                bytes[n++] = static_cast<uint8_t>(0xC0 | (c >> 6));
                bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            } else {
                if (carry_ && c >= 0xD800 && c <= 0xDFFF) return kOldLayoutDeclines;
                bytes[n++] = static_cast<uint8_t>(0xE0 | (c >> 12));
                bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
                bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            }
            if (length_ + n > fill_ && spill() != 0) return -1;
            for (size_t i = 0; i < n; ++i) buffer_[length_++] = bytes[i];
        }
        return 0;
    }

    // A full buffer: to the sink, or kept as it is (a new buffer taking its place) while
    // the write must be carried whole.
    TBStatus spill() {
        if (!carry_) return flush();
        held_.push_back({std::move(block_), length_});
        block_ = take_output_block();
        buffer_ = block_.get();
        length_ = 0;
        return 0;
    }

    TBStatus flush() {
        for (const Held &h : held_) {
            if (!hand(h.bytes.get(), h.length)) return -1;
        }
        for (Held &h : held_) spent_.push_back(std::move(h.bytes));
        held_.clear();
        if (length_ == 0) return 0;
        if (!hand(buffer_, length_)) return -1;
        length_ = 0;
        return 0;
    }

  private:
    // Bytes to the sink in pieces of at most kPiece.
    bool hand(const uint8_t *bytes, size_t length) {
        for (size_t at = 0; at < length; at += kPiece) {
            if (!sink_(context_, bytes + at, std::min(kPiece, length - at))) {
                XDOM_ERROR(TB_ERRKIND_OS, errno, kLocWriteString, TB_MSG_CALL_FAILED, nullptr);
                return false;
            }
        }
        return true;
    }

    static constexpr size_t kBlock = kOutputBlockBytes; // a buffer held
    static constexpr size_t kPiece = 8192;             // the most bytes one call of the sink takes
    Xfdl44Sink sink_;
    void *context_;
    bool carry_;
    size_t fill_; // the bytes a buffer takes before it is spilled
    struct Held {
        OutputBlock bytes;
        size_t length;
    };
    std::vector<Held> held_; // the full buffers of a write carried whole, in order
    std::vector<OutputBlock> spent_; // held buffers whose bytes went to the sink
    OutputBlock block_;
    uint8_t *buffer_;
    size_t length_ = 0;
};


// The name=value pairs after the first "?" of the method URI: each name runs to the next
// "=", its value to the next "&" or the end; a last piece without "=" is ignored. Names
// and values are URL-decoded as the XFDL 6 writers decode them; a later pair of a name
// replaces an earlier one.
void read_options(const char16_t *uri, std::map<std::u16string, std::u16string> *options) {
    if (!uri) return;
    const std::u16string_view u(uri);
    const size_t query = u.find(u'?');
    if (query == std::u16string_view::npos) return;
    for (size_t at = query + 1; at <= u.size();) {
        const size_t eq = u.find(u'=', at);
        if (eq == std::u16string_view::npos) break;
        const size_t amp = u.find(u'&', eq + 1);
        const size_t end = amp == std::u16string_view::npos ? u.size() : amp;
        (*options)[url_decode(u.substr(at, eq - at))] = url_decode(u.substr(eq + 1, end - eq - 1));
        if (amp == std::u16string_view::npos) break;
        at = amp + 1;
    }
}

bool pool_sink(void *pool, const uint8_t *bytes, size_t length) {
    return DPWrite(bytes, static_cast<int32_t>(length), 1, static_cast<VQSObject>(pool)) == 1;
}

class Writer {
  public:
    // `formNamespace`: the namespace of the form's elements, when the write must be carried
    // whole (null otherwise).
    Writer(Xfdl44Sink sink, void *context, uint32_t flags, const XMLCh *formNamespace)
        : out_(sink, context, formNamespace != nullptr), flags_(flags), carry_(formNamespace != nullptr),
          formNamespace_(formNamespace) {}

    TBStatus declaration() { return put(u"<?xml version=\"1.0\"?>"); }
    TBStatus start(DOMNode *node) { return write_node(node, true, 0); }
    TBStatus finish() { return out_.flush(); }

  private:
    Output out_;
    uint32_t flags_;
    bool carry_;
    const XMLCh *formNamespace_;
    // The fields below hold the "yes" state of the writer's booleans.
    bool afterComment_ = false;   // the last thing written in the current element is a comment
    bool inline_ = false;         // the output stands on the line of an element's content
    bool inGlobalPage_ = false;
    bool inGlobalItem_ = false;
    bool controlledFilter_ = false; // inside a marked global of a 4.5-5.0 form

    TBStatus put(std::u16string_view text) { return out_.put(text); }

    TBStatus layout(const DOMNode *node, int32_t depth) {
        if (depth == 0 && node && node->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
        std::u16string s(kLineEnd);
        if (depth > 0) s.append(static_cast<size_t>(depth), u'\t');
        return put(s);
    }

    // Character data in one of three modes: escaped (a code with bit 0x80, a carriage
    // return without line end, or "]]>"), CDATA (a "<" or "&"), else plain. With a line
    // end, the text's line ends (CR LF, CR, LF) become it.
    TBStatus text_string(std::u16string_view t, bool withLineEnd) {
        if (t.empty()) return 0;
        enum { kPlain, kCdata, kEscaped } mode = kPlain;
        for (size_t i = 0; i < t.size(); ++i) {
            const char16_t c = t[i];
            if ((c & 0x80) || (!withLineEnd && c == u'\r') || t.substr(i, 3) == u"]]>") {
                mode = kEscaped;
                break;
            }
            if (c == u'<' || c == u'&') mode = kCdata;
        }
        std::u16string s;
        s.reserve(t.size() + 16);
        if (mode != kEscaped) {
            if (mode == kCdata) s += u"<![CDATA[";
            for (size_t i = 0; i < t.size(); ++i) {
                const char16_t c = t[i];
                if (withLineEnd && (c == u'\r' || c == u'\n')) {
                    if (c == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
                    s += kLineEnd;
                } else {
                    s += c;
                }
            }
            if (mode == kCdata) s += u"]]>";
            return put(s);
        }
        for (size_t i = 0; i < t.size(); ++i) {
            const char16_t c = t[i];
            if (c == u'<') {
                s += u"&lt;";
            } else if (c == u'&') {
                s += u"&amp;";
            } else if (c == u'>') {
                s += u"&gt;";
            } else if (c & 0x80) {
                // Escaped, a surrogate would become a reference to no character (written
                // as it stands, the output's encoding declines it).
                if (carry_ && c >= 0xD800 && c <= 0xDFFF) return kOldLayoutDeclines;
                s += hex_reference(c);
            } else if (c == u'\r') {
                if (withLineEnd) {
                    if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
                    s += kLineEnd;
                } else {
                    s += hex_reference(c);
                }
            } else if (c == u'\n' && withLineEnd) {
                s += kLineEnd;
            } else {
                s += c;
            }
        }
        return put(s);
    }

    // "&#x" + the code in upper-case hexadecimal, at least two digits, + ";".
    static std::u16string hex_reference(char16_t c) {
        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string digits;
        for (uint32_t v = c; v; v >>= 4) digits.insert(digits.begin(), kHex[v & 15]);
        while (digits.size() < 2) digits.insert(digits.begin(), u'0');
        return u"&#x" + digits + u";";
    }

    // Mime data in lines of at most 50 characters, its white space dropped.
    TBStatus mime_data(std::u16string_view t) {
        if (t.empty()) return 0;
        std::u16string s(kLineEnd);
        size_t i = 0;
        auto skip = [&] {
            while (i < t.size() && is_mime_space(t[i])) ++i;
        };
        skip();
        while (i < t.size()) {
            s += kMimeIndent;
            for (size_t taken = 0; taken < kMimeLine && i < t.size(); ++i) {
                if (is_mime_space(t[i])) continue;
                s += t[i];
                ++taken;
            }
            skip();
            if (i < t.size()) s += kLineEnd;
        }
        return put(s);
    }

    TBStatus write_node(DOMNode *node, bool sameType, int32_t depth) {
        const auto type = node->getNodeType();
        if (type != DOMNode::TEXT_NODE && type != DOMNode::COMMENT_NODE) inline_ = false;
        TBStatus st = 0;
        switch (type) {
        case DOMNode::ELEMENT_NODE:
            if (afterComment_ && (flags_ & kAfterEndTag) && (st = layout(node, 0)) != 0) return st;
            if ((st = write_element(static_cast<DOMElement *>(node), depth)) != 0) return st;
            afterComment_ = false;
            return 0;
        case DOMNode::TEXT_NODE:
            // Text beside other kinds of nodes (mixed content) is not written.
            // No XFDL node holds such text as its value, no signature of these versions
            // covers it, and a save of the old layout has always left it out: a write that
            // must carry the tree leaves it out too.
            if (!sameType) return 0;
            if ((st = text_string(view(node->getNodeValue()), (flags_ & kOutsideForm) != 0)) != 0) return st;
            afterComment_ = false;
            return 0;
        case DOMNode::CDATA_SECTION_NODE:
            if (afterComment_ && (flags_ & kAfterEndTag) && (st = layout(node, 0)) != 0) return st;
            if (flags_ & kKeepCdata) {
                std::u16string s = u"<![CDATA[";
                s += view(node->getNodeValue());
                s += u"]]>";
                st = put(s);
            } else {
                st = text_string(view(node->getNodeValue()), false);
            }
            if (st != 0) return st;
            afterComment_ = false;
            return 0;
        case DOMNode::PROCESSING_INSTRUCTION_NODE: {
            if (afterComment_ && (flags_ & kAfterEndTag) && (st = layout(node, 0)) != 0) return st;
            if ((st = layout(node, depth)) != 0) return st;
            auto *pi = static_cast<DOMProcessingInstruction *>(node);
            std::u16string s = u"<?";
            s += view(pi->getTarget());
            if (!view(pi->getData()).empty()) {
                s += u' ';
                s += view(pi->getData());
            }
            s += u"?>";
            if ((st = put(s)) != 0) return st;
            afterComment_ = false;
            return 0;
        }
        case DOMNode::COMMENT_NODE:
            return (flags_ & kComments) ? write_comment(node, depth) : 0;
        case DOMNode::DOCUMENT_NODE:
            for (DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling()) {
                flags_ |= kOutsideForm;
                if ((st = write_node(c, true, depth)) != 0) return st;
            }
            afterComment_ = false;
            return 0;
        default:
            return 0;
        }
    }

    TBStatus write_comment(DOMNode *comment, int32_t depth) {
        if (inline_) {
            if (inGlobalPage_) ++depth;
            if (inGlobalItem_) ++depth;
            if (depth > 2) depth = 0;
        }
        TBStatus st = 0;
        if (!afterComment_ && !(flags_ & kOutsideForm) && (flags_ & kAfterEndTag) && (st = put(kLineEnd)) != 0)
            return st;
        if (depth != 0) st = layout(nullptr, depth);
        else if (inline_) st = layout(nullptr, 0);
        if (st != 0) return st;
        // The line end is always CR LF: every line feed gets its carriage return.
        std::u16string s = u"<!--";
        std::u16string_view t = view(comment->getNodeValue());
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == u'\n' && (i == 0 || t[i - 1] != u'\r')) s += u'\r';
            s += t[i];
        }
        s += u"-->";
        if ((st = put(s)) != 0) return st;
        afterComment_ = true;
        return 0;
    }

    // Whether the attribute is left out of the old layout: namespace declarations, the
    // "content" and "compute" attributes (computes are written as child elements), and
    // an XFDL "encoding".
    static bool skipped_attribute(const DOMElement *e, const DOMAttr *a) {
        const std::u16string_view name = local_name(a);
        if (name == u"content" || name == u"compute" || name == u"xmlns") return true;
        if (view(a->getPrefix()) == u"xmlns") return true;
        if (name == u"encoding") {
            const XMLCh *ns = a->getNamespaceURI() ? a->getNamespaceURI() : e->getNamespaceURI();
            if (is_xfdl(ns)) return true;
        }
        return false;
    }

    // Whether the read gives a left-out attribute back: a declaration, the "content" marker
    // of the layout itself, the XFDL "compute" (written as a child element), and the
    // XFDL "encoding" of binary data (which the read gives every binary option).
    static bool skipped_attribute_carried(const DOMAttr *a) {
        const std::u16string_view name = local_name(a);
        const XMLCh *ns = a->getNamespaceURI();
        if (name == u"xmlns" || view(a->getPrefix()) == u"xmlns") return true;
        if (name == u"content")
            return !(ns && *ns) && (view(a->getValue()) == u"array" || view(a->getValue()) == u"compute");
        if (name == u"compute") return !(ns && *ns) || is_xfdl(ns);
        return name == u"encoding" && view(a->getValue()) == u"base64";
    }

    // Whether a global page or global item, written without its own tags, loses nothing:
    // it has no attribute but its identifier and declarations.
    static bool unwrapped_attributes_carried(const DOMElement *e) {
        const DOMNamedNodeMap *attrs = e->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
            const std::u16string_view name = local_name(a);
            if (name == u"xmlns" || view(a->getPrefix()) == u"xmlns") continue;
            if (name == u"sid" && !(a->getNamespaceURI() && *a->getNamespaceURI()) && view(a->getValue()) == u"global")
                continue;
            return false;
        }
        return true;
    }

    // Trimmed of U+0009-U+000D and U+0020 at both ends (never the locale's class).
    // An attribute value as well-formed XML needs it: "&", "<" and the quote as
    // references, and white space other than the space as character references so that
    // a reader's normalisation gives it back.
    static void append_attribute_escaped(std::u16string &s, std::u16string_view v) {
        for (char16_t c : v) {
            switch (c) {
            case u'&': s += u"&amp;"; break;
            case u'<': s += u"&lt;"; break;
            case u'"': s += u"&quot;"; break;
            case u'\t': s += u"&#9;"; break;
            case u'\n': s += u"&#10;"; break;
            case u'\r': s += u"&#13;"; break;
            default: s += c;
            }
        }
    }

    static std::u16string_view trimmed(std::u16string_view v) {
        auto space = [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); };
        while (!v.empty() && space(v.front())) v.remove_prefix(1);
        while (!v.empty() && space(v.back())) v.remove_suffix(1);
        return v;
    }

    TBStatus write_element(DOMElement *e, int32_t depth) {
        const std::u16string name(local_name(e));
        const bool mimedata = name == u"mimedata";
        const bool savedPage = inGlobalPage_, savedItem = inGlobalItem_, savedComment = afterComment_;
        auto restore = [&] {
            inGlobalPage_ = savedPage;
            inGlobalItem_ = savedItem;
            afterComment_ = savedComment;
        };
        afterComment_ = false;
        TBStatus st = body(e, name, mimedata, depth);
        restore();
        return st;
    }

    TBStatus body(DOMElement *e, const std::u16string &name, bool mimedata, int32_t depth) {
        // The document keeps one copy of each namespace text as a rule: its address first.
        if (carry_ && e->getNamespaceURI() != formNamespace_ && !XMLString::equals(e->getNamespaceURI(), formNamespace_))
            return kOldLayoutDeclines;
        int32_t kind = 0;
        TBStatus st = compute_xfdl_type(e, &kind, kLocWriteElement);
        if (st != 0) return st;
        bool unwrapped = false;
        if (kind == kKindForm) {
            flags_ &= ~kOutsideForm;
        } else if ((kind == kKindPage && name == u"globalpage") || (kind == kKindItem && name == u"global")) {
            unwrapped = true;
            --depth;
            (kind == kKindPage ? inGlobalPage_ : inGlobalItem_) = true;
            if (carry_ && !unwrapped_attributes_carried(e)) return kOldLayoutDeclines;
        }
        bool closing = false, hasSid = false, computeDone = false;
        if (!unwrapped) {
            if (depth > 0 && (st = layout(e, depth)) != 0) return st;
            std::u16string s = u"<" + name;
            if (e->hasAttributes()) {
                DOMAttr *compute = nullptr;
                if ((st = XercesNode_HasXFDLAttribute(e, u"compute", &compute)) != 0) {
                    XDOM_CALL(kLocWriteElement, st);
                    return st;
                }
                if (compute) s += u" content=\"compute\"";
                DOMNamedNodeMap *attrs = e->getAttributes();
                for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
                    auto *a = static_cast<DOMAttr *>(attrs->item(i));
                    if (skipped_attribute(e, a)) {
                        if (carry_ && !skipped_attribute_carried(a)) return kOldLayoutDeclines;
                        continue;
                    }
                    const std::u16string_view attrName = local_name(a);
                    if (attrName == u"sid") hasSid = true;
                    std::u16string_view value = view(a->getValue());
                    // Written by its local name, an attribute of a namespace comes back in
                    // none.
                    if (carry_ && a->getNamespaceURI() && *a->getNamespaceURI()) return kOldLayoutDeclines;
                    if (flags_ & kTrimAttributes) {
                        if (carry_ && trimmed(value).size() != value.size()) return kOldLayoutDeclines;
                        value = trimmed(value);
                    }
                    s += u' ';
                    s += attrName;
                    s += u"=\"";
                    if (flags_ & kEscapeAttributes) append_attribute_escaped(s, value);
                    else s += value;
                    s += u'"';
                }
                if (compute) {
                    s += u'>';
                    if ((st = put(s)) != 0) return st;
                    if ((st = write_compute(e, view(compute->getValue()), depth + 1)) != 0) return st;
                    closing = true;
                    computeDone = true;
                }
            }
            if (!computeDone && (st = put(s)) != 0) return st;
        }
        if (!computeDone && (st = content(e, mimedata, unwrapped, hasSid, depth, &closing)) != 0) return st;
        // The end.
        if (afterComment_) {
            if ((st = layout(e, 0)) != 0) return st;
            inline_ = false;
        }
        if (unwrapped) return 0;
        if (closing) {
            if ((st = layout(e, depth)) != 0) return st;
            inline_ = false;
        }
        if ((st = put(u"</" + name + u">")) != 0) return st;
        flags_ |= kAfterEndTag;
        return 0;
    }

    TBStatus content(DOMElement *e, bool mimedata, bool unwrapped, bool hasSid, int32_t depth, bool *closing) {
        DOMNode *first = e->getFirstChild();
        TBStatus st = 0;
        if (!first) {
            if (!unwrapped && (st = put(u">")) != 0) return st;
            inline_ = true;
            return 0;
        }
        bool anyElement = false, sameType = true;
        for (DOMNode *c = first; c; c = c->getNextSibling()) {
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) anyElement = true;
            if (c->getNodeType() != first->getNodeType()) sameType = false;
        }
        if (!unwrapped) {
            if (anyElement && !hasSid && depth > 0 && (st = put(u" content=\"array\"")) != 0) return st;
            if ((st = put(u">")) != 0) return st;
        }
        for (DOMNode *c = first; c; c = c->getNextSibling()) {
            const bool savedFilter = controlledFilter_;
            const uint32_t marks = get_xfdl_flags(c);
            bool leftOut = false;
            const std::u16string_view childName =
                c->getNodeType() == DOMNode::ELEMENT_NODE ? local_name(c) : std::u16string_view();
            const int32_t version =
                (childName == u"global" || childName == u"globalpage") ? Xerces_FindXFDLVersion(c) : 0;
            if ((childName == u"global" || childName == u"globalpage") && version < kOrdinaryGlobalsVersion) {
                if ((marks & XFDL_NO_TRANSMIT_FLAG) && version >= kControlledGlobalsVersion) controlledFilter_ = true;
            } else if (controlledFilter_) {
                leftOut = (marks & XFDL_NO_TRANSMIT_CONTROLLED_FLAG) != 0;
            } else {
                leftOut = (marks & XFDL_NO_TRANSMIT_FLAG) != 0;
            }
            if (mimedata) {
                if (c->getNodeType() == DOMNode::TEXT_NODE) st = mime_data(view(c->getNodeValue()));
                *closing = true;
            } else if (!leftOut) {
                if (c == first && !c->getNextSibling() && is_text_like(c)) inline_ = true;
                else *closing = true;
                st = write_node(c, sameType, depth + 1);
            }
            controlledFilter_ = savedFilter;
            if (st != 0) return st;
        }
        return 0;
    }

    // A compute written as children: the current value as <cval> (unless "remove_cval"),
    // then the compute text in <compute>, its own layout around it dropped or, for a
    // signature of the old kind, the compute as the engine prints it.
    TBStatus write_compute(DOMElement *e, std::u16string_view compute, int32_t d) {
        DOMNode *first = e->getFirstChild();
        // Only the value's one text is written beside the compute.
        if (carry_ && first && (!is_text_like(first) || first->getNextSibling())) return kOldLayoutDeclines;
        if (first && !is_text_like(first)) return 0;
        TBStatus st = layout(first, d);
        if (st != 0) return st;
        if (flags_ & kWriteCval) {
            if ((st = put(u"<cval>")) != 0) return st;
            if (first && (st = text_string(view(first->getNodeValue()), false)) != 0) return st;
            if ((st = put(u"</cval>")) != 0) return st;
            if ((st = layout(first, d)) != 0) return st;
        }
        if ((st = put(u"<compute>")) != 0) return st;
        std::u16string printed;
        bool closing = false;
        if (!(flags_ & kSignFilter)) {
            std::u16string indent(u"\n");
            indent.append(static_cast<size_t>(d + 1), u'\t');
            if (compute.substr(0, indent.size()) == indent) compute.remove_prefix(indent.size());
            std::u16string ending(u"\n");
            ending.append(static_cast<size_t>(d), u'\t');
            if (compute.size() > indent.size() && compute.size() >= ending.size() &&
                compute.substr(compute.size() - ending.size()) == ending) {
                compute.remove_suffix(ending.size());
                closing = true;
            }
        } else {
            if ((st = print_compute(e, compute, &printed)) != 0) return st;
            compute = printed;
            closing = true;
        }
        if ((st = layout(first, d + 1)) != 0) return st;
        if ((st = text_string(compute, true)) != 0) return st;
        if (closing && (st = layout(first, d)) != 0) return st;
        return put(u"</compute>");
    }

    // The compute as the compute engine prints it back unformatted (format 3).
    static TBStatus print_compute(DOMElement *e, std::u16string_view compute, std::u16string *out) {
        VQSObject manager = nullptr, node = nullptr, parsed = nullptr;
        TBWChar *text = nullptr;
        const std::u16string source(compute);
        TBStatus st = ComputeManager_GetSingleton(&manager);
        if (st == 0 && !manager) st = -1;
        if (st == 0) st = nodes::wrap(e, &node, kLocWriteComputeNode);
        if (st == 0)
            st = ComputeManager_NewComputeW(manager, u"XFDL", source.c_str(), nullptr, 1, node, node, nullptr,
                                            &parsed);
        if (st == 0 && !parsed) st = -1;
        if (st == 0) st = Compute_GetUnformattedComputeStringW(parsed, 3, &text);
        if (st == 0) *out = view(text);
        cp_freeW(text);
        nodes::release(parsed);
        nodes::release(node);
        nodes::release(manager);
        if (st != 0) XDOM_CALL(kLocWriteComputeNode, st);
        return st;
    }
};

} // namespace

TBStatus write_xfdl44_to(DOMNode *node, const char16_t *methodUri, uint32_t flags, Xfdl44Sink sink,
                         void *context) {
    if (!node || !sink) {
        XDOM_INVALID(kLocWriteDOM);
        return -1;
    }
    return guarded(kLocWriteDOM, [&]() -> TBStatus {
        // The caller's flags first; options in the URI override them.
        std::map<std::u16string, std::u16string> options;
        if (flags & kRemoveCvalFlag) options[u"remove_cval"] = u"on";
        if (flags & kForSignatureFlag) options[u"ufl_sign_filter"] = u"on";
        read_options(methodUri, &options);
        TBStatus st = 0;
        auto is = [&](const char16_t *name, std::u16string_view value) {
            auto it = options.find(name);
            return it != options.end() && it->second == value;
        };
        uint32_t bits = 0;
        if (is(u"ufl_sign_filter", u"on")) bits |= kSignFilter;
        if (!is(u"write_comments", u"off")) bits |= kComments;
        if (!is(u"trim_attr_values", u"off")) bits |= kTrimAttributes;
        if (!is(u"remove_cval", u"on")) bits |= kWriteCval;
        if (is(u"write_cdata", u"on")) bits |= kKeepCdata;
        if (is(u"write_xml_version", u"on")) bits |= kXmlDeclaration;
        if (!(flags & kForSignatureFlag)) bits |= kEscapeAttributes;

        // The namespace of the form's elements, for a write that the layout must carry whole.
        const XMLCh *formNamespace = nullptr;
        if ((flags & kOldLayoutOnlyIfCarriedFlag) && !(flags & kForSignatureFlag)) {
            DOMDocument *doc = node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument *>(node)
                                                                             : node->getOwnerDocument();
            DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
            formNamespace = root && root->getNamespaceURI() ? root->getNamespaceURI() : u"";
        }
        auto w = std::make_unique<Writer>(sink, context, bits, formNamespace);
        if (bits & kXmlDeclaration) {
            // The output is UTF-8 only; the "encoding" option is looked at only here.
            auto enc = options.find(u"encoding");
            if (enc != options.end() && cp_stricmpW(enc->second.c_str(), u"UTF-8") != 0) {
                const std::string extra = platform::utf16_to_utf8(enc->second);
                XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocWriteDOM, kMsgUnsupportedEncoding, extra.c_str());
                return -1;
            }
            if ((st = w->declaration()) != 0) return st;
        }
        DOMNode *parent = node->getParentNode();
        DOMNode *start = parent && parent->getNodeType() == DOMNode::DOCUMENT_NODE ? parent : node;
        if ((st = w->start(start)) != 0) return st;
        return w->finish();
    });
}

TBStatus write_xfdl44(DOMNode *node, VQSObject pool, const char16_t *methodUri, uint32_t flags) {
    if (!node || !pool) {
        XDOM_INVALID(kLocWriteDOM);
        return -1;
    }
    return write_xfdl44_to(node, methodUri, flags, &pool_sink, pool);
}

} // namespace tb::xdom::c14n
