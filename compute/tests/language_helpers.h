// Helpers of the language tests: parse without the system, and show a tree's structure as
// text ("(+ a (* b c))") so that grouping, kinds and parentheses can be compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "compute_classes.h"
#include "language/parse.h"
#include "language/tree.h"
#include "language/walks.h"
#include "toggle/toggle.h"

namespace tb::compute::test {

inline std::string utf8(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) {
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            r += buf;
        }
    }
    return r;
}

inline std::u16string u16(const char *s) {
    std::u16string r;
    while (*s) r += static_cast<char16_t>(static_cast<unsigned char>(*s++));
    return r;
}

inline std::string text_of(const char16_t *s) { return s ? utf8(s) : std::string("<null>"); }

// The structure of a tree: operators in prefix form, literals quoted as they hold, references
// and names as written, each pair of parentheses around a node as "{...}". Recursive: for the
// small trees of the tests only.
inline std::string dump(const ComputeNode *n) {
    if (!n) return "<none>";
    static const char *const ops[] = {"+", "-", "+.", "*", "/", "%", "neg", "^", "||",
                                      "&&", "!", ">", "<", ">=", "<=", "==", "!="};
    std::string s;
    switch (n->kind) {
    case kNodeConditional:
        s = "(? " + dump(n->cond.condition) + " " + dump(n->cond.thenBranch) + " " + dump(n->cond.elseBranch) + ")";
        break;
    case kNodeString:
        s = "'" + text_of(n->str.text) + "'";
        break;
    case kNodeReference:
        s = text_of(n->ref.text);
        break;
    case kNodeCall:
        s = "(call " + text_of(n->call.name);
        for (const ComputeNode *e = n->call.arguments; e; e = e->arg.next) s += " " + dump(e->arg.value);
        s += ")";
        break;
    case kNodeToggle: {
        const ToggleRecord *r = n->toggle.record;
        s = "(toggle " + dump(r->watched);
        if (r->from.text) s += " " + ((r->flags & kFromIsTree) ? dump(r->from.tree) : "'" + text_of(r->from.text) + "'");
        if (r->to.text) s += " " + ((r->flags & kToIsTree) ? dump(r->to.tree) : "'" + text_of(r->to.text) + "'");
        s += ")";
        break;
    }
    case kNodeForLoop:
        s = "(forLoop " + dump(n->loop.variable) + " " + dump(n->loop.start) + " " + dump(n->loop.end) + " " +
            dump(n->loop.body) + ")";
        break;
    case kNodeNoDeps:
        s = "(noDeps " + dump(n->nodeps.expression) + ")";
        break;
    default:
        if (n->kind <= kLastOperatorKind) {
            s = std::string("(") + ops[n->kind];
            if (n->op.left) s += " " + dump(n->op.left);
            s += " " + dump(n->op.right) + ")";
        } else {
            s = "<kind " + std::to_string(n->kind) + ">";
        }
        break;
    }
    for (int i = 0; i < n->parens; ++i) s = "{" + s + "}";
    return s;
}

// One parse without the system: the tree (owned by the caller) or the error.
struct Parsed {
    int32_t result = -1;
    int32_t code = 0;
    std::string excerpt; // "<null>" when none
    ComputeNode *root = nullptr;

    Parsed() = default;
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    Parsed(Parsed &&o) noexcept : result(o.result), code(o.code), excerpt(o.excerpt), root(o.root) { o.root = nullptr; }
    ~Parsed() { ComputeNodeFree(root); }
};

inline Parsed parse(const std::u16string &text, uint32_t version) {
    Parsed p;
    ParseState state;
    ParseStateInitializeStandalone(&state, text.c_str(), version);
    p.result = ParseRun(&state);
    p.code = state.errorCode;
    p.excerpt = text_of(state.errorText);
    if (p.result == kParseOk) {
        p.root = state.root;
        state.liveCount = 0; // the tree is the caller's now
    }
    ParseStateFree(&state);
    return p;
}

// The printed text; the length function must give exactly what the writer writes.
inline std::u16string print(const ComputeNode *tree, uint32_t flags = 0) {
    const size_t length = XCUComputeTextLength(tree, flags);
    std::u16string buffer(length + 1, u'#');
    char16_t *end = XCUWriteComputeText(buffer.data(), tree, flags);
    if (static_cast<size_t>(end - buffer.data()) != length || *end != 0) return u"<length differs>";
    buffer.resize(length);
    return buffer;
}

} // namespace tb::compute::test
