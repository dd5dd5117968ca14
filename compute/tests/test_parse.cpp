// The compute language without the system: what texts parse to (structure and printed text),
// the errors with their excerpts, the version rules, the printer, trees too deep for the
// parser, clean-up after any failed allocation, and print → parse → print over generated
// computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "language_helpers.h"
#include "tamberly/tb_messages.h"

namespace tb::compute {
namespace {

using test::dump;
using test::parse;
using test::Parsed;
using test::print;
using test::u16;
using test::utf8;

constexpr uint32_t V5 = 0x05020000u;
constexpr uint32_t V60 = 0x06000000u;
constexpr uint32_t V65 = 0x06050000u;

constexpr const char *kNoExcerpt = "<null>";

struct Accepted {
    const char16_t *text;
    uint32_t version;
    const char *tree; // dump(); "<none>" for the empty compute, "<error>" for a refused text
};

// Each text parses at its version into its tree, with no error code, or is refused where
// the tree is "<error>".
template <size_t N> void expect_trees(const Accepted (&cases)[N]) {
    for (const Accepted &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        Parsed p = parse(c.text, c.version);
        if (std::string(c.tree) == "<error>") {
            EXPECT_NE(p.result, kParseOk);
            continue;
        }
        ASSERT_EQ(p.result, kParseOk) << "code " << p.code << " excerpt " << p.excerpt;
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(dump(p.root), c.tree);
    }
}

TEST(ComputeParse, AcceptedTextsBuildTheseTrees) {
    const Accepted cases[] = {
        // Empty computes: nothing, blanks, comments.
        {u"", V65, "<none>"},
        {u" \t\r\n ", V65, "<none>"},
        {u"/* note */ // rest", V65, "<none>"},
        {u"// only a line comment", V5, "<none>"},
        // Numbers are string literals.
        {u"'1' + '2'", V65, "(+ '1' '2')"},
        // Binding and grouping.
        {u"a + b * c", V65, "(+ a (* b c))"},
        {u"a - b - c", V65, "(- (- a b) c)"},
        {u"a ^ b ^ c", V65, "(^ a (^ b c))"},
        {u"- a ^ b", V65, "(neg (^ a b))"},
        {u"- a * b", V65, "(* (neg a) b)"},
        {u"a ^ - b", V65, "(^ a (neg b))"},
        {u"a + b +. c", V65, "(+. (+ a b) c)"},
        {u"a +. b * c % d / e", V65, "(+. a (/ (% (* b c) d) e))"},
        {u"((a + b))", V65, "{{(+ a b)}}"},
        // Conditions, only before "?".
        {u"a > b ? 'x' : 'y'", V65, "(? (> a b) 'x' 'y')"},
        {u"a < b < c ? x : y ? p : q", V65, "(? (< a (? (< b c) x y)) p q)"},
        {u"a > b ? c : d > e ? f : g", V65, "(? (> a b) c (? (> d e) f g))"},
        {u"a > b || c > d && e > f ? x : y", V65, "(? (|| (> a b) (&& (> c d) (> e f))) x y)"},
        {u"! a > b && c > d ? x : y", V65, "(? (&& (! (> a b)) (> c d)) x y)"},
        {u"! ! a > b ? x : y", V65, "(? (! (! (> a b))) x y)"},
        {u"! (a > b) ? x : y", V65, "(? (! {(> a b)}) x y)"},
        {u"(a) > b ? x : y", V65, "(? (> {a} b) x y)"},
        {u"a >= b && c <= d || e == f && g != h ? x : y", V65,
         "(? (|| (&& (>= a b) (<= c d)) (&& (== e f) (!= g h))) x y)"},
        {u"x > '1' and y > '2' ? p : q", V65, "(? (&& (> x '1') (> y '2')) p q)"},
        {u"x > '1' or y > '2' ? p : q", V65, "(? (|| (> x '1') (> y '2')) p q)"},
        {u"And", V65, "And"},
        {u"a+.b", V65, "(+. a b)"},
        // Literals: adjacent ones join, escapes.
        {u"'ab' 'cd'", V65, "'abcd'"},
        {u"'ab' \r\n\t \"cd\"   'e'", V65, "'abcde'"},
        {u"'a\\'b'", V65, "'a'b'"},
        {u"'a\\\\'", V65, "'a\\'"},
        {u"'\\q'", V65, "'\\q'"},
        {u"'\\x41\\x6a'", V65, "'Aj'"},
        {u"'\\101'", V65, "'A'"},
        {u"'\\x4'", V65, "'\\x4'"},
        {u"'\\x4g'", V65, "'\\x4g'"},
        {u"'\\18'", V65, "'\\18'"},
        {u"'\\477'", V65, "'\\477'"},
        {u"'\\X41'", V65, "'\\X41'"},
        {u"\"say \\\"hi\\\" \\'x\\'\"", V65, "'say \"hi\" 'x''"},
        {u"'\\t'", V65, "'\t'"},
        {u"'\\n'", V65, "'\n'"},
        {u"'\\n'", V60, "'\r\n'"},
        {u"'\\n'", V5, "'\r\n'"},
        // References and the colon.
        {u"x > '1' ? y:z", V65, "(? (> x '1') y z)"},
        {u"f(y:z)", V65, "(call f y:z)"},
        {u"p:q + '1'", V65, "(+ p:q '1')"},
        {u"x > '1' ? (y:z) : w", V65, "(? (> x '1') {y:z} w)"},
        {u"page1.field[2]->value", V65, "page1.field[2]->value"},
        {u"a-b", V65, "(- a b)"},
        {u".value", V65, ".value"},
        {u"_x\u00B7y\u00C0\u00FF", V65, "_x\\u00B7y\\u00C0\\u00FF"},
        {u"a // line comment", V65, "a"},
        {u"a /* block */ + b", V65, "(+ a b)"},
        // References with blanks before 6.0.
        {u"page1 . name . value", V5, "page1.name.value"},
        {u"a [ 0 ] -> b", V5, "a[0]->b"},
        {u". b", V5, ".b"},
        {u"a - b", V5, "(- a b)"},
        {u"a . + b", V5, "(+ a. b)"},
        {u"x and y > '1' ? a : b", V5, "<error>"},
        // Calls and special forms by version.
        {u"f()", V65, "(call f)"},
        {u"f(a, 'b', c + d)", V65, "(call f a 'b' (+ c d))"},
        {u"pkg.f(x)", V65, "(call pkg.f x)"},
        {u"toggle(x)", V5, "(call toggle x)"},
        {u"toggle(x)", V60, "(toggle x)"},
        {u"system.toggle(x)", V60, "(toggle x)"},
        {u"system.toggle(x)", V5, "(call system.toggle x)"},
        {u"foo.toggle(x)", V65, "(call foo.toggle x)"},
        {u"Toggle(x)", V65, "(call Toggle x)"},
        {u"toggle(x, 'on', y + 'a')", V65, "(toggle x 'on' (+ y 'a'))"},
        {u"toggle(x, a, 'off')", V65, "(toggle x a 'off')"},
        {u"forLoop(a, b, c, d)", V60, "(call forLoop a b c d)"},
        {u"forLoop(a, b, c, d)", V65, "(forLoop a b c d)"},
        {u"system.noDeps(a) + b", V65, "(+ (noDeps a) b)"},
        {u"noDeps(a)", V60, "(call noDeps a)"},
    };
    expect_trees(cases);
}

// Which characters make and continue a reference, for every character up to U+01FF: a
// name starts with an ASCII letter, "_" or a Latin-1 letter (U+00C0 to U+00FF without the
// multiplication and division signs), or a reference with "."; digits and U+00B7 only
// continue a name, and ".", "[", "]" and (outside brackets) ":" continue a reference. The
// token's text is exactly the characters read.
TEST(ComputeParse, ReferencesStartAndContinueWithTheNameCharacters) {
    auto letter = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
               (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
    };
    auto continues = [&](char16_t c) {
        return letter(c) || (c >= u'0' && c <= u'9') || c == 0xB7 || c == u'.' || c == u'[' || c == u']' ||
               c == u':';
    };
    auto single_reference = [](const std::u16string &text) {
        Parsed p = parse(text, V65);
        return p.result == kParseOk && p.root && p.root->kind == kNodeReference && p.root->ref.text == text;
    };
    int starting = 0, continuing = 0;
    for (char32_t code = 1; code < 0x200; ++code) {
        const auto c = static_cast<char16_t>(code);
        SCOPED_TRACE(static_cast<int>(code));
        const std::u16string middle = std::u16string(u"x") + c + u"y";
        EXPECT_EQ(single_reference(middle), continues(c));
        const std::u16string first = std::u16string(1, c) + u"y";
        EXPECT_EQ(single_reference(first), letter(c) || c == u'.');
        starting += letter(c);
        continuing += continues(c);
    }
    EXPECT_EQ(starting, 53 + 62);
    EXPECT_EQ(continuing, 53 + 62 + 10 + 1 + 4);
}

// A reference's text, literals' texts and the words "and" and "or" as tokens, where a token
// is read in one pass or characters are dropped or decoded.
TEST(ComputeParse, TokenTextsAreTheCharactersReadOrDecoded) {
    const Accepted cases[] = {
        {u"and", V65, "<error>"},
        {u"or", V65, "<error>"},
        {u"an", V65, "an"},
        {u"ands", V65, "ands"},
        {u"ord", V65, "ord"},
        {u"o", V65, "o"},
        {u"and:y", V65, "and:y"},
        {u"or.value", V65, "or.value"},
        {u"a . and", V5, "a.and"},
        {u"a->b . c [ 1 ]", V5, "a->b.c[1]"},
        {u"a->b . c [ 1 ]", V65, "<error>"},
        {u"\"it's\"", V65, "'it's'"},
        {u"'say \"x\"' +. '1'", V65, "(+. 'say \"x\"' '1')"},
        {u"''", V65, "''"},
        {u"'' ''", V65, "''"},
        {u"'a'\n", V65, "'a'"},
        {u"'a' \t+ 'b' 'c'", V65, "(+ 'a' 'bc')"},
        {u"'a\\x41' 'b'", V65, "'aAb'"},
    };
    expect_trees(cases);
}

// Token texts kept in their nodes' blocks (strings, references, call names) are as long as
// read, end where the characters end (also when blanks were dropped, which leaves room
// unused), and stay readable after the parse; a literal given to a toggle becomes a text of
// its own, as does a decoded or joined literal. The sanitizer build checks that each text is
// freed once with its tree.
TEST(ComputeParse, TokenTextsOfEveryLengthOutliveTheParse) {
    const std::u16string longName(600, u'n');
    const std::u16string longLiteral(700, u'l');
    struct Case {
        std::u16string text;
        uint32_t version;
        std::string tree;
    };
    const Case cases[] = {
        {u"x", V65, "x"},
        {u"''", V65, "''"},
        {longName, V65, utf8(longName)},
        {u"'" + longLiteral + u"'", V65, "'" + utf8(longLiteral) + "'"},
        {u"'" + longLiteral + u"' 'b'", V65, "'" + utf8(longLiteral) + "b'"},
        {longName + u" . a [ 1 ]", V5, utf8(longName) + ".a[1]"},
        {u"a   .   b", V5, "a.b"},
        {u"f()", V65, "(call f)"},
        {longName + u"(" + longName + u", '" + longLiteral + u"')", V65,
         "(call " + utf8(longName) + " " + utf8(longName) + " '" + utf8(longLiteral) + "')"},
        {u"system.g(x) +. pkg.h()", V65, "(+. (call system.g x) (call pkg.h))"},
        {u"toggle(x, '', 'to')", V65, "(toggle x '' 'to')"},
        {u"toggle(x, '" + longLiteral + u"', 'a' 'b')", V65, "(toggle x '" + utf8(longLiteral) + "' 'ab')"},
        {u"toggle(x, '\\x41', f(y))", V65, "(toggle x 'A' (call f y))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text).substr(0, 80));
        Parsed p = parse(c.text, c.version);
        ASSERT_EQ(p.result, kParseOk) << "code " << p.code << " excerpt " << p.excerpt;
        EXPECT_EQ(dump(p.root), c.tree);
    }
}

// Nodes whose text lies in their own block and nodes holding a text of their own free
// together in one tree.
TEST(ComputeParse, NodesWithTextsInsideAndApartFreeTogether) {
    ComputeNode *inside = ComputeNodeNewWithText(kNodeReference, 3);
    ASSERT_NE(inside, nullptr);
    std::memcpy(inside->ref.text, u"abc", 4 * sizeof(char16_t));
    ComputeNode *apart = ComputeNodeNew(kNodeString);
    ASSERT_NE(apart, nullptr);
    apart->str.text = static_cast<char16_t *>(ComputeCalloc(2, sizeof(char16_t)));
    apart->str.text[0] = u'x';
    ComputeNode *call = ComputeNodeNewWithText(kNodeCall, 0);
    ASSERT_NE(call, nullptr);
    call->call.flags = kCallStandalone;
    ComputeNode *sum = ComputeNodeNew(kNodeConcat);
    ASSERT_NE(sum, nullptr);
    ComputeNode *outer = ComputeNodeNew(kNodeAdd);
    ASSERT_NE(outer, nullptr);
    sum->op.left = inside;
    sum->op.right = apart;
    inside->parent = apart->parent = sum;
    outer->op.left = sum;
    outer->op.right = call;
    sum->parent = call->parent = outer;
    EXPECT_EQ(dump(outer), "(+ (+. abc 'x') (call ))");
    ComputeNodeFree(outer);
}

struct Refused {
    const char16_t *text;
    uint32_t version;
    int32_t code;
    const char *excerpt;
};

TEST(ComputeParse, RefusedTextsGiveTheseErrors) {
    const Refused cases[] = {
        // Digits are not tokens: the error is on the first one.
        {u"1 + 2", V65, kMsgSyntax, "1 + 2"},
        // Conditions alone, or without their own ?:, end unexpectedly.
        {u"a > b", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u"a < b < c", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u"a < b < c ? x : y", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u"a > b || c > d", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u"a +", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u"a + \r\n  ", V65, kMsgUnexpectedEnd, kNoExcerpt},
        // A bare reference is no condition: the error is on the "?".
        {u"a ? b : c", V65, kMsgSyntax, "? b : c"},
        // The excerpt: at least eleven characters from the token, without CR and LF.
        {u"a ? b\r\n: cccccccccc", V65, kMsgSyntax, "? b: cccc"},
        {u"a ? bbbbbbbbbbbbbbbbbbb", V65, kMsgSyntax, "? bbbbbbbbb"},
        {u"! (a) ? x : y", V65, kMsgSyntax, "? x : y"},
        {u"a.b c", V60, kMsgSyntax, "c"},
        {u"a b", V5, kMsgSyntax, "b"},
        {u"x AND y", V65, kMsgSyntax, "AND y"},
        {u"a & b", V65, kMsgSyntax, "& b"},
        {u"a = b", V65, kMsgSyntax, "= b"},
        {u"a | b", V65, kMsgSyntax, "| b"},
        {u"a \u20AC b", V65, kMsgSyntax, "\\u20AC b"},
        {u"f(x)(y)", V65, kMsgSyntax, "(y)"},
        {u"'a'(x)", V65, kMsgSyntax, "(x)"},
        {u"f(a,)", V65, kMsgSyntax, ")"},
        {u"f(,a)", V65, kMsgSyntax, ",a)"},
        {u"(a > b)", V65, kMsgUnexpectedEnd, kNoExcerpt},
        {u")", V65, kMsgSyntax, ")"},
        // Literals and comments that do not end.
        {u"'ab' 'cd", V65, kMsgUnterminatedString, "'ab' 'cd"},
        {u"'ab\\'", V65, kMsgUnterminatedString, "'ab\\'"},
        {u"\"ab'", V65, kMsgUnterminatedString, "\"ab'"},
        {u"a + /* open", V65, kMsgUnterminatedComment, "/* open"},
        // Calls.
        {u"a.b.c(x)", V65, kMsgBadFunctionName, "a.b.c"},
        {u"a[0](x)", V65, kMsgBadFunctionName, "a[0]"},
        {u".f(x)", V65, kMsgBadFunctionName, ".f"},
        {u"f:g(x)", V65, kMsgBadFunctionName, "f:g"},
        {u"toggle()", V65, kMsgToggleArguments, ")"},
        {u"toggle(a, b, c, d)", V65, kMsgToggleArguments, ")"},
        {u"noDeps(a, b)", V65, kMsgArgumentCount, "noDeps"},
        {u"system.noDeps()", V65, kMsgArgumentCount, "noDeps"},
        {u"forLoop(a, b, c)", V65, kMsgArgumentCount, "forLoop"},
        // Characters whose codes equal the parser's own token numbers (U+0100 its error
        // token, U+0101 STRING, U+0102 REFERENCE, ... U+010B) are characters like any
        // other that no rule accepts, never tokens with a value.
        {u"b+\u0101", V5, kMsgSyntax, "\\u0101"},
        {u"b+\u0101", V65, kMsgSyntax, "\\u0101"},
        {u"\u0101", V5, kMsgSyntax, "\\u0101"},
        {u"\u0102", V65, kMsgSyntax, "\\u0102"},
        {u"\u0102(x)", V65, kMsgSyntax, "\\u0102(x)"},
        {u"(\u0101)", V65, kMsgSyntax, "\\u0101)"},
        {u"- \u0102", V5, kMsgSyntax, "\\u0102"},
        {u"f(a, \u0101)", V65, kMsgSyntax, "\\u0101)"},
        {u"a > b ? \u0102 : c", V60, kMsgSyntax, "\\u0102 : c"},
        {u"a \u0100 b", V65, kMsgSyntax, "\\u0100 b"},
        {u"a > b \u0103 c > d ? x : y", V65, kMsgSyntax, "\\u0103 c > d ? x"},
        {u"a \u0109 b", V65, kMsgSyntax, "\\u0109 b"},
        {u"a \u010A b", V65, kMsgSyntax, "\\u010A b"},
        {u"a \u010B b", V65, kMsgSyntax, "\\u010B b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        Parsed p = parse(c.text, c.version);
        EXPECT_EQ(p.result, kParseFailed);
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.excerpt, c.excerpt);
        EXPECT_EQ(p.root, nullptr);
    }
}

// The first error of a parse counts; 118 replaces any and carries no text; 108 has none.
TEST(ComputeParse, ErrorRecordingKeepsTheFirstExceptInternalFailures) {
    ParseState state;
    const char16_t *text = u"abc + def";
    ParseStateInitializeStandalone(&state, text, V65);
    state.tokenStart = text + 4;
    state.position = text + 5;
    ParseSetError(kMsgSyntax, nullptr, &state);
    EXPECT_EQ(state.errorCode, kMsgSyntax);
    EXPECT_EQ(test::text_of(state.errorText), "+ def");
    ParseSetError(kMsgBadFunctionName, u"x", &state);
    EXPECT_EQ(state.errorCode, kMsgSyntax);
    EXPECT_EQ(test::text_of(state.errorText), "+ def");
    ParseSetError(TB_MSG_CALL_FAILED, u"ignored", &state);
    EXPECT_EQ(state.errorCode, TB_MSG_CALL_FAILED);
    EXPECT_EQ(state.errorText, nullptr);
    ParseSetError(kMsgSyntax, nullptr, &state);
    EXPECT_EQ(state.errorCode, TB_MSG_CALL_FAILED);
    ParseStateFree(&state);

    ParseStateInitializeStandalone(&state, text, V65);
    ParseSetError(TB_MSG_OUT_OF_MEMORY, nullptr, &state);
    EXPECT_EQ(state.errorCode, TB_MSG_OUT_OF_MEMORY);
    EXPECT_EQ(state.errorText, nullptr);
    ParseStateFree(&state);
}

struct Printed {
    const char16_t *text;
    uint32_t version;
    uint32_t flags;
    const char16_t *printed;
};

TEST(ComputePrint, TreesPrintBackAsComputeText) {
    const Printed cases[] = {
        {u"((a + b))", V65, 0, u"((a + b))"},
        {u"- a", V65, 0, u" - a"},
        {u"a-(-b)", V65, 0, u"a - ( - b)"},
        {u"a>b and c<=d or !(e==f)?x:y", V65, 0, u"a > b && c <= d ||  ! (e == f) ? x : y"},
        {u"a+.b%c", V65, 0, u"a +. b % c"},
        {u"page1 . f [ 1 ]", V5, 0, u"page1.f[1]"},
        {u"f( a ,b,  'c' )", V65, 0, u"f(a, b, 'c')"},
        {u"pkg.g()", V65, 0, u"pkg.g()"},
        {u"system.toggle(a,'x',b+c)", V65, 0, u"toggle(a, 'x', b + c)"},
        {u"toggle(a, b)", V65, 0, u"toggle(a, b)"},
        {u"forLoop(i,'1','3',x)+noDeps((y))", V65, 0, u"forLoop(i, '1', '3', x) + noDeps((y))"},
        // Quotes and escapes.
        {u"'it\\'s'", V65, 0, u"'it\\'s'"},
        {u"'it\\'s'", V65, kTextDoubleQuotes, u"\"it's\""},
        {u"\"say \\\"x\\\"\"", V65, 0, u"'say \"x\"'"},
        {u"\"say \\\"x\\\"\"", V65, kTextDoubleQuotes, u"\"say \\\"x\\\"\""},
        {u"'\\t\\n'", V5, 0, u"'\\t\\n'"},
        {u"'a\\\\b'", V65, 0, u"'a\\\\b'"},
        {u"'\\x01'", V65, kTextEscape, u"'\\x01'"},
        {u"'\\x01'", V65, 0, u"'\x01'"},
        {u"'\\x7f\\x9F\\xA0\\xad'", V65, kTextEscape, u"'\\x7F\\x9F\\xA0\\xAD'"},
        {u"'\u00E9\u00A9 ~'", V65, kTextEscape, u"'\u00E9\u00A9 ~'"},
        // Units above U+00FF print as they are, escaped or not.
        {u"'\u0100\u20AC\u4E2D'", V65, kTextEscape, u"'\u0100\u20AC\u4E2D'"},
        {u"'\u20AC\\x02'", V65, kTextEscape | kTextDoubleQuotes, u"\"\u20AC\\x02\""},
        {u"", V65, 0, u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        Parsed p = parse(c.text, c.version);
        ASSERT_EQ(p.result, kParseOk) << p.code;
        EXPECT_EQ(utf8(print(p.root, c.flags)), utf8(c.printed));
    }
}

// A lone CR and a lone LF inside a literal print as \n too (literals hold them only when a
// form has them raw in the text).
TEST(ComputePrint, LineBreaksOfEveryKindPrintAsBackslashN) {
    Parsed p = parse(u"'a\rb\nc\r\nd\n\re'", V65);
    ASSERT_EQ(p.result, kParseOk);
    EXPECT_EQ(utf8(print(p.root)), "'a\\nb\\nc\\nd\\n\\ne'");
}

// ---- depth ----

std::u16string repeated(const char16_t *head, const char16_t *unit, int times, const char16_t *tail) {
    std::u16string s = head;
    for (int i = 0; i < times; ++i) s += unit;
    return s + tail;
}

TEST(ComputeDepth, TreesUpToTheLimitParseAndDeeperOnesAreRefused) {
    struct Case {
        std::u16string text;
        int32_t result;
        int32_t code; // of a refused parse
    };
    const int limit = kComputeTreeMaxDepth;
    const Case cases[] = {
        // A sum of n terms is n levels deep; the parser's stacks stay small for it. Refused
        // at its very end, the error is the unexpected end, like every error there.
        {repeated(u"a", u" + a", limit - 1, u""), kParseOk, 0},
        {repeated(u"a", u" + a", limit, u""), kParseOverflow, kMsgUnexpectedEnd},
        {repeated(u"a", u" + a", limit + 1, u""), kParseOverflow, kMsgStackOverflow},
        {repeated(u"a", u"+a", 100000, u""), kParseOverflow, kMsgStackOverflow},
        // Arguments count by their position in the list: the call, n elements, the value.
        {repeated(u"f(a", u",a", limit - 3, u")"), kParseOk, 0},
        {repeated(u"f(a", u",a", limit - 2, u")"), kParseOverflow, kMsgStackOverflow},
        // Right-nesting forms fill the parser's stacks first.
        {repeated(u"", u"-", 20000, u"a"), kParseOverflow, kMsgStackOverflow},
        {repeated(u"a", u"^a", 20000, u""), kParseOverflow, kMsgStackOverflow},
        {repeated(u"", u"(", 20000, u"a") + repeated(u"", u")", 20000, u""), kParseOverflow, kMsgStackOverflow},
        {repeated(u"", u"(", 5000, u"a") + repeated(u"", u")", 5000, u""), kParseOk, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text.substr(0, 20)) + "... " + std::to_string(c.text.size()));
        Parsed p = parse(c.text, V65);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.code, c.code);
        if (c.result == kParseOverflow) {
            EXPECT_EQ(p.root, nullptr);
        } else {
            // Printing the deep tree back gives the same text without blanks differences.
            std::u16string again = print(p.root);
            Parsed q = parse(again, V65);
            EXPECT_EQ(q.result, kParseOk);
            EXPECT_EQ(print(q.root), again);
        }
    }
}

// Trees built by hand may be deeper than any parse: freeing, walking and printing one do
// not recurse.
TEST(ComputeDepth, HandBuiltChainOfAMillionNodesIsWalkedPrintedAndFreed) {
    constexpr int kDepth = 1000000;
    ComputeNode *tree = ComputeNodeNew(kNodeString);
    ASSERT_NE(tree, nullptr);
    tree->str.text = static_cast<char16_t *>(ComputeCalloc(2, sizeof(char16_t)));
    tree->str.text[0] = u'x';
    for (int i = 0; i < kDepth; ++i) {
        ComputeNode *n = ComputeNodeNew(kNodeNegate);
        ASSERT_NE(n, nullptr);
        n->op.right = tree;
        tree->parent = n;
        tree = n;
    }
    int64_t visited = 0;
    auto count = [](ComputeNode *, void *data) -> int32_t {
        ++*static_cast<int64_t *>(data);
        return 0;
    };
    EXPECT_EQ(XCUWalkTree(tree, count, &visited), 0);
    EXPECT_EQ(visited, kDepth + 1);
    EXPECT_EQ(XCUComputeTextLength(tree, 0), static_cast<size_t>(kDepth) * 3 + 3);
    ComputeNodeFree(tree);
}

// ---- the walks on trees without objects ----

TEST(ComputeWalks, PostOrderSkipsLoopsOnlyForReferences) {
    Parsed p = parse(u"a > '1' ? f(b, noDeps(c)) : forLoop(i, d, e, g)", V65);
    ASSERT_EQ(p.result, kParseOk);
    std::vector<std::string> seen;
    auto record = [](ComputeNode *n, void *data) -> int32_t {
        auto *out = static_cast<std::vector<std::string> *>(data);
        if (n->kind == kNodeReference) out->push_back(test::text_of(n->ref.text));
        else if (n->kind == kNodeString) out->push_back("'" + test::text_of(n->str.text) + "'");
        else if (n->kind != kNodeArgument) out->push_back("<" + std::to_string(n->kind) + ">");
        return 0;
    };
    EXPECT_EQ(XCUWalkTree(p.root, record, &seen), 0);
    const std::vector<std::string> expected = {"a", "'1'", "<11>", "b", "c", "<24>", "<21>",
                                               "i", "d", "e", "g", "<23>", "<17>"};
    EXPECT_EQ(seen, expected);
}

TEST(ComputeWalks, ACallbackFailureStopsTheWalk) {
    Parsed p = parse(u"a + b + c", V65);
    ASSERT_EQ(p.result, kParseOk);
    int calls = 0;
    auto failSecond = [](ComputeNode *, void *data) -> int32_t { return ++*static_cast<int *>(data) == 2 ? -1 : 0; };
    EXPECT_NE(XCUWalkTree(p.root, failSecond, &calls), 0);
    EXPECT_EQ(calls, 2);
}

TEST(ComputeWalks, TogglesChainInReverseWalkOrderAndReset) {
    Parsed p = parse(u"toggle(a) +. toggle(b, toggle(c) +. 'x') +. toggle(d)", V65);
    ASSERT_EQ(p.result, kParseOk);
    ComputeNode *head = nullptr;
    ASSERT_EQ(XCUWalkTree(p.root, XCUCollectToggles, &head), 0);
    std::vector<std::string> order;
    for (ComputeNode *t = head; t; t = t->toggle.nextToggle) {
        order.push_back(dump(t->toggle.record->watched));
        t->toggle.record->flags |= kToggled;
    }
    // The toggle inside b's from value is not part of the outer walk: it is chained in its
    // own toggle's record.
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a"}));
    ComputeNode *middle = head->toggle.nextToggle;
    ASSERT_NE(middle->toggle.record->innerToggles, nullptr);
    EXPECT_EQ(dump(middle->toggle.record->innerToggles->toggle.record->watched), "c");
    XCUResetToggles(head);
    for (ComputeNode *t = head; t; t = t->toggle.nextToggle) EXPECT_EQ(t->toggle.record->flags & kToggled, 0u);
}

// ---- clean-up after a failed allocation ----

// Failing the n-th allocation of a parse, for every n, ends it with 108 (or succeeds once n
// passes the parse's allocations); every partial tree is freed exactly once, which the
// sanitizer build checks.
TEST(ComputeParse, EveryFailedAllocationIsCleanedUp) {
    const std::u16string texts[] = {
        u"a + b * (c - 'x' 'y') ^ - d",
        u"a > '1' && !(b < c) ? f(x, y, g(z)) : h()",
        u"toggle(a, 'from', b +. toggle(c)) + forLoop(i, '1', '2', noDeps(j))",
        repeated(u"f(a", u", a", 40, u")") + repeated(u" + (", u"(", 30, u"b") + repeated(u"", u")", 31, u""),
        repeated(u"", u"- ", 300, u"a"), // the parser's stacks grow
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(utf8(text));
        bool succeeded = false;
        for (int64_t n = 1; n < 2000 && !succeeded; ++n) {
            ComputeFailAllocationAt(n);
            Parsed p = parse(text, V65);
            ComputeFailAllocationAt(0);
            if (p.result == kParseOk) {
                succeeded = true;
                EXPECT_EQ(p.code, 0);
            } else {
                EXPECT_EQ(p.code, TB_MSG_OUT_OF_MEMORY) << "allocation " << n;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// ---- print → parse → print over generated computes ----

std::filesystem::path generator_script() {
    return std::filesystem::path(TB_TEST_FORMS).parent_path() / "gen_computes.py";
}

std::vector<std::u16string> generated_computes(int seed, int count) {
    std::string command = "python3 '" + generator_script().string() + "' " + std::to_string(seed) + " " +
                          std::to_string(count);
    std::vector<std::u16string> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // One compute per line, its UTF-16 units as hexadecimal words.
    char line[1 << 16];
    while (std::fgets(line, sizeof line, pipe)) {
        std::u16string text;
        for (char *p = line; *p && *p != '\n';) {
            char *end = nullptr;
            unsigned long unit = std::strtoul(p, &end, 16);
            if (end == p) break;
            text += static_cast<char16_t>(unit);
            p = end;
        }
        out.push_back(text);
    }
    pclose(pipe);
    return out;
}

TEST(ComputeRoundTrip, GeneratedComputesPrintParseAndPrintTheSame) {
    const auto texts = generated_computes(20261214, 2000);
    ASSERT_EQ(texts.size(), 2000u);
    for (const auto &text : texts) {
        SCOPED_TRACE(utf8(text));
        Parsed first = parse(text, V65);
        ASSERT_EQ(first.result, kParseOk) << first.code << " " << first.excerpt;
        for (uint32_t flags : {0u, kTextEscape, kTextDoubleQuotes, kTextEscape | kTextDoubleQuotes}) {
            const std::u16string printed = print(first.root, flags);
            Parsed second = parse(printed, V65);
            ASSERT_EQ(second.result, kParseOk) << utf8(printed);
            // The same tree, and the same text again.
            EXPECT_EQ(dump(second.root), dump(first.root)) << utf8(printed);
            EXPECT_EQ(print(second.root, flags), printed);
        }
    }
}

} // namespace
} // namespace tb::compute
