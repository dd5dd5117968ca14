// The parse state, the lexer over UTF-16 compute text, error recording with excerpts, the
// live-node set and the tree building that the grammar's actions call.
#include "language/parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ComputeManager.h"
#include "Node.h"
#include "Node_impl.h"
#include "XFDLReference.h"
#include "compute_classes.h"
#include "language/name_chars.h"
#include "language/walks.h"
#include "modulekit/classes.h"
#include "modulekit/direct_calls.h"
#include "objects/objects.h"
#include "reference/reference.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "toggle/toggle.h"

#define CP_SOURCE u"src/compute/FormComputeParser"
#include "compute_report.h"

#include "grammar.h" // cp_parse, generated from language/grammar.y

namespace tb::compute {
namespace {

// The context node's version, asked directly where the generated function would only call
// the node's method (modulekit/direct_calls.h).
constexpr modulekit::FrameMethod kNodeGetXFDLVersion = TB_FRAME_METHOD(Node, GetXFDLVersion);

constexpr int32_t kLocInitialize = 3303;
// The excerpt of an error covers at least this many characters from the token's start.
constexpr ptrdiff_t kExcerptMinimum = 11;

// ---- character classes (fixed tables, never the C locale) ----

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The classes of the characters below U+0100, one table look-up per character: a name's
// first character, any later character of a name, and a character that continues a
// reference with no condition (a later name character or one of "." "[" "]"). No character
// from U+0100 on is in any class.
constexpr uint8_t kNameStart = 0x1;
constexpr uint8_t kNameChar = 0x2;
constexpr uint8_t kReferencePart = 0x4;

struct CharClasses {
    uint8_t bits[0x100] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 0x100; ++c) {
            const auto ch = static_cast<char16_t>(c);
            uint8_t b = 0;
            if (starts_name(ch)) b |= kNameStart;
            if (continues_name(ch)) b |= kNameChar;
            if ((b & kNameChar) || ch == u'.' || ch == u'[' || ch == u']') b |= kReferencePart;
            bits[c] = b;
        }
    }
};
constexpr CharClasses kCharClasses;

bool in_class(char16_t c, uint8_t cls) { return c < 0x100 && (kCharClasses.bits[c] & cls) != 0; }
bool is_name_start(char16_t c) { return in_class(c, kNameStart); }
bool is_name_char(char16_t c) { return in_class(c, kNameChar); }
bool is_hex(char16_t c) { return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int hex_value(char16_t c) { return is_digit(c) ? c - u'0' : (c | 0x20) - u'a' + 10; }
bool is_quote(char16_t c) { return c == u'\'' || c == u'"'; }

size_t text_length(const char16_t *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool equals(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool starts_with(const char16_t *s, const char16_t *prefix) {
    while (*prefix && *s == *prefix) ++s, ++prefix;
    return *prefix == 0;
}

char16_t *copy_text(const char16_t *s, size_t n) {
    auto *r = static_cast<char16_t *>(ComputeAlloc((n + 1) * sizeof(char16_t)));
    if (!r) return nullptr;
    if (n) std::memcpy(r, s, n * sizeof(char16_t));
    r[n] = 0;
    return r;
}

// A growing text; on a failed growth it stays failed and the caller records 108.
struct TextBuilder {
    char16_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;

    ~TextBuilder() { std::free(data); }
    void add(char16_t c) {
        if (failed) return;
        if (size + 1 >= capacity) {
            size_t grown = capacity ? capacity * 2 : 32;
            auto *d = static_cast<char16_t *>(ComputeRealloc(data, grown * sizeof(char16_t)));
            if (!d) {
                failed = true;
                return;
            }
            data = d;
            capacity = grown;
        }
        data[size++] = c;
    }
    // The text, NUL-terminated, handed to the caller; null after a failure.
    char16_t *take() {
        add(0);
        if (failed) return nullptr;
        char16_t *r = data;
        data = nullptr;
        return r;
    }
};

// ---- the stacks of the parse state ----

// Doubles the room of one of the parse state's stacks, which starts in its inline slots: the
// first growth moves it to the heap, later ones reallocate it. On failure the stack is left as
// it was and the error is set: out of memory for the move, `reallocMessage` for a reallocation.
template <class T, size_t N>
int32_t grow_stack(ParseState *state, T *&items, T (&inlineItems)[N], int32_t &capacity, int32_t reallocMessage) {
    const int32_t grown = capacity * 2;
    const size_t bytes = static_cast<size_t>(grown) * sizeof(T);
    T *d;
    if (items == inlineItems) {
        d = static_cast<T *>(ComputeAlloc(bytes));
        if (!d) {
            ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
            return -1;
        }
        std::memcpy(d, inlineItems, sizeof inlineItems);
    } else {
        d = static_cast<T *>(ComputeRealloc(items, bytes));
        if (!d) {
            ParseSetError(reallocMessage, nullptr, state);
            return -1;
        }
    }
    items = d;
    capacity = grown;
    return 0;
}

int32_t bracket_push(ParseState *state, uint8_t entry) {
    if (state->bracketDepth == state->bracketCapacity &&
        grow_stack(state, state->brackets, state->bracketInline, state->bracketCapacity, TB_MSG_CALL_FAILED) != 0)
        return -1;
    state->brackets[state->bracketDepth++] = entry;
    return 0;
}

void bracket_pop(ParseState *state) {
    if (state->bracketDepth > 0) --state->bracketDepth;
}

// A colon continues a reference outside any bracket and directly inside "(" (as in f(y:z)),
// not inside a "?" that waits for its ":".
bool colon_continues(const ParseState *state) {
    return state->bracketDepth == 0 || state->brackets[state->bracketDepth - 1] == 1;
}

// ---- tokens ----

// Gives a new node holding `text` (taken) as the token's value, or the error token.
int32_t node_token(ParseState *state, uint16_t kind, char16_t *text, int32_t token, ComputeNode **value) {
    ComputeNode *node = text ? ComputeNodeNew(kind) : nullptr;
    if (!node || ParseLiveAdd(state, node) != 0) {
        std::free(text);
        std::free(node);
        ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
        return kTokenError;
    }
    if (kind == kNodeString)
        node->str.text = text;
    else
        node->ref.text = text;
    *value = node;
    return token;
}

// A new node (null when its allocation failed) put into the live set; null after recording
// 108.
ComputeNode *make_live(ParseState *state, ComputeNode *node) {
    if (!node || ParseLiveAdd(state, node) != 0) {
        std::free(node);
        ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
        return nullptr;
    }
    return node;
}

// A new live node of a string, reference or call kind with room for a text of `length`
// characters in its own block (ComputeNodeNewWithText); null after recording 108.
ComputeNode *new_live_node_with_text(ParseState *state, uint16_t kind, size_t length) {
    return make_live(state, ComputeNodeNewWithText(kind, length));
}

// One string literal from its opening quote at `state->position`: appends its decoded
// characters, leaves the position after its closing quote; false (3305 recorded) when the
// text ends first.
bool read_literal(ParseState *state, TextBuilder &out) {
    const char16_t quote = *state->position;
    const char16_t *begin = state->position + 1;
    const char16_t *end = begin;
    // The literal ends at the first quote of its kind not preceded by an odd number of
    // backslashes: a backslash always takes the next character with it.
    while (*end && *end != quote) end += (end[0] == u'\\' && end[1]) ? 2 : 1;
    if (!*end) {
        state->position = end;
        ParseSetError(kMsgUnterminatedString, nullptr, state);
        return false;
    }
    const bool lineFeedOnly = state->version >= kVersion65;
    for (const char16_t *p = begin; p < end;) {
        if (*p != u'\\') {
            out.add(*p++);
            continue;
        }
        const char16_t n = p[1]; // p + 1 < end: the closing quote is never escaped
        if (n == u'"' || n == u'\'' || n == u'\\') {
            out.add(n);
            p += 2;
        } else if (n == u'n') {
            if (!lineFeedOnly) out.add(u'\r');
            out.add(u'\n');
            p += 2;
        } else if (n == u't') {
            out.add(u'\t');
            p += 2;
        } else if (n == u'x' && p + 3 < end && is_hex(p[2]) && is_hex(p[3])) {
            out.add(static_cast<char16_t>(hex_value(p[2]) * 16 + hex_value(p[3])));
            p += 4;
        } else if (n >= u'0' && n <= u'3' && p + 3 < end && p[2] >= u'0' && p[2] <= u'7' && p[3] >= u'0' &&
                   p[3] <= u'7') {
            out.add(static_cast<char16_t>((n - u'0') * 64 + (p[2] - u'0') * 8 + (p[3] - u'0')));
            p += 4;
        } else {
            // Not an escape: the backslash stands for itself and the next character is read
            // as any other.
            out.add(u'\\');
            p += 1;
        }
    }
    state->position = end + 1;
    return true;
}

// A STRING token: one literal, or several separated only by blanks, joined.
int32_t lex_string(ParseState *state, ComputeNode **value) {
    // Most literals stand alone and hold no backslash: their text is the characters between
    // the quotes, copied once at their size into the node's own block.
    const char16_t *begin = state->position + 1;
    const char16_t *end = begin;
    while (*end && *end != *state->position && *end != u'\\') ++end;
    if (*end == *state->position) {
        const char16_t *next = end + 1;
        while (is_blank(*next)) ++next;
        if (!is_quote(*next)) {
            const auto length = static_cast<size_t>(end - begin);
            ComputeNode *node = new_live_node_with_text(state, kNodeString, length);
            if (!node) return kTokenError;
            if (length) std::memcpy(node->str.text, begin, length * sizeof(char16_t));
            node->str.text[length] = 0;
            state->position = end + 1;
            *value = node;
            return kTokenString;
        }
    }
    TextBuilder text;
    for (;;) {
        if (!read_literal(state, text)) return kTokenError;
        const char16_t *next = state->position;
        while (is_blank(*next)) ++next;
        if (!is_quote(*next)) break;
        state->position = next;
    }
    char16_t *taken = text.take();
    if (!taken) {
        ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
        return kTokenError;
    }
    return node_token(state, kNodeString, taken, kTokenString, value);
}

// The separators of a reference before 6.0, beside which blanks may stand: ".", "[", "]"
// and "->". Gives its length, 0 when `p` is none.
int separator_length(const char16_t *p) {
    if (*p == u'.' || *p == u'[' || *p == u']') return 1;
    if (p[0] == u'-' && p[1] == u'>') return 2;
    return 0;
}

// A reference, a function name or the word "and" or "or", from `state->position`. The
// token's characters are the run read here without the blanks dropped beside separators
// before 6.0: the run is found first and its text copied once at its size.
int32_t lex_reference(ParseState *state, ComputeNode **value) {
    const char16_t *const begin = state->position;
    const char16_t *p = begin;
    const bool blanksAllowed = state->version < kVersion60;
    bool afterSeparator = false;
    bool blanksDropped = false;
    for (;;) {
        const char16_t c = *p;
        if (in_class(c, kReferencePart)) {
            // A name character, or ".", "[" or "]".
            afterSeparator = !in_class(c, kNameChar);
            ++p;
        } else if (c == u'-' && p[1] == u'>') {
            p += 2;
            afterSeparator = true;
        } else if (c == u':' && colon_continues(state)) {
            ++p;
            afterSeparator = false;
        } else if (blanksAllowed && is_blank(c)) {
            // Before 6.0 blanks may stand beside separators and are dropped: before a
            // separator, and after one when a name follows. Any other run of blanks ends
            // the reference where it begins (also a run between two names, as in "a b").
            const char16_t *q = p;
            while (is_blank(*q)) ++q;
            if (separator_length(q) || (afterSeparator && is_name_char(*q))) {
                p = q;
                blanksDropped = true;
            } else {
                break;
            }
        } else {
            break;
        }
    }
    state->position = p;
    const size_t length = static_cast<size_t>(p - begin);
    // Only the lower-case words are operators; "AND" and "Or" are references. Blanks are
    // only dropped beside a separator, so neither word is a run with dropped blanks.
    if (!blanksDropped) {
        if (length == 3 && begin[0] == u'a' && begin[1] == u'n' && begin[2] == u'd') return kTokenAnd;
        if (length == 2 && begin[0] == u'o' && begin[1] == u'r') return kTokenOr;
    }
    // The text goes into the node's own block: one allocation for the token.
    ComputeNode *node = new_live_node_with_text(state, kNodeReference, length);
    if (!node) return kTokenError;
    char16_t *taken = node->ref.text;
    size_t n = 0;
    if (blanksDropped) {
        for (const char16_t *c = begin; c < p; ++c)
            if (!is_blank(*c)) taken[n++] = *c;
    } else {
        std::memcpy(taken, begin, length * sizeof(char16_t));
        n = length;
    }
    taken[n] = 0;
    *value = node;
    return kTokenReference;
}

// A two-character operator when the second character follows, else the first alone.
int32_t pair(ParseState *state, char16_t second, int32_t pairToken) {
    const char16_t first = *state->position++;
    if (*state->position == second) {
        ++state->position;
        return pairToken;
    }
    return first;
}

// ---- the live-node set ----

void live_free_all(ParseState *state) {
    for (int32_t i = 0; i < state->liveCount; ++i) {
        ComputeNode *node = state->live[i];
        state->live[i] = nullptr;
        ComputeNodeFree(node);
    }
    state->liveCount = 0;
    state->liveHoles = 0;
}

// ---- tree building ----

bool too_deep(ParseState *state, int32_t depth) {
    if (depth <= kComputeTreeMaxDepth) return false;
    state->overflow = true;
    ParseSetError(kMsgStackOverflow, nullptr, state);
    return true;
}

// A new node of the kind, already in the live set; null after recording 108.
ComputeNode *new_live_node(ParseState *state, uint16_t kind) { return make_live(state, ComputeNodeNew(kind)); }

// The child joins its parent and leaves the live set.
void adopt(ParseState *state, ComputeNode *parent, ComputeNode *child) {
    child->parent = parent;
    ParseLiveRemove(state, child);
}

// A function name: one or two parts separated by a dot, each a name start followed by name
// characters.
bool valid_function_name(const char16_t *name) {
    int parts = 0;
    const char16_t *p = name;
    for (;;) {
        if (!is_name_start(*p)) return false;
        ++p;
        while (is_name_char(*p)) ++p;
        ++parts;
        if (*p == 0) return true;
        if (*p != u'.' || parts == 2) return false;
        ++p;
    }
}

// The values of an argument list, in order. The list's first element is in the live set
// (the later ones hang from it) and the values hang from the elements.
int32_t take_arguments(ComputeNode *first, ComputeNode **values, int32_t count) {
    int32_t n = 0;
    for (ComputeNode *e = first; e && n < count; e = e->arg.next) values[n++] = e->arg.value;
    return n;
}

// Frees the elements of a list whose values have been taken.
void free_argument_elements(ParseState *state, ComputeNode *first) {
    if (!first) return;
    ParseLiveRemove(state, first);
    for (ComputeNode *e = first; e; e = e->arg.next) e->arg.value = nullptr;
    ComputeNodeFree(first);
}

int32_t argument_count(const ComputeNode *first) {
    int32_t n = 0;
    for (const ComputeNode *e = first; e; e = e->arg.next) ++n;
    return n;
}

// A string node's text as a block of its own for a new owner that frees it apart from the
// node: taken from the node when it is one already, else copied out of the node's block;
// null after recording 108 (the node then keeps its text).
char16_t *take_string_text(ParseState *state, ComputeNode *node) {
    char16_t *text = node->str.text;
    if (!(node->storage & kTextInNode)) {
        node->str.text = nullptr;
        return text;
    }
    char16_t *copy = copy_text(text, text_length(text));
    if (!copy) ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
    return copy;
}

// toggle(x [, from [, to]]): the first argument becomes a nested compute that tells the
// notifier each new value; from and to stay with the notifier's record, a literal as its
// text and anything else as a tree.
int32_t build_toggle(ParseState *state, ComputeNode *first, int32_t count, ParseValue *out, int32_t depth) {
    if (count < 1 || count > 3) {
        ParseSetError(kMsgToggleArguments, nullptr, state);
        return -1;
    }
    ComputeNode *values[3] = {};
    take_arguments(first, values, count);
    ComputeNode *node = new_live_node(state, kNodeToggle);
    if (!node) return -1;
    state->toggleBuilt = true;
    ToggleRecord *record = nullptr;
    if (state->standalone) {
        record = static_cast<ToggleRecord *>(ComputeCalloc(1, sizeof(ToggleRecord)));
        if (!record) {
            ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
            return -1;
        }
    } else {
        VQSObject notifier = nullptr;
        if (XCUNewToggleNotifier(&notifier, &record) != 0 || !notifier || !record) {
            modulekit::release(notifier);
            ParseSetError(TB_MSG_CALL_FAILED, nullptr, state);
            return -1;
        }
        node->toggle.notifier = notifier;
    }
    node->toggle.record = record;
    // From here the record (the notifier's, or the node's own) owns what it is given; the
    // values still hang from the argument elements until then.
    for (int32_t i = 1; i < count; ++i) {
        ComputeNode *v = values[i];
        ToggleOperand &operand = i == 1 ? record->from : record->to;
        const uint32_t treeFlag = i == 1 ? kFromIsTree : kToIsTree;
        // A literal's text becomes the record's, a block of its own; on a failure the value
        // still hangs from its element.
        char16_t *text = nullptr;
        if (v->kind == kNodeString && !(text = take_string_text(state, v))) return -1;
        for (ComputeNode *e = first; e; e = e->arg.next)
            if (e->arg.value == v) e->arg.value = nullptr;
        if (v->kind == kNodeString) {
            operand.text = text;
            ComputeNodeFree(v);
        } else {
            operand.tree = v;
            v->parent = node;
            record->flags |= treeFlag;
        }
    }
    ComputeNode *watched = values[0];
    if (!state->standalone) {
        VQSObject nested = nullptr;
        if (XCUNewCompute(watched, true, state->contextNode, nullptr, node->toggle.notifier, u"", &nested) != 0 ||
            !nested) {
            // The tree is still the caller's: it hangs from the first element.
            ParseSetError(TB_MSG_CALL_FAILED, nullptr, state);
            return -1;
        }
        node->toggle.nestedCompute = nested;
    }
    first->arg.value = nullptr;
    record->watched = watched;
    watched->parent = node;
    free_argument_elements(state, first);
    // The toggles inside from and to, chained in the record.
    record->innerToggles = nullptr;
    if (record->flags & kFromIsTree) XCUWalkTree(record->from.tree, XCUCollectToggles, &record->innerToggles);
    if (record->flags & kToIsTree) XCUWalkTree(record->to.tree, XCUCollectToggles, &record->innerToggles);
    *out = ParseValue{node, depth, 0};
    return 0;
}

// forLoop(variable, start, end, body) and noDeps(expression): nodes that take their
// arguments over.
int32_t build_special(ParseState *state, uint16_t kind, ComputeNode *first, int32_t count, ParseValue *out,
                      int32_t depth) {
    const int32_t wanted = kind == kNodeForLoop ? 4 : 1;
    if (count != wanted) {
        ParseSetError(kMsgArgumentCount, kind == kNodeForLoop ? u"forLoop" : u"noDeps", state);
        return -1;
    }
    ComputeNode *node = new_live_node(state, kind);
    if (!node) return -1;
    ComputeNode *values[4] = {};
    take_arguments(first, values, count);
    for (int32_t i = 0; i < count; ++i) values[i]->parent = node;
    if (kind == kNodeForLoop) {
        node->loop.variable = values[0];
        node->loop.start = values[1];
        node->loop.end = values[2];
        node->loop.body = values[3];
    } else {
        node->nodeps.expression = values[0];
    }
    free_argument_elements(state, first);
    *out = ParseValue{node, depth, 0};
    return 0;
}

int32_t build_ordinary_call(ParseState *state, ComputeNode *nameNode, ComputeNode *first, int32_t count,
                            ParseValue *out, int32_t depth) {
    // The name is copied into the call node's own block: the name token's node goes.
    const char16_t *name = nameNode->ref.text;
    const size_t length = text_length(name);
    ComputeNode *node = new_live_node_with_text(state, kNodeCall, length);
    if (!node) return -1;
    std::memcpy(node->call.name, name, (length + 1) * sizeof(char16_t));
    ParseLiveRemove(state, nameNode);
    ComputeNodeFree(nameNode);
    node->call.flags = kCallCheckExistence | (state->standalone ? kCallStandalone : 0);
    if (first) {
        ParseLiveRemove(state, first);
        node->call.arguments = first;
        for (ComputeNode *e = first; e; e = e->arg.next) e->parent = node;
    }
    node->call.argumentCount = count;
    if (!state->standalone) {
        node->call.parameters = static_cast<VQSObject *>(ComputeCalloc(static_cast<size_t>(count), sizeof(VQSObject)));
        if (!node->call.parameters) {
            ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
            return -1;
        }
        for (int32_t i = 0; i < count; ++i) {
            node->call.parameters[i] = VQSObject_AllocateObjectW(kComputeParameterClass, kComputeVersion, -1, 0);
            if (!node->call.parameters[i]) {
                ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
                return -1;
            }
        }
        node->call.result = VQSObject_AllocateObjectW(kComputeParameterClass, kComputeVersion, -1, 0);
        if (!node->call.result) {
            ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
            return -1;
        }
    }
    *out = ParseValue{node, depth, 0};
    return 0;
}

} // namespace

// ---- the state ----

static void clear_state(ParseState *state, const char16_t *text) {
    std::memset(static_cast<void *>(state), 0, sizeof *state);
    if (!text) text = u"";
    state->input = state->position = state->tokenStart = text;
    state->live = state->liveInline;
    state->liveCapacity = kParseInlineSlots;
    state->brackets = state->bracketInline;
    state->bracketCapacity = kParseInlineSlots;
}

int32_t ParseStateInitialize(ParseState *state, const char16_t *text, VQSObject contextNode) {
    clear_state(state, text);
    state->contextNode = contextNode;
    uint32_t version = 0;
    // A missing context node is reported by the node's interface itself (107). The node's
    // own method is called without the call frame where the frame would only call it.
    if (int32_t st = modulekit::call_one_out<Node_GetXFDLVersion_SlotW>(kNodeGetXFDLVersion, contextNode,
                                                                       &Node_GetXFDLVersion, &version);
        st != 0) {
        CP_CALL(kLocInitialize, st);
        return -1;
    }
    state->version = version;
    if (int32_t st = ComputeManager_GetSingleton(&state->computeManager); st != 0 || !state->computeManager) {
        CP_CALL(kLocInitialize, st);
        return -1;
    }
    return 0;
}

void ParseStateInitializeStandalone(ParseState *state, const char16_t *text, uint32_t version) {
    clear_state(state, text);
    state->version = version;
    state->standalone = true;
}

int32_t ParseRun(ParseState *state) {
    state->root = nullptr;
    state->overflow = false;
    const int result = cp_parse(state);
    if (result == 0) return kParseOk;
    // A default reduction may have taken the tree as the root before the next token showed
    // the error; the tree is still live and goes with the state.
    state->root = nullptr;
    // Whatever ended the parse left its message; a parse never fails without one.
    if (state->errorCode == 0) ParseSetError(kMsgSyntax, nullptr, state);
    return state->overflow || result == 2 ? kParseOverflow : kParseFailed;
}

void ParseStateFree(ParseState *state) {
    std::free(state->errorText);
    state->errorText = nullptr;
    live_free_all(state);
    if (state->live != state->liveInline) std::free(state->live);
    state->live = state->liveInline;
    state->liveCapacity = kParseInlineSlots;
    if (state->brackets != state->bracketInline) std::free(state->brackets);
    state->brackets = state->bracketInline;
    state->bracketCapacity = kParseInlineSlots;
    state->bracketDepth = 0;
    modulekit::release(state->computeManager);
    state->computeManager = nullptr;
}

void ParseSetError(int32_t message, const char16_t *text, ParseState *state) {
    if (state->errorCode != 0 && message != TB_MSG_CALL_FAILED) return;
    std::free(state->errorText);
    state->errorText = nullptr;
    state->errorCode = message;
    if (message == TB_MSG_CALL_FAILED || message == TB_MSG_OUT_OF_MEMORY) return;
    if (text) {
        state->errorText = copy_text(text, text_length(text)); // no room: the code alone
        return;
    }
    const char16_t *from = state->tokenStart;
    if (*from == 0) {
        state->errorCode = kMsgUnexpectedEnd;
        return;
    }
    // The excerpt: from the token's start through the current position, at least
    // kExcerptMinimum characters, up to the end of the text, without CR and LF.
    const ptrdiff_t wanted = std::max<ptrdiff_t>(state->position - from + 1, kExcerptMinimum);
    TextBuilder excerpt;
    for (ptrdiff_t i = 0; i < wanted && from[i]; ++i)
        if (from[i] != u'\r' && from[i] != u'\n') excerpt.add(from[i]);
    state->errorText = excerpt.take();
}

int32_t ParseLex(ParseState *state, ComputeNode **value) {
    *value = nullptr;
    for (;;) {
        while (is_blank(*state->position)) ++state->position;
        state->tokenStart = state->position;
        const char16_t c = *state->position;
        if (c == 0) return 0;
        switch (c) {
        case u'!':
            return pair(state, u'=', kTokenNE);
        case u'&':
            return pair(state, u'&', kTokenAnd);
        case u'|':
            return pair(state, u'|', kTokenOr);
        case u'=':
            return pair(state, u'=', kTokenEQ);
        case u'<':
            return pair(state, u'=', kTokenLE);
        case u'>':
            return pair(state, u'=', kTokenGE);
        case u'+':
            return pair(state, u'.', kTokenConcat);
        case u'(':
        case u'?':
            ++state->position;
            return bracket_push(state, c == u'(' ? 1 : 0) == 0 ? static_cast<int32_t>(c) : int32_t{kTokenError};
        case u')':
        case u':':
            ++state->position;
            bracket_pop(state);
            return c;
        case u'/':
            if (state->position[1] == u'*') {
                const char16_t *p = state->position + 2;
                while (*p && !(p[0] == u'*' && p[1] == u'/')) ++p;
                if (!*p) {
                    state->position = p;
                    ParseSetError(kMsgUnterminatedComment, nullptr, state);
                    return kTokenError;
                }
                state->position = p + 2;
                continue;
            }
            if (state->position[1] == u'/') {
                const char16_t *p = state->position + 2;
                while (*p && *p != u'\n') ++p;
                state->position = *p ? p + 1 : p;
                continue;
            }
            ++state->position;
            return c;
        case u'\'':
        case u'"':
            return lex_string(state, value);
        default:
            break;
        }
        if (c == u'.' || is_name_start(c)) return lex_reference(state, value);
        // "%", "*", ",", "-", "^" and every character no rule accepts; the latter from
        // U+0100 on as kTokenOther, so that no character passes for a token with a value.
        ++state->position;
        return c < 0x100 ? static_cast<int32_t>(c) : int32_t{kTokenOther};
    }
}

int32_t ParseLiveAdd(ParseState *state, ComputeNode *node) {
    if (state->liveHoles > 0) {
        for (int32_t i = 0; i < state->liveCount; ++i) {
            if (!state->live[i]) {
                state->live[i] = node;
                --state->liveHoles;
                return 0;
            }
        }
        state->liveHoles = 0; // not found: the count was stale
    }
    if (state->liveCount == state->liveCapacity &&
        grow_stack(state, state->live, state->liveInline, state->liveCapacity, TB_MSG_OUT_OF_MEMORY) != 0)
        return -1;
    state->live[state->liveCount++] = node;
    return 0;
}

void ParseLiveRemove(ParseState *state, ComputeNode *node) {
    // Nodes are mostly taken in the reverse of their creation: search from the end.
    for (int32_t i = state->liveCount - 1; i >= 0; --i) {
        if (state->live[i] != node) continue;
        state->live[i] = nullptr;
        if (i == state->liveCount - 1) {
            --state->liveCount;
            while (state->liveCount > 0 && !state->live[state->liveCount - 1]) {
                --state->liveCount;
                --state->liveHoles;
            }
        } else {
            ++state->liveHoles;
        }
        return;
    }
}

void *ParseStackAlloc(ParseState *state, size_t bytes) {
    void *p = ComputeAlloc(bytes);
    if (!p) ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
    return p;
}

int32_t ParseBuildBinary(ParseState *state, uint16_t kind, const ParseValue &left, const ParseValue &right,
                         ParseValue *out) {
    const int32_t depth = 1 + std::max(left.depth, right.depth);
    if (too_deep(state, depth)) return -1;
    ComputeNode *node = new_live_node(state, kind);
    if (!node) return -1;
    node->op.left = left.node;
    node->op.right = right.node;
    adopt(state, node, left.node);
    adopt(state, node, right.node);
    *out = ParseValue{node, depth, 0};
    return 0;
}

int32_t ParseBuildUnary(ParseState *state, uint16_t kind, const ParseValue &operand, ParseValue *out) {
    const int32_t depth = 1 + operand.depth;
    if (too_deep(state, depth)) return -1;
    ComputeNode *node = new_live_node(state, kind);
    if (!node) return -1;
    node->op.right = operand.node;
    adopt(state, node, operand.node);
    *out = ParseValue{node, depth, 0};
    return 0;
}

int32_t ParseBuildConditional(ParseState *state, const ParseValue &condition, const ParseValue &thenBranch,
                              const ParseValue &elseBranch, ParseValue *out) {
    const int32_t depth = 1 + std::max({condition.depth, thenBranch.depth, elseBranch.depth});
    if (too_deep(state, depth)) return -1;
    ComputeNode *node = new_live_node(state, kNodeConditional);
    if (!node) return -1;
    node->cond.condition = condition.node;
    node->cond.thenBranch = thenBranch.node;
    node->cond.elseBranch = elseBranch.node;
    adopt(state, node, condition.node);
    adopt(state, node, thenBranch.node);
    adopt(state, node, elseBranch.node);
    *out = ParseValue{node, depth, 0};
    return 0;
}

int32_t ParseBuildParentheses(ParseState *, const ParseValue &inner, ParseValue *out) {
    // The parser's stack bounds the nesting far below the counter's range; it saturates
    // all the same.
    if (inner.node->parens < 0xFFFF) ++inner.node->parens;
    *out = inner;
    return 0;
}

int32_t ParseBuildFirstArgument(ParseState *state, const ParseValue &value, ParseValue *out) {
    const int32_t depth = 1 + value.depth;
    if (too_deep(state, depth)) return -1;
    ComputeNode *element = new_live_node(state, kNodeArgument);
    if (!element) return -1;
    element->arg.value = value.node;
    adopt(state, element, value.node);
    element->parent = element; // the list's last element, while the list is built
    *out = ParseValue{element, depth, 1};
    return 0;
}

int32_t ParseBuildNextArgument(ParseState *state, const ParseValue &list, const ParseValue &value,
                               ParseValue *out) {
    const int32_t count = list.count + 1;
    const int32_t depth = std::max(list.depth, count + value.depth);
    if (too_deep(state, depth)) return -1;
    // The element hangs from the list's first element (which is live), not from the set.
    ComputeNode *element = ComputeNodeNew(kNodeArgument);
    if (!element) {
        ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, state);
        return -1;
    }
    element->arg.value = value.node;
    adopt(state, element, value.node);
    ComputeNode *first = list.node;
    first->parent->arg.next = element;
    first->parent = element;
    *out = ParseValue{first, depth, count};
    return 0;
}

int32_t ParseBuildReference(ParseState *state, const ParseValue &reference, ParseValue *out) {
    ComputeNode *node = reference.node;
    *out = reference;
    if (state->standalone) return 0;
    VQSObject made = nullptr;
    int32_t st = 0;
    // Made here when the manager would only make this module's class and set its three
    // values; otherwise by the manager, as a program's own scheme entry or method asks.
    if (!XFDLReference_NewAsManager(state->computeManager, node->ref.text, state->contextNode, state->contextNode,
                                    &made))
        st = ComputeManager_CreateReferenceW(state->computeManager, u"XFDL", node->ref.text, state->contextNode,
                                             state->contextNode, &made);
    if (st == 0 && !made) st = -1;
    // Before 6.0 references are resolved the older way (reference type 1).
    if (st == 0 && state->version < kVersion60 && VQSObject_IsInstanceOfW(made, kXFDLReferenceClass) == 0)
        st = XFDLReference_SetReferenceType(made, 1);
    if (st != 0) {
        modulekit::release(made);
        ParseSetError(TB_MSG_CALL_FAILED, nullptr, state);
        return -1;
    }
    node->ref.reference = made;
    return 0;
}

int32_t ParseBuildCall(ParseState *state, const ParseValue &name, const ParseValue &arguments, ParseValue *out) {
    ComputeNode *nameNode = name.node;
    const char16_t *text = nameNode->ref.text;
    if (!valid_function_name(text)) {
        ParseSetError(kMsgBadFunctionName, text, state);
        return -1;
    }
    const int32_t depth = 1 + arguments.depth;
    if (too_deep(state, depth)) return -1;
    ComputeNode *first = arguments.node;
    const int32_t count = argument_count(first);
    if (first) first->parent = nullptr; // no longer the list's last element
    // The special forms, from their versions on; "system." may stand before them.
    if (state->version >= kVersion60) {
        const char16_t *bare = text;
        if (starts_with(bare, u"system.")) bare += 7;
        uint16_t special = 0;
        if (equals(bare, u"toggle"))
            special = kNodeToggle;
        else if (state->version >= kVersion65 && equals(bare, u"forLoop"))
            special = kNodeForLoop;
        else if (state->version >= kVersion65 && equals(bare, u"noDeps"))
            special = kNodeNoDeps;
        if (special) {
            int32_t st = special == kNodeToggle ? build_toggle(state, first, count, out, depth)
                                                : build_special(state, special, first, count, out, depth);
            // On a failure the argument list stays live with its values.
            if (st != 0) return -1;
            ParseLiveRemove(state, nameNode);
            ComputeNodeFree(nameNode);
            return 0;
        }
    }
    return build_ordinary_call(state, nameNode, first, count, out, depth);
}

} // namespace tb::compute
