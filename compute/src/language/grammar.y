/* The grammar of the compute language, LALR(1). The tokens come from ParseLex
   (language/parse.cpp); the actions build the tree through the ParseBuild* functions, which
   keep the live-node set, so that a parse that stops anywhere frees every partial tree with
   the state. There is no error recovery: the first syntax error ends the parse.

   A comparison gives a condition, never a value: a condition is only the first operand of
   ?: or an operand of OR, AND and "!". So a < b < c is no compute, while
   a < b < c ? x : y ? p : q is (a < ((b < c) ? x : y)) ? p : q: the comparison operators
   associate to the right. */
%require "3.8"
%define api.pure full
%define api.prefix {cp_}
%define api.value.type {tb::compute::ParseValue}
%expect 0

%code requires {
#include "language/parse.h"
}

%code top {
#include <cstdlib>
#include <cstring>
/* The parser stacks start with 200 entries and double up to 10000; a parse that needs more
   ends as "memory exhausted", which cp_error records as 3307. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
/* The stacks hold plain values, so the C skeleton may move them when it enlarges them. */
#define CP_STYPE_IS_TRIVIAL 1
#define YYSTYPE_IS_TRIVIAL 1
/* The stacks' memory goes through the language's allocator (tests make it fail); a failure
   is recorded as 108 before bison reports the exhausted stack. */
#define YYMALLOC(bytes) tb::compute::ParseStackAlloc(state, bytes)
#define YYFREE std::free
}

%parse-param { tb::compute::ParseState *state }
%lex-param { tb::compute::ParseState *state }

%code {
namespace {

int cp_lex(CP_STYPE *value, tb::compute::ParseState *state) {
    tb::compute::ComputeNode *node = nullptr;
    int token = tb::compute::ParseLex(state, &node);
    // Every rule that takes a STRING or a REFERENCE builds on its node: such a token
    // without one ends the parse as a syntax error here, before any rule adopts nothing.
    if ((token == STRING || token == REFERENCE) && !node) {
        tb::compute::ParseSetError(tb::compute::kMsgSyntax, nullptr, state);
        token = tb::compute::kTokenError;
    }
    value->node = node;
    value->depth = node ? 1 : 0;
    value->count = 0;
    return token;
}

// Bison calls this for a syntax error and for stacks that would pass YYMAXDEPTH (or could
// not be enlarged, which the allocator recorded as 108 first).
void cp_error(tb::compute::ParseState *state, const char *message) {
    if (std::strcmp(message, "memory exhausted") == 0) {
        state->overflow = true;
        tb::compute::ParseSetError(tb::compute::kMsgStackOverflow, nullptr, state);
    } else {
        tb::compute::ParseSetError(tb::compute::kMsgSyntax, nullptr, state);
    }
}

using namespace tb::compute;

} // namespace

#define BUILD(call) \
    do { \
        if ((call) != 0) YYABORT; \
    } while (0)
}

%token STRING 257 REFERENCE 258 OR 259 AND 260 GE 261 LE 262 EQ 263 NE 264 CONCAT 265

/* From the loosest to the tightest binding. The conditional and the comparisons need no
   associativity: their operands are values and their results conditions, so the grammar
   itself nests a second one to the right (inside the first one's right operand). */
%precedence '?' ':'
%left OR
%left AND
%precedence '!'
%precedence '>' '<' GE LE EQ NE
%left '+' '-' CONCAT
%left '*' '/' '%'
%precedence UMINUS
%right '^'

%%

start
    : %empty { state->root = nullptr; }
    | expr { state->root = $1.node; }
    ;

expr
    : expr '+' expr { BUILD(ParseBuildBinary(state, kNodeAdd, $1, $3, &$$)); }
    | expr '-' expr { BUILD(ParseBuildBinary(state, kNodeSubtract, $1, $3, &$$)); }
    | expr CONCAT expr { BUILD(ParseBuildBinary(state, kNodeConcat, $1, $3, &$$)); }
    | expr '*' expr { BUILD(ParseBuildBinary(state, kNodeMultiply, $1, $3, &$$)); }
    | expr '/' expr { BUILD(ParseBuildBinary(state, kNodeDivide, $1, $3, &$$)); }
    | expr '%' expr { BUILD(ParseBuildBinary(state, kNodeModulo, $1, $3, &$$)); }
    | '-' expr %prec UMINUS { BUILD(ParseBuildUnary(state, kNodeNegate, $2, &$$)); }
    | expr '^' expr { BUILD(ParseBuildBinary(state, kNodePower, $1, $3, &$$)); }
    | '(' expr ')' { BUILD(ParseBuildParentheses(state, $2, &$$)); }
    | cond '?' expr ':' expr { BUILD(ParseBuildConditional(state, $1, $3, $5, &$$)); }
    | primary { $$ = $1; }
    ;

cond
    : cond OR cond { BUILD(ParseBuildBinary(state, kNodeOr, $1, $3, &$$)); }
    | cond AND cond { BUILD(ParseBuildBinary(state, kNodeAnd, $1, $3, &$$)); }
    | '!' cond { BUILD(ParseBuildUnary(state, kNodeNot, $2, &$$)); }
    | '(' cond ')' { BUILD(ParseBuildParentheses(state, $2, &$$)); }
    | cmp { $$ = $1; }
    ;

cmp
    : expr '>' expr { BUILD(ParseBuildBinary(state, kNodeGreater, $1, $3, &$$)); }
    | expr '<' expr { BUILD(ParseBuildBinary(state, kNodeLess, $1, $3, &$$)); }
    | expr GE expr { BUILD(ParseBuildBinary(state, kNodeGreaterEqual, $1, $3, &$$)); }
    | expr LE expr { BUILD(ParseBuildBinary(state, kNodeLessEqual, $1, $3, &$$)); }
    | expr EQ expr { BUILD(ParseBuildBinary(state, kNodeEqual, $1, $3, &$$)); }
    | expr NE expr { BUILD(ParseBuildBinary(state, kNodeNotEqual, $1, $3, &$$)); }
    ;

primary
    : STRING { $$ = $1; }
    | REFERENCE { BUILD(ParseBuildReference(state, $1, &$$)); }
    | REFERENCE '(' args ')' { BUILD(ParseBuildCall(state, $1, $3, &$$)); }
    ;

args
    : %empty { $$ = ParseValue{nullptr, 0, 0}; }
    | arglist { $$ = $1; }
    ;

arglist
    : arglist ',' expr { BUILD(ParseBuildNextArgument(state, $1, $3, &$$)); }
    | expr { BUILD(ParseBuildFirstArgument(state, $1, &$$)); }
    ;

%%
