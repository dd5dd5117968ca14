// The URL-encoded canonicalizer. It walks the form's DOM: pages, then their items, then
// the items' options, leaving out every node that the transmit marking excluded, and
// writes one name=value pair per transmitted option value. Radios give one pair per
// group, popups and lists the value of the cell they name.
#include "encoders/html.h"

#include <string>

#include "ComputeManager.h"
#include "Element.h"
#include "Node.h"
#include "NodeList.h"
#include "Reference.h"
#include "encoders/canonicalizer_kit.h"
#include "formnode/node.h"
#include "formmodel/owned.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

// Turns a marked form into one line of name=value pairs. write_dom checks its arguments, counts
// the transmitted pages, makes one compute reference and hands both it and the output pool to a
// Write. write_pages then steps through pages and items, and write_item reads the options,
// resolves names and values and passes them to write_pair. The reference and the pair counter in
// Write are shared by the whole walk, so look-ups must put the reference text back and separators
// depend on what earlier pages wrote. Each failure is reported where it occurs and ends the walk
// with -1.
#define NC_SOURCE u"src/nodecompat/encoders/html"

namespace tb::nodecompat::encoders {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr int32_t kLocWriteItem = 2843;
constexpr int32_t kLocFirstChildByType = 114594;
constexpr uint16_t kElementNode = 1;
constexpr const char16_t *kContentType = u"application/x-www-form-urlencoded";
// Both the resting text of the shared reference and the look-up that write_item makes for popups
// and lists.
constexpr const char16_t *kValueOfValue = u"value->value";

int32_t write_dom(VQSObject, VQSObject, VQSObject, const TBWChar *, const TBWChar *, uint32_t, TBWChar **);

const char16_t *const kPrefixes[] = {u"/XFDL/C14N/application/x-www-form-urlencoded"};
const CanonicalizerClass kHtmlClass{
    u"com.Tamberly.parsers.html.HTMLCanonicalizer",
    kPrefixes,
    1,
    {2745, 2746, 2747, 2748, 3113, 2749, 3114},
    NC_SOURCE,
    &write_dom,
};
using Html = Canonicalizer<kHtmlClass>;

// Writes the two low hexadecimal digits and no more, so the caller must pass at most 0xFF: 0xE9
// gives "%E9".
void put_hex(std::string &out, uint32_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[(byte >> 4) & 0xF];
    out += kDigits[byte & 0xF];
}

// The characters "&", "=", "+" and "%" are not in the set. url_encode therefore escapes them in
// names and values, and a value "a&b" goes out as "a%26b" instead of starting a new pair.
bool kept_as_is(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u"$-_.!*'(),").find(c) != std::u16string_view::npos;
}

// The per-call state of one write.
struct Write {
    // Both handles are borrowed: write_dom holds the reference in an owner that outlives this
    // object, and the pool belongs to its caller.
    VQSObject pool = nullptr;
    VQSObject reference = nullptr; // scheme "XFDL", text "value->value" between uses
    // Pairs written so far over all pages and nested items. It decides whether a separator is due,
    // and at the end whether anything was written at all.
    int32_t pairs = 0;

    // 0, or -1 with the failure reported at `location`.
    int32_t put(const std::string &bytes, int32_t location) {
        if (bytes.empty()) return 0;
        // The text is written as one block of its full size, so a return of 1 means that the whole
        // block went out.
        if (DPWrite(bytes.data(), static_cast<int32_t>(bytes.size()), 1, pool) != 1) {
            NC_CALL(location, -1);
            return -1;
        }
        return 0;
    }

    // The XFDL value of the first node that `text` names from `item`, when that node is
    // an element; empty otherwise. The reference text is set back to "value->value".
    int32_t resolve_value(VQSObject item, const char16_t *text, std::u16string *value) {
        value->clear();
        // Each step runs only while the status is still 0, so the status reported below is that of
        // the first step that failed. The reference needs its new text and both nodes set to this
        // item before it is resolved, since the previous look-up was made for another item.
        int32_t st = Reference_SetReferenceStringW(reference, text);
        if (st == 0) st = Reference_SetContextNode(reference, item);
        if (st == 0) st = Reference_SetNSNode(reference, item);
        OwnedRef nodes;
        if (st == 0) st = Reference_Resolve(reference, nodes.out());
        OwnedRef first;
        int32_t length = 0;
        // No list, or an empty one, is not an error: the value stays empty and the caller decides
        // what that means.
        if (st == 0 && nodes) st = NodeList_GetLength(nodes, &length);
        if (st == 0 && length > 0) st = NodeList_Item(nodes, 0, first.out());
        uint16_t type = 0;
        if (st == 0 && first) st = Node_GetNodeType(first, &type);
        OwnedText text16;
        if (st == 0 && first && type == kElementNode) st = Element_GetXFDLValueW(first, text16.out());
        // Reached with status 0 only, so a failed look-up leaves the reference as it was. Callers
        // stop the walk in that case and do not use it again.
        if (st == 0) st = Reference_SetReferenceStringW(reference, kValueOfValue);
        if (st != 0) {
            NC_CALL(kLocWriteItem, st);
            return -1;
        }
        *value = text16.str();
        return 0;
    }

    int32_t write_item(VQSObject item, const std::u16string &pagePrefix);
    int32_t write_pair(const std::string &name, const std::u16string &value);
};

// Whether the transmit marking left `node` out; -1 on failure (reported at `location`).
int32_t excluded(VQSObject node, bool *out, int32_t location) {
    // The call answers 0 for a node that may be sent, so a non-zero answer means excluded. On
    // failure the output is left untouched.
    int32_t answer = 0;
    if (int32_t st = Node_IsOKToTransmit(node, &answer); st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    *out = answer != 0;
    return 0;
}

int32_t xfdl_type(VQSObject element, uint32_t *type, int32_t location) {
    if (int32_t st = Element_GetXFDLType(element, type); st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    return 0;
}

// An empty value writes nothing and does not count, as with a popup whose cell resolves to no
// value. The name must come already encoded; the value is encoded here.
int32_t Write::write_pair(const std::string &name, const std::u16string &value) {
    if (value.empty()) return 0;
    std::string pair;
    // The separator goes before the second and later pairs, so no "&" trails the last one: "a=1",
    // then "&b=2".
    if (pairs >= 1) pair += '&';
    pair += name;
    pair += '=';
    pair += url_encode(value);
    if (put(pair, kLocWriteItem) != 0) return -1;
    // Raised after the write has succeeded, in step with what the pool holds.
    ++pairs;
    return 0;
}

// Settles the name once, then goes through the child nodes and writes a pair for each transmitted
// option that holds a value. With page prefix "PAGE2", an item with sid "CITY" and value "Oslo"
// gives "PAGE2-CITY=Oslo".
int32_t Write::write_item(VQSObject item, const std::u16string &pagePrefix) {
    OwnedText sid, localName;
    if (int32_t st = Element_GetXFDLAttributeW(item, u"sid", sid.out()); st != 0) {
        NC_CALL(kLocWriteItem, st);
        return -1;
    }
    // The item type is the element's local name: a prefix bound to the XFDL namespace
    // does not change the kind of item.
    if (int32_t st = Node_GetLocalNameW(item, localName.out()); st != 0) {
        NC_CALL(kLocWriteItem, st);
        return -1;
    }
    const std::u16string type = localName.str();
    const bool radio = type == u"radio";
    const bool choice = type == u"popup" || type == u"list";

    std::u16string name;
    // Radios of one group share the group's name. A group that resolves to nothing leaves the name
    // empty, and the radio's own sid takes its place below.
    if (radio && resolve_value(item, u"group", &name) != 0) return -1;
    if (name.empty()) name = sid.str();
    if (!pagePrefix.empty()) name = pagePrefix + u"-" + name;
    const std::string encodedName = url_encode(name);

    OwnedRef children;
    int32_t count = 0;
    int32_t st = Node_GetChildNodes(item, children.out());
    if (st == 0 && children) st = NodeList_GetLength(children, &count);
    if (st != 0) {
        NC_CALL(kLocWriteItem, st);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        OwnedRef child;
        uint16_t nodeType = 0;
        if ((st = NodeList_Item(children, i, child.out())) == 0 && child) st = Node_GetNodeType(child, &nodeType);
        if (st != 0) {
            NC_CALL(kLocWriteItem, st);
            return -1;
        }
        if (!child || nodeType != kElementNode) continue;
        bool out = false;
        if (excluded(child, &out, kLocWriteItem) != 0) return -1;
        if (out) continue;
        uint32_t kind = 0;
        if (xfdl_type(child, &kind, kLocWriteItem) != 0) return -1;
        if (kind == kKindItem) {
            // An item nested in this one is written under its own name with an empty prefix, even
            // where the outer item has a page prefix.
            if (write_item(child, std::u16string()) != 0) return -1;
            continue;
        }
        if (kind != kKindOption) continue;
        OwnedText optionValue;
        if ((st = Element_GetXFDLValueW(child, optionValue.out())) != 0) {
            NC_CALL(kLocWriteItem, st);
            return -1;
        }
        // Tested before the popup look-up, so a popup with nothing chosen is left out without
        // resolving anything.
        if (optionValue.empty()) continue;
        std::u16string value = optionValue.str();
        if (choice) {
            // The option's text names a cell; what is sent is the value of that cell, resolved
            // from the item. It replaces the text read above.
            if (resolve_value(item, kValueOfValue, &value) != 0) return -1;
        } else if (radio) {
            // An unselected radio sends nothing; the selected one sends its sid. In group "SIZE",
            // radio "LARGE" set to "on" gives "SIZE=LARGE".
            if (value != u"on") continue;
            value = sid.str();
        }
        if (write_pair(encodedName, value) != 0) return -1;
    }
    return 0;
}

// The first element child of `node` (`next` false) or the next element sibling.
int32_t element_step(VQSObject node, bool next, OwnedRef *result, int32_t location) {
    int32_t st = next ? Node_GetNextSiblingByType(node, kElementNode, result->out())
                      : Node_GetFirstChildByType(node, kElementNode, result->out());
    if (st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    return 0;
}

// Counts transmitted elements of the page kind whose local name is "page". Others of that kind are
// still walked by write_pages, but do not bring in the page prefix.
int32_t count_pages(VQSObject root, int32_t *pages, int32_t location) {
    *pages = 0;
    OwnedRef child;
    if (element_step(root, false, &child, location) != 0) return -1;
    while (child) {
        bool out = false;
        if (excluded(child, &out, location) != 0) return -1;
        uint32_t kind = 0;
        if (!out && xfdl_type(child, &kind, location) != 0) return -1;
        if (!out && kind == kKindPage) {
            int32_t differs = -1;
            if (int32_t st = Node_CheckLocalNameW(child, u"page", &differs); st != 0) {
                NC_CALL(location, st);
                return -1;
            }
            if (differs == 0) ++*pages;
        }
        // The next sibling goes into its own owner because the current element must stay held
        // while the call steps on from it.
        OwnedRef next;
        if (element_step(child, true, &next, location) != 0) return -1;
        child = std::move(next);
    }
    return 0;
}

// Takes the elements in document order, which fixes the order of the pairs. An excluded page is
// skipped with all its items, whatever their own marks.
int32_t write_pages(Write &w, VQSObject root, bool prefixed, int32_t location) {
    OwnedRef page;
    if (element_step(root, false, &page, location) != 0) return -1;
    while (page) {
        bool out = false;
        if (excluded(page, &out, location) != 0) return -1;
        uint32_t kind = 0;
        if (!out && xfdl_type(page, &kind, location) != 0) return -1;
        if (!out && kind == kKindPage) {
            std::u16string prefix;
            if (prefixed) {
                OwnedText sid;
                if (int32_t st = Element_GetXFDLAttributeW(page, u"sid", sid.out()); st != 0) {
                    NC_CALL(location, st);
                    return -1;
                }
                prefix = sid.str();
            }
            OwnedRef item;
            if (element_step(page, false, &item, location) != 0) return -1;
            while (item) {
                bool itemOut = false;
                if (excluded(item, &itemOut, location) != 0) return -1;
                uint32_t itemKind = 0;
                if (!itemOut && xfdl_type(item, &itemKind, location) != 0) return -1;
                if (!itemOut && itemKind == kKindItem && w.write_item(item, prefix) != 0) {
                    NC_CALL(location, -1);
                    return -1;
                }
                OwnedRef next;
                if (element_step(item, true, &next, location) != 0) return -1;
                item = std::move(next);
            }
        }
        OwnedRef next;
        if (element_step(page, true, &next, location) != 0) return -1;
        page = std::move(next);
    }
    return 0;
}

int32_t write_dom(VQSObject canonicalizer, VQSObject root, VQSObject pool, const TBWChar *, const TBWChar *mimeType,
                  uint32_t, TBWChar **writtenType) {
    const int32_t loc = kHtmlClass.locations.writeDom;
    // Cleared before any check, so the caller finds null here after every failure that follows.
    if (writtenType) *writtenType = nullptr;
    if (!canonicalizer || !pool) {
        NC_INVALID(loc);
        return -1;
    }
    if (!root) {
        NC_INVALID(kLocFirstChildByType);
        NC_CALL(loc, -1);
        return -1;
    }
    // The count must be known before the first pair is written, since it decides whether names
    // carry a page prefix: one page gives "CITY", two give "PAGE1-CITY".
    int32_t pages = 0;
    if (count_pages(root, &pages, loc) != 0) return -1;

    OwnedRef manager, reference;
    int32_t st = ComputeManager_GetSingleton(manager.out());
    if (st == 0 && manager)
        st = ComputeManager_CreateReferenceW(manager, u"XFDL", kValueOfValue, nullptr, nullptr, reference.out());
    if (st != 0 || !manager || !reference) {
        NC_CALL(loc, st);
        return -1;
    }
    Write w;
    w.pool = pool;
    w.reference = reference;
    if (write_pages(w, root, pages > 1, loc) != 0) return -1;
    // The body is never empty.
    if (w.pairs == 0 && w.put("&", loc) != 0) return -1;

    return give_written_type(kHtmlClass, mimeType ? mimeType : kContentType, writtenType);
}

} // namespace

// Works on UTF-16 units and gives pure ASCII. For example "a b" gives "a+b", U+00E9 gives "%E9"
// and U+20AC gives "%26%238364%3B".
std::string url_encode(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u' ') {
            out += '+';
        } else if (kept_as_is(c)) {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            put_hex(out, c);
        } else {
            // A character reference of the code point, as a browser sends a character its
            // single-byte form encoding cannot hold: "&#N;" encoded.
            char32_t cp = 0xFFFD;
            // U+1F600 is the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
            // 128512. The extra step of the index keeps the second half from being read again as a
            // lone one.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (c < 0xD800 || c > 0xDFFF) {
                cp = c;
            }
            out += "%26%23";
            out += std::to_string(static_cast<uint32_t>(cp));
            out += "%3B";
        }
    }
    return out;
}

int32_t register_html_canonicalizer() { return Html::register_class(); }

int32_t html_canonicalizer_on_startup() { return Html::run_on_startup(); }

} // namespace tb::nodecompat::encoders
