// The random sequences of the form-changing calls, shared by the names test and the
// refused-call test: the role of each argument of a call (the table change_table.inc gives
// every function that changes a form or a node, from the definitions), and what a sequence
// works on (the form's nodes and the nodes the calls made), with the strings of every class
// a call is given: names the read takes and refuses, what XML cannot carry, namespaces and
// prefixes declared, rebound and undeclared, the reserved prefixes and namespaces of XML
// with namespaces. Included by one test program each.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "formnodes_fixture.h"
#include "held_nodes.h"

namespace nctest {
namespace {

enum Role {
    kAttrNs,    // the namespace of an attribute: none or the XFDL namespace (an attribute of
                // another namespace with no prefix bound to it is not written as it stands)
    kNs,        // the namespace of an element: the XFDL namespace (an element of another one is
                // not written with its namespace unless a prefix is bound to it)
    kXmlName,   // an element's or attribute's name, a type: well-formed XML names
    kName,      // a sid, an identifier, a value: names and texts the read refuses among them
    kCompute,   // a compute's text
    kPrefix,    // a prefix
    kPlace, kBool, kSmall, kForm, kDom, kElement, kAttr, kDocument, kOutForm, kOutDom
};

class Picker;
struct Change {
    const char *function;
    Role self;
    std::vector<Role> roles;
    void (*call)(Picker &, VQSObject);
};

// What a sequence works on: the form's nodes (form nodes and their DOM nodes, the sid
// attributes), the document, and the nodes the calls made; each DOM node held by a
// reference until the sequence ends (which also keeps every form node's element alive).
class Picker {
  public:
    Picker(std::mt19937 &rng, VQSObject root) : rng_(rng) {
        held_.emplace_back(dom_of(root));
        rootElement_ = held_.back().o;
        Node_GetOwnerDocument(rootElement_, document_.out());
        collect(root, 0);
    }
    const Change *row = nullptr;
    bool refused = false; // whether the last call answered a failure

    VQSObject self(Role r) {
        switch (r) {
        case kForm: return any(forms_);
        case kDocument: return document_.o;
        case kElement: return any(elements_);
        case kAttr: return any(attrs_);
        default: return any_dom();
        }
    }

    template <class R, class... A> void call(R (*f)(VQSObject, A...), VQSObject o) {
        at_ = 0;
        outs_.fill(nullptr);
        std::tuple<A...> args{pick<A>()...};
        R result = std::apply([&](auto... a) { return f(o, a...); }, args);
        if constexpr (std::is_same_v<R, VQSObject>) {
            refused = result == nullptr;
            take_form(result);
        } else {
            refused = result != 0;
        }
        for (size_t i = 0; i < row->roles.size(); ++i) {
            if (row->roles[i] == kOutForm && outs_[i]) take_form(outs_[i]);
            if (row->roles[i] == kOutDom && outs_[i]) take_dom(outs_[i]);
        }
    }

  private:
    template <class T> T pick() {
        const size_t i = at_++;
        const Role r = i < row->roles.size() ? row->roles[i] : kSmall;
        if constexpr (std::is_same_v<T, const char *>) {
            switch (r) {
            case kAttrNs: return any_of(kAttrNamespaces);
            case kNs: return any_of(kNamespaces);
            case kXmlName: return any_of(kXmlNames);
            case kCompute: return any_of(kComputes);
            case kPrefix: return any_of(kPrefixes);
            default: return any_of(kNames);
            }
        } else if constexpr (std::is_same_v<T, VQSObject>) {
            return r == kForm ? any(forms_) : any_dom();
        } else if constexpr (std::is_same_v<T, VQSObject *>) {
            return &outs_[i];
        } else {
            static_assert(std::is_integral_v<T>);
            if (r == kPlace) return static_cast<T>(std::uniform_int_distribution<int>(0, 5)(rng_));
            if (r == kBool) return static_cast<T>(coin() ? -1 : 0);
            return static_cast<T>(std::uniform_int_distribution<int>(0, 3)(rng_));
        }
    }

    // Every class of string: names the read takes and refuses, and what XML cannot carry (a
    // non-character, a half of a surrogate pair in the form UTF-8 gives it, a control, "--"
    // and a comment's end, "?>").
    static constexpr const char *const kNames[] = {"NAME", "TOTAL", "PAGE1", "PAGE2", "global", "FRESH", "F2",
                                                   "value", "a b", "1abc", "x<y", "", nullptr,
                                                   "a\xEF\xBF\xBE" "b", "a\xEF\xBF\xBF", "\xED\xA0\x80", "x\x01y",
                                                   "a--b", "a-", "a?>b"};
    // Qualified names of prefixes declared in the fixture ("xfdl"), bound by a sequence
    // ("p", "q") and never bound ("zz").
    static constexpr const char *const kXmlNames[] = {"sid", "sid", "sid", "value", "label", "field", "global",
                                                      "page", "NAME", "TOTAL", "F2", "p:one", "q:thing",
                                                      "xfdl:value", "zz:a", "xml"};
    static constexpr const char *const kComputes[] = {"", "1", "PAGE1.NAME.value", nullptr};
    // Namespaces, the reserved ones of XML with namespaces among them.
    static constexpr const char *const kAttrNamespaces[] = {nullptr, kXfdl65, "urn:q", "urn:one",
                                                            "http://www.w3.org/XML/1998/namespace",
                                                            "http://www.w3.org/2000/xmlns/"};
    static constexpr const char *const kNamespaces[] = {kXfdl65, kXfdl65, "urn:q", "urn:a", "urn:b",
                                                        "http://www.w3.org/XML/1998/namespace",
                                                        "http://www.w3.org/2000/xmlns/"};
    // Prefixes declared, rebound and undeclared, and the reserved ones.
    static constexpr const char *const kPrefixes[] = {"p", "q", "xfdl", "custom", "zz", "", nullptr, "xml", "xmlns"};

    template <size_t N> const char *any_of(const char *const (&list)[N]) {
        return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng_)];
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
    VQSObject any(const std::vector<VQSObject> &from) {
        return from.empty() ? nullptr : from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
    }
    VQSObject any_dom() {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng_);
        if (kind < 6) return any(elements_);
        if (kind < 8) return any(made_);
        return any(attrs_);
    }
    // The form node's element (held), its sid attribute, and its children to the options.
    void collect(VQSObject node, int depth) {
        if (!node) return;
        if (depth > 0) add_form(node);
        if (depth < 3)
            for (VQSObject c = ZFLGetChildren(node); c; c = ZFLGetNext(c)) collect(c, depth + 1);
    }
    void add_form(VQSObject node) {
        forms_.push_back(node);
        Ref e = dom_of(node);
        if (!e) return;
        elements_.push_back(e.o);
        Ref a;
        if (Element_GetAttributeNode(e, "sid", a.out()) == 0 && a) {
            attrs_.push_back(a.o);
            held_.push_back(std::move(a));
        }
        held_.push_back(std::move(e));
    }
    void take_form(VQSObject node) {
        if (node) add_form(node);
    }
    void take_dom(VQSObject node) {
        made_.push_back(node);
        uint16_t type = 0;
        if (Node_GetNodeType(node, &type) == 0 && type == 1) elements_.push_back(node);
        if (type == 2) attrs_.push_back(node);
        held_.emplace_back(node);
    }

    std::mt19937 &rng_;
    std::vector<Ref> held_;
    Ref document_;
    VQSObject rootElement_ = nullptr;
    std::vector<VQSObject> forms_, elements_, attrs_, made_;
    std::array<VQSObject, 8> outs_{};
    size_t at_ = 0;
};

} // namespace
} // namespace nctest
