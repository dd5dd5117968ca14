// Shared pieces of the document-work tests over parsed documents: typed-value arguments,
// running a work through the document object's PerformWork method, reading its results,
// and finding elements by an "id" attribute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VQSUserData.h"
#include "nodes_fixture.h"

namespace workstest {

using namespace nodestest;

// Owned typed values, handed to a work as its argument array.
struct Args {
    std::vector<Ref> held;
    VQSObject add() {
        held.emplace_back(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
        EXPECT_NE(held.back().get(), nullptr);
        return held.back().get();
    }
    Args &str(const char16_t *s) {
        EXPECT_EQ(VQUDSetStringW(add(), s), 0);
        return *this;
    }
    Args &node(VQSObject n) {
        EXPECT_EQ(VQUDSetInterface(add(), n), 0);
        return *this;
    }
    Args &ulong(uint32_t v) {
        EXPECT_EQ(VQUDSetUnsignedLong(add(), v), 0);
        return *this;
    }
    Args &slong(int32_t v) {
        EXPECT_EQ(VQUDSetLong(add(), v), 0);
        return *this;
    }
    // Work booleans: -1 yes, 0 no.
    Args &boolean(bool v) {
        EXPECT_EQ(VQUDSetBoolean(add(), v ? -1 : 0), 0);
        return *this;
    }
    // A typed value that holds nothing.
    Args &empty() {
        add();
        return *this;
    }
    std::vector<VQSObject> array() const {
        std::vector<VQSObject> a;
        for (const Ref &r : held) a.push_back(r.get());
        return a;
    }
};

// What a work gave back: the status and its result values (released at the end).
struct Outcome {
    int32_t status = -2;
    VQSObject *results = nullptr;
    int32_t count = 0;
    Outcome() = default;
    Outcome(const Outcome &) = delete;
    Outcome &operator=(const Outcome &) = delete;
    Outcome(Outcome &&o) noexcept : status(o.status), results(o.results), count(o.count) {
        o.results = nullptr;
        o.count = 0;
    }
    ~Outcome() {
        if (results) VQSObject_ReleaseRefListW(results, count);
    }
    // The string of result i; "<none>" for a value without a string.
    std::u16string string_at(int32_t i) const {
        TBWChar *s = nullptr;
        if (VQUDGetStringW(results[i], &s) != 0 || !s) return u"<none>";
        std::u16string r(s);
        cp_freeW(s);
        return r;
    }
};

inline Outcome run_work(VQSObject document, const char16_t *name, const Args &args) {
    Outcome o;
    std::vector<VQSObject> a = args.array();
    o.results = reinterpret_cast<VQSObject *>(0x1); // must come back cleared or filled
    o.status = M(Document, PerformWork, document, name, a.empty() ? nullptr : a.data(),
                 static_cast<int32_t>(a.size()), &o.results, &o.count);
    if (o.results == reinterpret_cast<VQSObject *>(0x1)) {
        ADD_FAILURE() << "results pointer not cleared";
        o.results = nullptr;
    }
    return o;
}

// The first element (document order) whose "id" attribute has that value.
inline x::DOMElement *by_id(x::DOMNode *from, const char16_t *id) {
    for (x::DOMNode *c = from->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != x::DOMNode::ELEMENT_NODE) continue;
        auto *e = static_cast<x::DOMElement *>(c);
        const XMLCh *v = e->getAttribute(u"id");
        if (v && std::u16string_view(v) == id) return e;
        if (x::DOMElement *found = by_id(e, id)) return found;
    }
    return nullptr;
}

inline std::string u8(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) {
        if (c < 0x80) r += static_cast<char>(c);
        else r += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return r;
}

} // namespace workstest
