// Parsing compute text into an expression tree: the parse state, the lexer over UTF-16
// text and the parser generated from the grammar (language/grammar.y).
#pragma once

#include <cstddef>
#include <cstdint>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// Tokens besides single characters (whose code is the character) and the end (0). A
// character from U+0100 on is never a token of its own: its code would read as one of the
// named tokens (U+0101 as STRING, U+0102 as REFERENCE, ...) or as the parser's own error
// token (U+0100), so the lexer gives kTokenOther for it.
enum ParseToken : int32_t {
    kTokenError = 1, // a token no rule accepts: the lexer recorded an error
    kTokenOther = 2, // a character no rule accepts (a syntax error, recorded by the parser)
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

// Messages the parser records.
inline constexpr int32_t kMsgBadFunctionName = 3304;   // "An invalid function name was found."
inline constexpr int32_t kMsgUnterminatedString = 3305; // "An unterminated string constant was found in the document."
inline constexpr int32_t kMsgUnexpectedEnd = 3306;     // "The expression ended unexpectedly."
inline constexpr int32_t kMsgStackOverflow = 3307;     // "There was a stack overflow in the parser."
inline constexpr int32_t kMsgSyntax = 3308;            // "A general parser error has occurred."
inline constexpr int32_t kMsgToggleArguments = 3707;   // "The toggle function only accepts one, two, or three parameters."
inline constexpr int32_t kMsgUnterminatedComment = 5954; // "An unterminated comment was encountered when parsing the compute."
inline constexpr int32_t kMsgArgumentCount = 12097;    // "The function was called with the incorrect number of parameters."

// Results of ParseRun.
enum ParseResult : int32_t { kParseOk = 0, kParseFailed = 1, kParseOverflow = 2 };

// Room kept inside the state for the live-node set and the bracket stack.
inline constexpr int32_t kParseInlineSlots = 20;
// Parser stacks: initial and greatest depth; deeper trees are refused the same way.
inline constexpr int32_t kParseInitialDepth = 200;
inline constexpr int32_t kParseMaxDepth = 10000;

// The value of a grammar symbol: its node, the depth of the tree under it (see
// kComputeTreeMaxDepth) and, for an argument list, how many elements it has.
struct ParseValue {
    ComputeNode *node;
    int32_t depth;
    int32_t count;
};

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
    // Empty slots below liveCount (a removal not at the end leaves one).
    int32_t liveHoles;
    // Set by ParseStateInitializeStandalone: no compute manager and no objects. References
    // get no reference object, calls no parameter objects (kCallStandalone) and toggles a
    // record of their own instead of a notifier and a nested compute.
    bool standalone;
    // The parse was refused for depth (parser stacks or tree): ParseRun answers kParseOverflow.
    bool overflow;
    // A toggle node was built: only then may the finished tree hold toggles to chain.
    bool toggleBuilt;
};

// Clears the state and prepares a parse of `text` for `contextNode`; 0, or -1 after
// registering an error (107 without a context node, else 118 at its location).
int32_t ParseStateInitialize(ParseState *state, const char16_t *text, VQSObject contextNode);
// The same without the system, for a given XFDL version: no context node, no compute
// manager and no objects in the tree (see ParseState::standalone). Never fails.
void ParseStateInitializeStandalone(ParseState *state, const char16_t *text, uint32_t version);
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

// Memory for the parser's stacks; records 108 when there is none.
void *ParseStackAlloc(ParseState *state, size_t bytes);

// Tree building, one function for each kind of grammar rule (language/grammar.y). Each
// takes its operands out of the live set, puts the new node in and gives 0, or records the
// error and gives -1 (the operands then stay live and are freed with the state).
int32_t ParseBuildBinary(ParseState *state, uint16_t kind, const ParseValue &left, const ParseValue &right,
                         ParseValue *out);
int32_t ParseBuildUnary(ParseState *state, uint16_t kind, const ParseValue &operand, ParseValue *out);
int32_t ParseBuildConditional(ParseState *state, const ParseValue &condition, const ParseValue &thenBranch,
                              const ParseValue &elseBranch, ParseValue *out);
int32_t ParseBuildParentheses(ParseState *state, const ParseValue &inner, ParseValue *out);
// An argument list of one element, and one more element after the list's last.
int32_t ParseBuildFirstArgument(ParseState *state, const ParseValue &value, ParseValue *out);
int32_t ParseBuildNextArgument(ParseState *state, const ParseValue &list, const ParseValue &value,
                               ParseValue *out);
// A reference as an operand: its reference object is made now.
int32_t ParseBuildReference(ParseState *state, const ParseValue &reference, ParseValue *out);
// A call, or toggle, forLoop or noDeps; `arguments` has a null node for "()".
int32_t ParseBuildCall(ParseState *state, const ParseValue &name, const ParseValue &arguments, ParseValue *out);

} // namespace tb::compute
