// The UFDL 3.0 canonicalizer. It walks the form's DOM in document order: the global page's
// global item gives the form's global options, every other element of the root is a page,
// whose global item gives the page's options and whose other elements are items; the
// items' children are options, written with their arrays and computes. Nodes that the
// transmit marking left out are not written.
//
// One column counter per item and per global block decides where long strings wrap (at
// 75 columns) and where nested arrays break onto new lines. It follows the printed column
// only approximately; its counts are those that fix the layout of the text.
#include "encoders/ufdl30.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "Attr.h"
#include "Compute.h"
#include "ComputeManager.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "encoders/canonicalizer_kit.h"
#include "formnode/node.h"
#include "platform/ascii.h"
#include "platform/utf.h"
#include "formmodel/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/zu_url.h"

#define NC_SOURCE u"src/nodecompat/encoders/ufdl30"

namespace tb::nodecompat::encoders {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Locations of the writer's operations.
constexpr int32_t kLocWritePage = 3273;
constexpr int32_t kLocWriteItem = 3274;
constexpr int32_t kLocWriteOption = 3275;
constexpr int32_t kLocWriteFormGlobals = 3276;
constexpr int32_t kLocWritePageGlobals = 3277;
constexpr int32_t kLocWriteString = 3278;
constexpr int32_t kLocWriteMimeData = 3540;
constexpr int32_t kLocWriteTextString = 3541;
constexpr int32_t kLocWriteComment = 3925;
constexpr int32_t kLocGetXFDLVersion = 114540;

constexpr uint16_t kElementNode = 1;
constexpr uint16_t kTextNode = 3;
constexpr uint16_t kCDataNode = 4;
constexpr uint16_t kCommentNode = 8;

constexpr const char16_t *kContentType = u"application/vexo_form";
constexpr const char16_t *kLineEnd = u"\r\n";
constexpr int32_t kIndentStep = 5;
constexpr int32_t kLineWidth = 75;
// From this counter on, the later members of an array of arrays are indented by the level
// rather than under the first member.
constexpr int32_t kAlignLimit = 37;
// Forms older than this test each option of an excluded global item by its own flag bit.
constexpr uint32_t kVersion51 = 0x05010300u;
// Compute texts of forms older than this are printed with double-quoted literals and
// escaped unprintable characters.
constexpr uint32_t kVersion60PreRelease = 0x06000000u;
constexpr uint32_t kComputeTextFlagsOld = 3;
constexpr uint32_t kGlobalOptionLeftOut = 0x02;
constexpr uint32_t kWriteRemoveCval = 0x200;

int32_t write_dom(VQSObject, VQSObject, VQSObject, const TBWChar *, const TBWChar *, uint32_t, TBWChar **);

const char16_t *const kPrefixes[] = {u"/XFDL/C14N/application/vexo_form", u"/XFDL/C14N/application/vnd.ufdl"};
const CanonicalizerClass kUfdl30Class{
    u"UFDL30Canonicalizer",
    kPrefixes,
    2,
    {3239, 3240, 3241, 3242, 3243, 3244, 3272},
    NC_SOURCE,
    &write_dom,
};
using Ufdl30 = Canonicalizer<kUfdl30Class>;

// The white space at which a string may wrap and that base64 data drops: the C library's
// wide space class of a UTF-8 locale, fixed here so that the text does not depend on the
// process's locale (no-break spaces are not in it).
bool is_wide_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
           (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string spaces(int32_t n) { return std::u16string(static_cast<size_t>(std::max(n, 0)), u' '); }

// A comment's text such that it cannot end the comment early: every "*/" becomes "* /".
std::u16string comment_text(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == u'*' && i + 1 < text.size() && text[i + 1] == u'/') out.push_back(u' ');
    }
    return out;
}

// One write: the output, the options read from the call, and the compute manager, asked
// for once on the first compute.
class Writer {
  public:
    Writer(VQSObject pool, bool removeCval) : pool_(pool), removeCval_(removeCval) {}

    // Everything written goes through here, as UTF-8. The bytes are gathered and handed to
    // the pool in large pieces.
    int32_t put(std::u16string_view text) {
        if (dropLeadingLineEnd_ && !started_ && text.substr(0, 2) == kLineEnd) text.remove_prefix(2);
        if (text.empty()) return 0;
        started_ = true;
        bytes_ += platform::utf16_to_utf8(text);
        if (bytes_.size() >= (1u << 16)) return flush();
        return 0;
    }
    int32_t flush() {
        if (bytes_.empty()) return 0;
        const int32_t n = static_cast<int32_t>(bytes_.size());
        errno = 0;
        const int32_t written = DPWrite(bytes_.data(), n, 1, pool_);
        bytes_.clear();
        if (written != 1) {
            NC_CALL(kLocWriteString, errno ? errno : -1);
            return -1;
        }
        return 0;
    }

    int32_t write_form(VQSObject root, uint32_t version);
    // One page, item or option of a form written as itself (see write_node).
    int32_t write_node(VQSObject element, uint32_t kind, uint32_t version);

  private:
    int32_t write_members(VQSObject parent, uint32_t version, int32_t level, int32_t location);
    int32_t write_page(VQSObject page, uint32_t version);
    int32_t write_globals(VQSObject globalOwner, uint32_t version, int32_t level, int32_t location);
    int32_t write_item(VQSObject item, int32_t level);
    int32_t write_options(VQSObject item, int32_t level, bool byFlagBit, int32_t location);
    int32_t write_option(VQSObject node, int32_t level, bool top, int32_t &counter, int32_t depth, int32_t align,
                         bool spaced, bool first, bool valueOnly = false);
    int32_t write_compute(VQSObject node, VQSObject attribute, int32_t level, bool top, int32_t &counter);
    int32_t write_text_string(std::u16string_view text, int32_t level, int32_t &counter, bool spaced);
    int32_t write_mime_data(std::u16string_view text, int32_t level, int32_t &counter);
    int32_t write_comment(VQSObject comment, int32_t level, bool previousWasComment);
    int32_t compute_text(VQSObject attribute, std::u16string *text);

    VQSObject pool_;
    bool removeCval_;
    // A node written as itself starts with its own text, not with the line end that
    // separates it from what precedes it in a whole form.
    bool dropLeadingLineEnd_ = false;
    bool started_ = false;
    std::string bytes_;
    OwnedRef computeManager_;
};

// Reports a failed callee at `location` and passes its status on.
int32_t failed(int32_t location, int32_t st) {
    NC_CALL(location, st);
    return st ? st : -1;
}

// DOM reads, each reporting a failure at the caller's location.
int32_t first_child(VQSObject node, OwnedRef *child, int32_t location) {
    if (int32_t st = Node_GetFirstChild(node, child->out()); st != 0) return failed(location, st);
    return 0;
}
int32_t next_sibling(OwnedRef *node, int32_t location) {
    OwnedRef next;
    if (int32_t st = Node_GetNextSibling(*node, next.out()); st != 0) return failed(location, st);
    *node = std::move(next);
    return 0;
}
int32_t node_type(VQSObject node, uint16_t *type, int32_t location) {
    if (int32_t st = Node_GetNodeType(node, type); st != 0) return failed(location, st);
    return 0;
}
int32_t local_name(VQSObject node, std::u16string *name, int32_t location) {
    OwnedText text;
    if (int32_t st = Node_GetLocalNameW(node, text.out()); st != 0) return failed(location, st);
    *name = text.str();
    return 0;
}
int32_t node_value(VQSObject node, std::u16string *value, int32_t location) {
    OwnedText text;
    if (int32_t st = Node_GetNodeValueW(node, text.out()); st != 0) return failed(location, st);
    *value = text.str();
    return 0;
}
// Whether the transmit marking left the node out.
int32_t excluded(VQSObject node, bool *out, int32_t location) {
    int32_t answer = 0;
    if (int32_t st = Node_IsOKToTransmit(node, &answer); st != 0) return failed(location, st);
    *out = answer != 0;
    return 0;
}

// The value of the element's attribute whose local name is "sid"; `found` tells whether
// it has one.
int32_t sid_of(VQSObject element, std::u16string *sid, bool *found, int32_t location) {
    *found = false;
    OwnedRef attributes;
    if (int32_t st = Node_GetAttributes(element, attributes.out()); st != 0) return failed(location, st);
    uint32_t count = 0;
    if (attributes) {
        if (int32_t st = NamedNodeMap_GetLength(attributes, &count); st != 0) return failed(location, st);
    }
    for (uint32_t i = 0; i < count; ++i) {
        OwnedRef attribute;
        if (int32_t st = NamedNodeMap_Item(attributes, i, attribute.out()); st != 0) return failed(location, st);
        if (!attribute) continue;
        std::u16string name;
        if (int32_t st = local_name(attribute, &name, location); st != 0) return st;
        if (name != u"sid") continue;
        *found = true;
        return node_value(attribute, sid, location);
    }
    return 0;
}

// A page or an item without a sid has no header to stand under: it is left out, and the
// debug log says so.
void log_left_out(const char *what, const std::u16string &type) {
    ActualOnDebugStringf("UFDL 3.0 writer: a %s (%s) without a \"sid\" is left out", what,
                         platform::utf16_to_utf8(type).c_str());
}

// The children of the form's root (level 0: the global page and the pages) or of a page
// (level 1: its global item and its items), with the comments among them, in document
// order; what the marking left out is skipped.
int32_t Writer::write_members(VQSObject parent, uint32_t version, int32_t level, int32_t location) {
    const bool form = level == 0;
    OwnedRef child;
    if (int32_t st = first_child(parent, &child, location); st != 0) return st;
    bool previousWasComment = false;
    for (; child; ) {
        uint16_t type = 0;
        if (int32_t st = node_type(child, &type, location); st != 0) return st;
        if (type == kElementNode) {
            std::u16string name;
            if (int32_t st = local_name(child, &name, location); st != 0) return st;
            if (name == (form ? u"globalpage" : u"global")) {
                const int32_t globalsLocation = form ? kLocWriteFormGlobals : kLocWritePageGlobals;
                if (int32_t st = write_globals(child, version, level, globalsLocation); st != 0)
                    return failed(location, st);
            } else {
                bool out = false;
                if (int32_t st = excluded(child, &out, location); st != 0) return st;
                if (!out) {
                    if (int32_t st = form ? write_page(child, version) : write_item(child, 1); st != 0)
                        return failed(location, st);
                    previousWasComment = false;
                }
            }
        } else if (type == kCommentNode) {
            bool out = false;
            if (int32_t st = excluded(child, &out, location); st != 0) return st;
            if (!out) {
                if (int32_t st = write_comment(child, level, previousWasComment); st != 0)
                    return failed(location, st);
                previousWasComment = true;
            }
        }
        if (int32_t st = next_sibling(&child, location); st != 0) return st;
    }
    return 0;
}

int32_t Writer::write_form(VQSObject root, uint32_t version) {
    if (int32_t st = write_members(root, version, 0, kUfdl30Class.locations.writeDom); st != 0) return st;
    return put(kLineEnd);
}

// The options of a global item (the form's, in the global page, or a page's), at `level`.
// In forms older than 5.1 whose global item is itself left out, each option counts as
// left out only by its own flag bit 0x02; otherwise each is tested by its own marking.
// A node other than the form's root, written as itself without the version line: a page as
// its "new page" statement and block; an item as its "new" statement and block at column
// 0; a global item or the global page as their options at column 0; an option or an array
// member as its value alone (with its array, or its current value and compute), without
// name or ";", which is how a caller shows it after the option's own name. Its own
// transmit mark is not consulted: the caller asked for this node.
int32_t Writer::write_node(VQSObject element, uint32_t kind, uint32_t version) {
    const int32_t loc = kUfdl30Class.locations.writeDom;
    dropLeadingLineEnd_ = true;
    std::u16string name;
    if (int32_t st = local_name(element, &name, loc); st != 0) return st;
    int32_t st = 0;
    if (kind == kKindPage) {
        st = name == u"globalpage" ? write_globals(element, version, 0, kLocWriteFormGlobals)
                                   : write_page(element, version);
    } else if (kind == kKindItem) {
        st = name == u"global" ? write_options(element, 0, false, kLocWritePageGlobals) : write_item(element, 0);
    } else {
        int32_t counter = 0;
        st = write_option(element, 0, false, counter, 0, 0, true, true, true);
    }
    return st != 0 ? failed(loc, st) : 0;
}

int32_t Writer::write_globals(VQSObject globalOwner, uint32_t version, int32_t level, int32_t location) {
    OwnedRef global;
    if (level == 0) {
        // The form's global item: the global page's first child named "global".
        OwnedRef child;
        if (int32_t st = first_child(globalOwner, &child, location); st != 0) return st;
        for (; child; ) {
            uint16_t type = 0;
            if (int32_t st = node_type(child, &type, location); st != 0) return st;
            if (type == kElementNode) {
                std::u16string name;
                if (int32_t st = local_name(child, &name, location); st != 0) return st;
                if (name == u"global") {
                    global = std::move(child);
                    break;
                }
            }
            if (int32_t st = next_sibling(&child, location); st != 0) return st;
        }
        if (!global) return 0;
    }
    const VQSObject item = level == 0 ? global.get() : globalOwner;

    bool byFlagBit = false;
    if (version < kVersion51) {
        if (int32_t st = excluded(item, &byFlagBit, location); st != 0) return st;
    }
    return write_options(item, level, byFlagBit, location);
}

// The options of an item or a global item at `level`, with the comments among them. What
// the marking left out is skipped; with `byFlagBit`, an option counts as left out by its
// own flag bit 0x02 alone.
int32_t Writer::write_options(VQSObject item, int32_t level, bool byFlagBit, int32_t location) {
    int32_t counter = 0;
    bool previousWasComment = false;
    OwnedRef child;
    if (int32_t st = first_child(item, &child, location); st != 0) return st;
    for (; child; ) {
        uint16_t type = 0;
        if (int32_t st = node_type(child, &type, location); st != 0) return st;
        if (type == kElementNode || type == kCommentNode) {
            bool out = false;
            if (byFlagBit) {
                uint32_t flags = 0;
                if (int32_t st = Node_GetXFDLFlags(child, &flags); st != 0) return failed(location, st);
                out = (flags & kGlobalOptionLeftOut) != 0;
            } else if (int32_t st = excluded(child, &out, location); st != 0) {
                return st;
            }
            if (!out && type == kElementNode) {
                if (int32_t st = write_option(child, level, true, counter, 0, 0, true, true); st != 0)
                    return failed(location, st);
                previousWasComment = false;
            } else if (!out) {
                if (int32_t st = write_comment(child, level, previousWasComment); st != 0) return failed(location, st);
                previousWasComment = true;
            }
        }
        if (int32_t st = next_sibling(&child, location); st != 0) return st;
    }
    return 0;
}

int32_t Writer::write_page(VQSObject page, uint32_t version) {
    const int32_t loc = kLocWritePage;
    std::u16string sid;
    bool hasSid = false;
    if (int32_t st = sid_of(page, &sid, &hasSid, loc); st != 0) return st;
    if (!hasSid) {
        std::u16string name;
        if (int32_t st = local_name(page, &name, loc); st != 0) return st;
        log_left_out("page", name);
        return 0;
    }
    if (int32_t st = put(std::u16string(kLineEnd) + sid + u" = new page" + kLineEnd + u"{"); st != 0)
        return failed(loc, st);

    if (int32_t st = write_members(page, version, 1, loc); st != 0) return st;
    if (int32_t st = put(std::u16string(kLineEnd) + u"}"); st != 0) return failed(loc, st);
    return 0;
}

// An item at `level` (1 inside a page, 0 when written on its own): its header and brace
// indented by the level, its options one level deeper.
int32_t Writer::write_item(VQSObject item, int32_t level) {
    const int32_t loc = kLocWriteItem;
    std::u16string sid, type;
    bool hasSid = false;
    if (int32_t st = sid_of(item, &sid, &hasSid, loc); st != 0) return st;
    if (int32_t st = local_name(item, &type, loc); st != 0) return st;
    if (!hasSid) {
        log_left_out("item", type);
        return 0;
    }
    const std::u16string indent = spaces(kIndentStep * level);
    if (int32_t st = put(kLineEnd + indent + sid + u" = new " + type + kLineEnd + indent + u"{"); st != 0)
        return failed(loc, st);

    if (int32_t st = write_options(item, level + 1, false, loc); st != 0) return st;
    if (int32_t st = put(kLineEnd + indent + u"}"); st != 0) return failed(loc, st);
    return 0;
}

// The compute's text as the compute engine prints it back: literals in double quotes and
// unprintable characters escaped for forms before 6.0, as written otherwise.
int32_t Writer::compute_text(VQSObject attribute, std::u16string *text) {
    const int32_t loc = kLocWriteOption;
    if (!computeManager_) {
        int32_t st = ComputeManager_GetSingleton(computeManager_.out());
        if (st == 0 && !computeManager_) st = -1;
        if (st != 0) return failed(loc, st);
    }
    std::u16string expression;
    if (int32_t st = node_value(attribute, &expression, loc); st != 0) return st;
    uint32_t version = 0;
    if (int32_t st = Node_GetXFDLVersion(attribute, &version); st != 0) return failed(loc, st);
    OwnedRef compute;
    int32_t st = ComputeManager_NewComputeW(computeManager_, u"XFDL", expression.c_str(), nullptr, 1, attribute,
                                            attribute, nullptr, compute.out());
    if (st == 0 && !compute) st = -1;
    if (st != 0) return failed(loc, st);
    OwnedText printed;
    if ((st = Compute_GetUnformattedComputeStringW(compute, version < kVersion60PreRelease ? kComputeTextFlagsOld : 0,
                                                   printed.out())) != 0)
        return failed(loc, st);
    *text = printed.str();
    return 0;
}

// An option that carries a compute: its name was written; now the current value and the
// compute text, or the compute text alone when current values are to be removed.
int32_t Writer::write_compute(VQSObject node, VQSObject attribute, int32_t level, bool top, int32_t &counter) {
    const int32_t loc = kLocWriteOption;
    std::u16string current;
    OwnedRef first;
    if (int32_t st = first_child(node, &first, loc); st != 0) return st;
    if (first) {
        if (int32_t st = node_value(first, &current, loc); st != 0) return st;
    }
    std::u16string text;
    if (int32_t st = compute_text(attribute, &text); st != 0) return st;
    std::u16string tail;
    if (removeCval_) {
        tail = (top ? u" = " : u"=") + text;
    } else {
        if (int32_t st = put(u"<"); st != 0) return failed(loc, st);
        // The "<" of a top-level option counts 3.
        counter += top ? 3 : 1;
        if (int32_t st = write_text_string(current, level, counter, true); st != 0) return failed(loc, st);
        tail = (top ? u"> = " : u">=") + text;
    }
    if (int32_t st = put(tail); st != 0) return failed(loc, st);
    counter += static_cast<int32_t>(tail.size());
    return 0;
}

// With `valueOnly` the node's name and "=" are not written: the value stands alone.
int32_t Writer::write_option(VQSObject node, int32_t level, bool top, int32_t &counter, int32_t depth, int32_t align,
                             bool spaced, bool first, bool valueOnly) {
    const int32_t loc = kLocWriteOption;
    // Whether any child is an element, and whether there are children at all.
    bool hasElements = false, hasChildren = false;
    {
        OwnedRef child;
        if (int32_t st = first_child(node, &child, loc); st != 0) return st;
        hasChildren = static_cast<bool>(child);
        for (; child && !hasElements; ) {
            uint16_t type = 0;
            if (int32_t st = node_type(child, &type, loc); st != 0) return st;
            hasElements = type == kElementNode;
            if (int32_t st = next_sibling(&child, loc); st != 0) return st;
        }
    }

    // The second and later members of a top-level array that are arrays themselves go on
    // lines of their own.
    if (!top && depth == 1 && hasElements && !first) {
        counter = align < kAlignLimit ? align : kIndentStep * level;
        if (int32_t st = put(kLineEnd + spaces(counter)); st != 0) return failed(loc, st);
        counter += 1;
    }
    if (!spaced) {
        if (int32_t st = put(u" "); st != 0) return failed(loc, st);
        counter += 1;
    }

    std::u16string name;
    if (int32_t st = local_name(node, &name, loc); st != 0) return st;
    const bool named = name != u"ae" && !valueOnly;
    if (named) {
        if (top) {
            if (int32_t st = put(kLineEnd + spaces(kIndentStep * level) + name); st != 0) return failed(loc, st);
            counter = kIndentStep * level + static_cast<int32_t>(name.size());
        } else {
            if (int32_t st = put(name); st != 0) return failed(loc, st);
            counter += static_cast<int32_t>(name.size());
        }
    }

    OwnedRef computeAttribute;
    if (int32_t st = Element_GetXFDLAttributeNodeW(node, u"compute", computeAttribute.out()); st != 0)
        return failed(loc, st);
    if (computeAttribute) {
        // The compute stands for the value: an option that also has element children
        // writes no members, and so no closing bracket either.
        if (int32_t st = write_compute(node, computeAttribute, level, top, counter); st != 0) return st;
        if (top) {
            if (int32_t st = put(u";"); st != 0) return failed(loc, st);
        }
        return 0;
    }

    if (named) {
        if (int32_t st = put(top ? u" = " : u"="); st != 0) return failed(loc, st);
        counter += top ? 3 : 1;
    }

    if (!hasChildren) {
        const bool mime = name == u"mimedata";
        if (int32_t st = put(mime ? u"\" \"" : u"\"\""); st != 0) return failed(loc, st);
        counter += mime ? 3 : 2;
    } else {
        bool written = false;
        int32_t memberAlign = align;
        OwnedRef child;
        if (int32_t st = first_child(node, &child, loc); st != 0) return st;
        for (; child; ) {
            uint16_t type = 0;
            if (int32_t st = node_type(child, &type, loc); st != 0) return st;
            OwnedRef next;
            if (int32_t st = Node_GetNextSibling(child, next.out()); st != 0) return failed(loc, st);
            if (type == kElementNode) {
                bool memberSpaced, memberFirst;
                if (!written) {
                    memberAlign = counter;
                    if (int32_t st = put(u"["); st != 0) return failed(loc, st);
                    memberSpaced = memberFirst = true;
                } else {
                    if (int32_t st = put(u","); st != 0) return failed(loc, st);
                    counter += 1;
                    memberSpaced = memberFirst = false;
                }
                counter += 1;
                if (int32_t st = write_option(child, level, false, counter, depth + 1, memberAlign, memberSpaced,
                                              memberFirst);
                    st != 0)
                    return failed(loc, st);
                written = true;
            } else if (type == kTextNode || type == kCDataNode) {
                std::u16string value;
                if (name == u"mimedata") {
                    if (int32_t st = node_value(child, &value, loc); st != 0) return st;
                    if (int32_t st = write_mime_data(value, level, counter); st != 0) return failed(loc, st);
                } else if (!written && !next) {
                    if (int32_t st = node_value(child, &value, loc); st != 0) return st;
                    if (int32_t st = write_text_string(value, level, counter, true); st != 0) return failed(loc, st);
                    written = true;
                }
            }
            child = std::move(next);
        }
    }

    if (hasElements) {
        if (int32_t st = put(u"]"); st != 0) return failed(loc, st);
        counter += 1;
    }
    if (top) {
        if (int32_t st = put(u";"); st != 0) return failed(loc, st);
    }
    return 0;
}

int32_t Writer::write_text_string(std::u16string_view text, int32_t level, int32_t &counter, bool spaced) {
    const int32_t loc = kLocWriteTextString;
    if (!spaced) {
        if (int32_t st = put(u" "); st != 0) return failed(loc, st);
        counter += 1;
    }
    if (text.empty()) {
        if (int32_t st = put(u"\"\""); st != 0) return failed(loc, st);
        counter += 2;
        return 0;
    }
    const std::u16string encoded = ufdl30_encode_string(text);
    const int32_t length = static_cast<int32_t>(encoded.size());
    if (counter + length + 1 <= kLineWidth) {
        if (int32_t st = put(u"\"" + encoded + u"\""); st != 0) return failed(loc, st);
        counter += length + 2;
        return 0;
    }
    // Wrapped: each line ends with a closing quote, the next continues after the
    // indentation with an opening one.
    const int32_t indent = kIndentStep * level + kIndentStep;
    std::u16string_view rest = encoded;
    bool opened = false;
    int32_t n = ufdl30_find_break(rest, kLineWidth - 2 - counter);
    for (;;) {
        if (n == static_cast<int32_t>(rest.size())) {
            std::u16string piece = opened ? std::u16string() : std::u16string(u"\"");
            piece.append(rest);
            piece += u"\"";
            if (int32_t st = put(piece); st != 0) return failed(loc, st);
            counter += static_cast<int32_t>(rest.size()) + 1;
            return 0;
        }
        std::u16string piece;
        if (n < 1) {
            piece = kLineEnd + spaces(indent);
            n = 0;
        } else {
            if (!opened) piece = u"\"";
            piece.append(rest.substr(0, static_cast<size_t>(n)));
            piece += u"\"";
            piece += kLineEnd + spaces(indent) + u"\"";
            opened = true;
        }
        if (int32_t st = put(piece); st != 0) return failed(loc, st);
        counter = indent + 1;
        rest.remove_prefix(static_cast<size_t>(n));
        n = ufdl30_find_break(rest, kLineWidth - 2 - counter);
    }
}

// Base64 content in quoted chunks without white space: the first continues the option's
// line, every later one has a line of its own.
int32_t Writer::write_mime_data(std::u16string_view text, int32_t level, int32_t &counter) {
    const int32_t loc = kLocWriteMimeData;
    const int32_t indent = kIndentStep * level + kIndentStep;
    size_t at = 0;
    bool firstChunk = true;
    while (at < text.size()) {
        int32_t capacity;
        if (firstChunk) {
            capacity = kLineWidth - counter;
        } else {
            if (int32_t st = put(spaces(indent)); st != 0) return failed(loc, st);
            counter += indent;
            capacity = kLineWidth - indent;
        }
        firstChunk = false;
        std::u16string chunk;
        int32_t taken = 0;
        // Taken by code point, so that a chunk never ends inside a surrogate pair.
        while (at < text.size() && taken < capacity) {
            size_t next = at;
            const char32_t c = platform::utf16_decode(text.data(), text.size(), next);
            if (!is_wide_space(c)) {
                chunk.append(text.substr(at, next - at));
                taken += static_cast<int32_t>(next - at);
            }
            at = next;
        }
        while (at < text.size() && is_wide_space(text[at])) ++at;
        if (at < text.size()) {
            if (int32_t st = put(u"\"" + chunk + u"\"" + kLineEnd); st != 0) return failed(loc, st);
            counter = 0;
        } else {
            if (int32_t st = put(u"\"" + chunk + u" \""); st != 0) return failed(loc, st);
            counter += static_cast<int32_t>(chunk.size()) + 3;
        }
    }
    return 0;
}

int32_t Writer::write_comment(VQSObject comment, int32_t level, bool previousWasComment) {
    const int32_t loc = kLocWriteComment;
    // Whether the next sibling that is not text is a comment, whether or not it will be
    // written.
    bool commentFollows = false;
    {
        OwnedRef next;
        if (int32_t st = Node_GetNextSibling(comment, next.out()); st != 0) return failed(loc, st);
        for (; next; ) {
            uint16_t type = 0;
            if (int32_t st = node_type(next, &type, loc); st != 0) return st;
            if (type != kTextNode) {
                commentFollows = type == kCommentNode;
                break;
            }
            if (int32_t st = next_sibling(&next, loc); st != 0) return st;
        }
    }
    std::u16string text;
    if (int32_t st = node_value(comment, &text, loc); st != 0) return st;
    std::u16string piece = kLineEnd;
    if (!previousWasComment) piece += kLineEnd;
    piece += spaces(kIndentStep * level) + u"/*" + comment_text(text) + u"*/";
    if (!commentFollows) piece += kLineEnd;
    if (int32_t st = put(piece); st != 0) return failed(loc, st);
    return 0;
}

// Whether the write asks for computes without their current values: the flag 0x200, then
// the method URI's options after the first "?" (name "=" value pairs ended by "&", both
// URL-decoded, a later pair replacing an earlier one), of which only "remove_cval" counts:
// on when its value is "on" in any letter case.
int32_t read_remove_cval(const TBWChar *methodUri, uint32_t flags, bool *removeCval) {
    const int32_t loc = kUfdl30Class.locations.writeDom;
    *removeCval = (flags & kWriteRemoveCval) != 0;
    if (!methodUri) return 0;
    const std::u16string_view uri = methodUri;
    const size_t query = uri.find(u'?');
    if (query == std::u16string_view::npos) return 0;
    size_t at = query + 1;
    for (;;) {
        const size_t eq = uri.find(u'=', at);
        if (eq == std::u16string_view::npos) break;
        const size_t amp = uri.find(u'&', eq + 1);
        const std::u16string name(uri.substr(at, eq - at));
        const std::u16string value(uri.substr(eq + 1, amp == std::u16string_view::npos ? amp : amp - eq - 1));
        OwnedText decodedName, decodedValue;
        decodedName.p = ZUURLDecodeW(name.c_str());
        decodedValue.p = ZUURLDecodeW(value.c_str());
        if (!decodedName.get() || !decodedValue.get()) return failed(loc, -1);
        if (decodedName.view() == u"remove_cval") *removeCval = platform::same_ignoring_case(decodedValue.view(), u"on");
        if (amp == std::u16string_view::npos) break;
        at = amp + 1;
    }
    return 0;
}

int32_t write_dom(VQSObject canonicalizer, VQSObject root, VQSObject pool, const TBWChar *methodUri, const TBWChar *,
                  uint32_t flags, TBWChar **writtenType) {
    const int32_t loc = kUfdl30Class.locations.writeDom;
    if (!canonicalizer) {
        NC_INVALID(loc);
        return -1;
    }
    if (writtenType) *writtenType = nullptr;
    ObjectBlock *block = nullptr;
    if (fetch_object_block(kUfdl30Class, canonicalizer, &block, loc) != 0) return -1;
    if (!pool) {
        NC_INVALID(loc);
        return -1;
    }
    bool removeCval = false;
    if (int32_t st = read_remove_cval(methodUri, flags, &removeCval); st != 0) return st;
    if (!root) {
        NC_INVALID(kLocGetXFDLVersion);
        return failed(loc, -1);
    }
    uint32_t version = 0;
    if (int32_t st = Node_GetXFDLVersion(root, &version); st != 0) return failed(loc, st);
    // The form's root (or an element the form model does not place) is written as the
    // whole form; a page, item, option or array member as itself.
    uint32_t kind = kKindForm;
    if (int32_t st = Element_GetXFDLType(root, &kind); st != 0) return failed(loc, st);
    if (kind >= kKindPage && kind <= kKindArgument) {
        Writer w(pool, removeCval);
        int32_t st = w.write_node(root, kind, version);
        if (int32_t flushed = w.flush(); st == 0) st = flushed;
        if (st != 0) return failed(loc, st);
        return give_written_type(kUfdl30Class, kContentType, writtenType);
    }
    OwnedText versionText;
    if (int32_t st = ZUConvertVersionNumberToStringW(version, versionText.out()); st != 0 || versionText.empty())
        return failed(loc, st);

    Writer w(pool, removeCval);
    int32_t st = w.put(u"version = \"" + versionText.str() + u"\";");
    if (st == 0) st = w.write_form(root, version);
    // What was written stays in the pool, also when the write failed.
    if (int32_t flushed = w.flush(); st == 0) st = flushed;
    if (st != 0) return failed(loc, st);

    return give_written_type(kUfdl30Class, kContentType, writtenType);
}

} // namespace

std::u16string ufdl30_encode_string(std::u16string_view text) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'\t': out += u"\\t"; continue;
        case u'\n': out += u"\\n"; continue;
        case u'\r':
            out += u"\\n";
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            continue;
        case u'"': out += u"\\\""; continue;
        case u'\\': out += u"\\\\"; continue;
        default: break;
        }
        if ((c >= 0x20 && c <= 0x7E) || c > 0xFF) {
            // Printable ASCII as it is; characters beyond Latin-1 go out in UTF-8, which
            // the two-digit escape cannot carry.
            out.push_back(c);
        } else {
            out += u"\\x";
            out.push_back(kDigits[(c >> 4) & 0xF]);
            out.push_back(kDigits[c & 0xF]);
        }
    }
    return out;
}

int32_t ufdl30_find_break(std::u16string_view s, int32_t width) {
    if (s.empty()) return -1;
    const int32_t length = static_cast<int32_t>(s.size());
    if (width >= length) return length;
    if (width <= 0) return 0;
    // The last white space at index `width` or before (index 0 aside) ends the piece.
    for (int32_t k = width; k >= 1; --k) {
        if (is_wide_space(s[static_cast<size_t>(k)])) return k + 1;
    }
    // No white space: break at the width, but before an escape that would be split.
    int32_t at = width;
    for (int32_t i = 0; i < width;) {
        if (s[static_cast<size_t>(i)] != u'\\') {
            ++i;
            continue;
        }
        const int32_t escape = (i + 1 < length && s[static_cast<size_t>(i) + 1] == u'x') ? 4 : 2;
        if (i + escape > width) {
            at = i;
            break;
        }
        i += escape;
    }
    // Nor inside a surrogate pair.
    if (at > 0 && at < length && is_high_surrogate(s[static_cast<size_t>(at) - 1]) &&
        is_low_surrogate(s[static_cast<size_t>(at)]))
        --at;
    return at;
}

int32_t register_ufdl30_canonicalizer() { return Ufdl30::register_class(); }

int32_t ufdl30_canonicalizer_on_startup() { return Ufdl30::run_on_startup(); }

} // namespace tb::nodecompat::encoders
