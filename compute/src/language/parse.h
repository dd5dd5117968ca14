// Parsing compute text into an expression tree: the parse state, the lexer over UTF-16
// text and the parser generated from the grammar (language/grammar.y).
#pragma once

#include <cstddef>
#include <cstdint>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// Tokens besides single characters (whose code is the character) and the end (0).
enum ParseToken : int32_t {
    kTokenError = 1, // a token no rule accepts: the lexer recorded an error
    kTokenString = 257,
    kTokenReference = 258,
    kTokenOr = 259,
    kTokenAnd = 260,
    kTokenGE = 261,
    kTokenLE = 262,
    kTokenEQ = 263,
    kTokenNE = 264,
    kTokenConcat = 265,
};

// Results of ParseRun.
enum ParseResult : int32_t { kParseOk = 0, kParseFailed = 1, kParseOverflow = 2 };

// Room kept inside the state for the live-node set and the bracket stack.
inline constexpr int32_t kParseInlineSlots = 20;
// Parser stacks: initial and greatest depth; deeper trees are refused the same way.
inline constexpr int32_t kParseInitialDepth = 200;
inline constexpr int32_t kParseMaxDepth = 10000;

struct ParseState {
    const char16_t *input;  // the compute text (borrowed)
    const char16_t *position;   // next character to read
    const char16_t *tokenStart; // where the last token began (after blanks)
    int32_t errorCode;      // 0, or the message id of the first error
    char16_t *errorText;    // excerpt or name of the error (owned, may be null)
    VQSObject contextNode;  // borrowed
    uint32_t version;       // XFDL version of the context node
    ComputeNode *root;      // the finished tree, null for the empty compute
    VQSObject computeManager; // held for the parse
    // Nodes created and not yet taken by a parent; freed on failure.
    ComputeNode **live;
    int32_t liveCount;
    int32_t liveCapacity;
    ComputeNode *liveInline[kParseInlineSlots];
    // Open "(" (1) and "?" (0).
    uint8_t *brackets;
    int32_t bracketDepth;
    int32_t bracketCapacity;
    uint8_t bracketInline[kParseInlineSlots];
};

// Clears the state and prepares a parse of `text` for `contextNode`; 0, or -1 after
// registering an error (107 without a context node, else 118 at its location).
int32_t ParseStateInitialize(ParseState *state, const char16_t *text, VQSObject contextNode);
// Runs the parser: kParseOk (root set), kParseFailed or kParseOverflow (errorCode set).
int32_t ParseRun(ParseState *state);
// Frees the error text, every node still live, the heap parts of both stacks and releases
// the compute manager. To keep the tree, set liveCount to 0 first.
void ParseStateFree(ParseState *state);
// One token; its value (a string or reference node) through `value`.
int32_t ParseLex(ParseState *state, ComputeNode **value);
// Records an error: the first one counts, 118 always replaces; see the parser's rules for
// the excerpt.
void ParseSetError(int32_t message, const char16_t *text, ParseState *state);

// The live-node set: add a new node (0, or -1 with 108 recorded), take a node out when a
// parent takes it.
int32_t ParseLiveAdd(ParseState *state, ComputeNode *node);
void ParseLiveRemove(ParseState *state, ComputeNode *node);

} // namespace tb::compute
