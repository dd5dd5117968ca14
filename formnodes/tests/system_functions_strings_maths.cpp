// The string, mathematical and financial functions of the "system" package, called through
// the package's evaluation procedure with stand-alone form nodes as arguments and result,
// as the function-call manager calls it. Expected values come from Python, computed when
// the test runs: each case carries a Python expression over its arguments `a` (slicing,
// str.find/rfind, fnmatch.fnmatchcase, urllib.parse, math, the closed forms of the
// finance functions, '%.6f' of factorials) and the standard number format written out in
// Python. The examples of the functions' descriptions are kept as constants beside them.
#include "formnodes_fixture.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "sysfunctions/package.h"

using namespace nctest;
namespace sysfn = tb::nodecompat::sysfn;

namespace {

using Ref = tb::formmodel::OwnedRef;

// A null `literal` leaves the node without any literal, which is how result nodes are made; an
// empty string still sets one. The caller takes over the returned object and holds it in a `Ref`.
VQSObject new_node(const std::u16string *literal) {
    VQSObject node = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    if (node && literal) {
        EXPECT_EQ(ZFLSetLiteralW(node, literal->c_str()), 0);
    }
    return node;
}

std::string utf8(const std::u16string &text) { return narrow(text.c_str()); }

// What one call gives back: the procedure's status and the text found in the result node. A node
// whose literal is null and one whose literal is empty both read as an empty `result`.
struct Outcome {
    int16_t status = 0;
    std::u16string result;
};

// Calls function `id` of the package with one stand-alone node per argument.
Outcome call(uint32_t id, const char16_t *name, const std::vector<std::u16string> &args) {
    // `nodes` owns the argument objects and `raw` holds plain pointers to them in the same order,
    // so `nodes` has to live until the call has returned. `raw` stores object pointers, not
    // addresses of the `Ref`s, so it stays valid when `nodes` grows.
    std::vector<Ref> nodes;
    std::vector<VQSObject> raw;
    for (const std::u16string &a : args) {
        nodes.emplace_back(new_node(&a));
        raw.push_back(nodes.back().o);
    }
    Ref result(new_node(nullptr));
    VQSObject functionData = nullptr, instanceData = nullptr;
    Outcome out;
    // The function is named twice, by `name` and by `id`, so a table row must carry a matching
    // pair. With no arguments, as for `pi`, the argument array is passed as null with a count of
    // 0.
    out.status = sysfn::FCISimpleFunctions(nullptr, u"system", name, id, 1, 1, nullptr, nullptr, &functionData,
                                           &instanceData, raw.empty() ? nullptr : raw.data(),
                                           static_cast<int32_t>(raw.size()), result.o);
    // The literal is copied into `out` before `result` goes out of scope, so the returned text
    // does not depend on the node.
    TBWChar *literal = nullptr;
    EXPECT_EQ(ZFLGetLiteralW(result.o, &literal), 0);
    if (literal) out.result = literal;
    return out;
}

// Writes each UTF-16 code unit as four hex digits, low byte first: U+00E9 becomes "e900", and the
// pair D83D DE00 of U+1F600 becomes "3dd800de". Arguments with quotes, line ends or control
// characters can then stand in the Python script as plain ASCII.
std::string hex_utf16le(const std::u16string &text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading the bytes as `unsigned char` matters where `char` is signed: byte E9 would otherwise
    // be negative and `b >> 4` would index before the start of `digits`.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The inverse of `hex_utf16le`, for the lines printed by `emit`. Four digits make one code unit:
// "3100" gives lo 0x31 and hi 0, thus "1". An incomplete group at the end is dropped, and an empty
// line gives an empty text.
std::u16string from_hex_utf16le(const std::string &h) {
    std::u16string text;
    for (size_t i = 0; i + 3 < h.size(); i += 4) {
        // `std::stoul` throws when a group does not start with a hex digit, so unexpected output
        // of the script ends the test with an exception instead of a comparison.
        unsigned lo = std::stoul(h.substr(i, 2), nullptr, 16), hi = std::stoul(h.substr(i + 2, 2), nullptr, 16);
        text += static_cast<char16_t>(lo | (hi << 8));
    }
    return text;
}

// Helpers of the expected values. `fmt` is the standard number format: "%.14g" from
// 0.0001 below 1e14, else fixed notation with 14 - d decimals (|14 - d| when d, the number
// of integer digits, exceeds 14; 14 decimals for a zero integer part), trailing zeros and
// point removed, "-0" as "0"; values that are not finite give "".
const char *kPrelude = R"PY(
import sys, math, fnmatch, urllib.parse
def fmt(v):
    v = float(v)
    if math.isnan(v) or math.isinf(v): return ''
    if 0.0001 <= v < 1e14:
        s = '%.14g' % v
    else:
        w = math.trunc(v)
        if w == 0: s = '%.14f' % v
        else: s = '%.*f' % (abs(14 - math.ceil(math.log10(abs(w) + 1))), v)
    if '.' in s: s = s.rstrip('0 \t').rstrip('.')
    return '0' if s == '-0' else s
def substr(s, st, en):
    st = max(st, 0); en = min(en, len(s) - 1)
    return s[st:en + 1] if st <= en else ''
def replace(s, st, en, new):
    st = min(max(st, 0), len(s)); en = min(max(en, 0), len(s))
    return s[:st] + new + s[en + 1:] if st <= en else ''
def ascii_map(s, f, lo, hi):
    return ''.join(f(c) if lo <= c <= hi else c for c in s)
def first_of(s, chars):
    return next((i for i, c in enumerate(s) if c in chars), -1)
def fact(n):
    s = '%.6f' % float(math.factorial(n))
    return s.rstrip('0').rstrip('.')
def emit(v):
    sys.stdout.write(str(v).encode('utf-16-le').hex() + '\n')
)PY";

// One row of a table: a call and its expected result. `python` and `constant` are independent
// checks; when a row has both, the result must meet both. The pointers are not owned, which suits
// the string literals used in the tables.
struct Case {
    uint32_t id;
    const char16_t *name;
    std::vector<std::u16string> args;
    const char *python;          // expected value over the arguments `a`, or null
    const char16_t *constant;    // expected value stated by the functions' description, or null
};

// The Python answers of the cases, in order (one text per case, "" for a case without an
// expression).
std::vector<std::u16string> python_answers(const std::vector<Case> &cases) {
    // All cases go into one script, so a table costs a single Python run. Each case assigns its
    // own `a` and then emits one line, which ties the line order to the case order.
    std::string script = kPrelude;
    for (const Case &c : cases) {
        std::string list;
        for (const std::u16string &a : c.args)
            list += (list.empty() ? "" : ", ") + std::string("bytes.fromhex('") + hex_utf16le(a) + "').decode('utf-16-le')";
        script += "a = [" + list + "]\n";
        // A case without an expression still emits an empty text, and so a blank line. Without it
        // the later answers would move up by one and be compared with the wrong cases.
        script += std::string("emit(") + (c.python ? c.python : "''") + ")\n";
    }
    std::vector<std::u16string> answers;
    std::istringstream lines(run_python(script, ""));
    for (std::string h; std::getline(lines, h);) {
        // Python's text output may end lines with CR LF, and `std::getline` removes just the LF.
        if (!h.empty() && h.back() == '\r') h.pop_back();
        answers.push_back(from_hex_utf16le(h));
    }
    // A script that stops at a failing expression prints fewer lines than there are cases. A fatal
    // assertion cannot be used in a function that returns a value, so the failure is recorded here
    // and `run_table` does the stopping.
    EXPECT_EQ(answers.size(), cases.size());
    return answers;
}

// Renders a case as a call for failure messages, for example substr('hello', '1', '3'). The
// arguments are not escaped.
std::string show(const Case &c) {
    std::string s = narrow(c.name) + "(";
    for (size_t i = 0; i < c.args.size(); ++i) s += (i ? ", '" : "'") + utf8(c.args[i]) + "'";
    return s + ")";
}

// Gets the Python answers for the whole table first, then makes the calls one by one and compares.
// A failed comparison does not end the loop, so one run shows all the rows that differ.
void run_table(const std::vector<Case> &cases) {
    std::vector<std::u16string> answers = python_answers(cases);
    // Must come before the loop, which reads `answers[i]` for each case without a bounds check.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Outcome out = call(c.id, c.name, c.args);
        // Status 0 is required also of rows that expect an empty result: a value that does not
        // convert or lies outside a function's domain is answered with an empty text, not with a
        // failure.
        EXPECT_EQ(out.status, 0) << show(c);
        if (c.python) {
            // Both sides are converted to UTF-8 so that gtest prints them as readable text.
            EXPECT_EQ(utf8(out.result), utf8(answers[i])) << show(c) << " vs " << c.python;
        }
        if (c.constant) {
            EXPECT_EQ(utf8(out.result), narrow(c.constant)) << show(c);
        }
    }
    clear_errors();
}

// Rows have no Python expression where Python answers differently. 'abcabc'.find('') is 0 and
// rfind('') is 6, but `strstr` and `strrstr` must give -1; `fnmatchcase` matches an empty pattern
// to an empty text, but `strmatch` must give 0, and it does not treat a backslash as an escape.
// Python's split also breaks at U+00A0, which `countWords` must not do.
TEST(SystemFunctionsStrings, AnswerAsPythonDoes) {
    // Positions start at 0 and the end position is included: `substr` of "hello" from 1 to 3 is
    // "ell", and `replace` of the same range with "ipp" gives "h" + "ipp" + "o". Positions outside
    // the text are clamped, so -5 to 99 takes all of "hello" and replacing 5 to 9 appends. `pad`
    // to the centre puts an odd space on the right (5 spaces split 2 and 3) and also cuts: "Hello"
    // to 2 loses one letter on the left and two on the right, leaving "el".
    const std::vector<Case> cases = {
        {101, u"strlen", {u""}, "len(a[0])", u"0"},
        {101, u"strlen", {u"stra\u00dfe"}, "len(a[0])", u"6"},
        {101, u"strlen", {u"\U0001F600"}, "len(a[0].encode('utf-16-le')) // 2", u"2"}, // code units
        {102, u"substr", {u"hello", u"1", u"3"}, "substr(a[0], int(a[1]), int(a[2]))", u"ell"},
        {102, u"substr", {u"hello", u"-5", u"99"}, "substr(a[0], int(a[1]), int(a[2]))", u"hello"},
        {102, u"substr", {u"hello", u"3", u"1"}, "substr(a[0], int(a[1]), int(a[2]))", u""},
        {102, u"substr", {u"hello", u"4", u"4"}, "substr(a[0], int(a[1]), int(a[2]))", u"o"},
        {102, u"substr", {u"hello", u"0", u"-1"}, "substr(a[0], int(a[1]), int(a[2]))", u""},
        {102, u"substr", {u"", u"0", u"0"}, "substr(a[0], int(a[1]), int(a[2]))", u""},
        {102, u"substr", {u"hello", u"x", u"3"}, nullptr, u""},
        {102, u"substr", {u"hello", u"1", u"end"}, nullptr, u""},
        {103, u"strstr", {u"abcabc", u"c"}, "a[0].find(a[1])", u"2"},
        {103, u"strstr", {u"abcabc", u"bca"}, "a[0].find(a[1])", nullptr},
        {103, u"strstr", {u"abcabc", u"d"}, "a[0].find(a[1])", u"-1"},
        {103, u"strstr", {u"abcabc", u""}, nullptr, u"-1"},
        {104, u"strrstr", {u"abcabc", u"c"}, "a[0].rfind(a[1])", u"5"},
        {104, u"strrstr", {u"aaa", u"aa"}, "a[0].rfind(a[1])", u"1"},
        {104, u"strrstr", {u"aaaa", u"aa"}, "a[0].rfind(a[1])", nullptr},
        {104, u"strrstr", {u"abab", u"x"}, "a[0].rfind(a[1])", u"-1"},
        {104, u"strrstr", {u"abab", u""}, nullptr, u"-1"},
        {105, u"strpbrk", {u"hello world", u"wo"}, "first_of(a[0], a[1])", u"4"},
        {105, u"strpbrk", {u"hello", u"xyz"}, "first_of(a[0], a[1])", u"-1"},
        {105, u"strpbrk", {u"hello", u""}, nullptr, u"-1"},
        {106, u"toupper", {u"stra\u00dfe"}, "ascii_map(a[0], str.upper, 'a', 'z')", u"STRA\u00dfE"},
        {106, u"toupper", {u"\u00e9t\u00e9 Mix 9z"}, "ascii_map(a[0], str.upper, 'a', 'z')", u"\u00e9T\u00e9 MIX 9Z"},
        {107, u"tolower", {u"\u00c0BC D\u00c9f"}, "ascii_map(a[0], str.lower, 'A', 'Z')", u"\u00c0bc d\u00c9f"},
        {108, u"strmatch", {u"a*c", u"abbc"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", u"1"},
        {108, u"strmatch", {u"a?c", u"ac"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", u"0"},
        {108, u"strmatch", {u"a?c", u"abc"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"*", u""}, "int(fnmatch.fnmatchcase(a[1], a[0]))", u"1"},
        {108, u"strmatch", {u"*.txt", u"notes.txt"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"*a*b", u"xaxxbab"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"*a*b", u"xaxxba"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"??", u"abc"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"A*", u"abc"}, "int(fnmatch.fnmatchcase(a[1], a[0]))", nullptr},
        {108, u"strmatch", {u"", u""}, nullptr, u"0"},
        {108, u"strmatch", {u"", u"x"}, nullptr, u"0"},
        {108, u"strmatch", {u"a\\*c", u"a*c"}, nullptr, u"1"}, // "\" makes the star literal
        {108, u"strmatch", {u"a\\*c", u"abc"}, nullptr, u"0"},
        {109, u"replace", {u"hello", u"1", u"3", u"ipp"}, "replace(a[0], int(a[1]), int(a[2]), a[3])", u"hippo"},
        {109, u"replace", {u"hello", u"5", u"9", u"!"}, "replace(a[0], int(a[1]), int(a[2]), a[3])", u"hello!"},
        {109, u"replace", {u"hello", u"3", u"1", u"x"}, "replace(a[0], int(a[1]), int(a[2]), a[3])", u""},
        {109, u"replace", {u"hello", u"-3", u"0", u"J"}, "replace(a[0], int(a[1]), int(a[2]), a[3])", u"Jello"},
        {109, u"replace", {u"hello", u"x", u"0", u"J"}, nullptr, u""},
        {110, u"trim", {u" \t\n\rabc d \r\n"}, "a[0].strip(' \\t\\n\\r')", u"abc d"},
        {110, u"trim", {u"\u00a0abc\u00a0"}, "a[0].strip(' \\t\\n\\r')", u"\u00a0abc\u00a0"},
        {110, u"trim", {u"\v\fx\u3000"}, "a[0].strip(' \\t\\n\\r')", nullptr},
        {111, u"URLEncode", {u"a b&c=d/\u00e9?"}, "urllib.parse.quote_plus(a[0], safe=\"$!*'(),\")", nullptr},
        {111, u"URLEncode", {u"AZaz09$-_.!*'(),"}, "urllib.parse.quote_plus(a[0], safe=\"$!*'(),\")", nullptr},
        {111, u"URLEncode", {u"100% \u20ac\n"}, "urllib.parse.quote_plus(a[0], safe=\"$!*'(),\")", nullptr},
        {112, u"URLDecode", {u"a+b%26c%3D%C3%A9%2f"}, "urllib.parse.unquote_plus(a[0])", nullptr},
        {112, u"URLDecode", {u"100%25+%E2%82%AC"}, "urllib.parse.unquote_plus(a[0])", nullptr},
        {113, u"countWords", {u"  one two\t three "}, "len(a[0].split())", u"3"},
        {113, u"countWords", {u"   "}, "len(a[0].split())", u"0"},
        {113, u"countWords", {u""}, "len(a[0].split())", u"0"},
        {113, u"countWords", {u"a\u3000b\u2003c\nd"}, "len(a[0].split())", u"4"},
        {113, u"countWords", {u"one\u00a0two"}, nullptr, u"1"}, // a no-break space joins words
        {114, u"pad", {u"Hello", u"11", u"center"}, nullptr, u"   Hello   "},
        {114, u"pad", {u"Hello", u"10", u"center"}, "a[0].center(int(a[1]))", u"  Hello   "},
        {114, u"pad", {u"Hello", u"2", u"center"}, nullptr, u"el"},
        {114, u"pad", {u"Hello", u"10", u"right"}, "a[0].rjust(int(a[1]))", u"     Hello"},
        {114, u"pad", {u"Hello", u"8"}, "a[0].ljust(int(a[1]))", u"Hello   "},
        {114, u"pad", {u"Hello", u"8", u"LEFT"}, "a[0].ljust(int(a[1]))", nullptr},
        {114, u"pad", {u"Hello", u"7", u"Centre"}, nullptr, u" Hello "},
        {114, u"pad", {u"Hello", u"2"}, "a[0][:int(a[1])]", u"He"},
        {114, u"pad", {u"Hello", u"2", u"RIGHT"}, "a[0][-int(a[1]):]", u"lo"},
        {114, u"pad", {u"Hello", u"0"}, nullptr, u""},
        {114, u"pad", {u"Hello", u"3", u"middle"}, nullptr, u""},
        {114, u"pad", {u"Hello", u"many"}, nullptr, u""},
    };
    run_table(cases);
}

// Results longer than the short-result buffer come back whole.
TEST(SystemFunctionsStrings, LongResultsAreWhole) {
    std::u16string text(3000, u'x');
    // A different last character makes a result that lost its end, or was filled up with other
    // text, visible in the comparison.
    text[2999] = u'y';
    // The end position is included, so 2999 is the last character of the 3000.
    EXPECT_EQ(call(102, u"substr", {text, u"0", u"2999"}).result, text);
    // Character 0 gives way to the whole text, so the result has 3000 + 2999 = 5999 characters,
    // longer than either input.
    EXPECT_EQ(call(109, u"replace", {text, u"0", u"0", text}).result, text + text.substr(1));
    EXPECT_EQ(call(114, u"pad", {u"a", u"1000", u"right"}).result, std::u16string(999, u' ') + u"a");
    // A slash is not among the characters left as they are and becomes the three characters %2F,
    // hence 400 * 3 = 1200. Decoding must bring back the original text.
    std::u16string encoded = call(111, u"URLEncode", {std::u16string(400, u'/')}).result;
    EXPECT_EQ(encoded.size(), 1200u);
    EXPECT_EQ(call(112, u"URLDecode", {encoded}).result, std::u16string(400, u'/'));
    clear_errors();
}

// The bound on texts that forms make the system build ("maxFormTextLength"), set for one
// scope and back to its default (no value) afterwards.
struct FormTextLimit {
    // The work is in `set` because gtest's fatal assertions need a function returning void, which
    // a constructor or destructor is not. A failed assertion leaves `set` alone: the test is
    // marked as failed but goes on.
    explicit FormTextLimit(const char16_t *value) { set(value); }
    // Runs also when a test leaves the scope early, so a small bound does not carry over to later
    // tests that build long texts.
    ~FormTextLimit() { set(u""); }
    // A copy would restore the default when it is destroyed, while the first object is still meant
    // to hold its value.
    FormTextLimit(const FormTextLimit &) = delete;
    FormTextLimit &operator=(const FormTextLimit &) = delete;
    static void set(const char16_t *value) {
        // Both references are released when `set` returns; the new value has to be visible to
        // later calls through the current configuration itself.
        Ref manager, current;
        ASSERT_EQ(ConfigManager_GetSingleton(&manager.o), 0);
        ASSERT_EQ(ConfigManager_GetCurrentConfig(manager.o, &current.o), 0);
        ASSERT_EQ(Config_SetW(current.o, u"maxFormTextLength", value), 0);
    }
};

// A result longer than the bound is refused before it is built, as an argument that does
// not convert is: the empty result, status 0, no error. By default the bound is a few
// megabytes, so a pad to 2^31 - 1 characters (4 GiB of text) is refused at once.
TEST(SystemFunctionsStrings, ResultsLongerThanTheTextBoundAreRefused) {
    // Hides the outer `Case` inside this test. Here a row carries the bound to set and the length
    // to expect, since these results are judged by size alone.
    struct Case {
        const char16_t *limit; // the setting, or null for the default
        uint32_t id;
        const char16_t *name;
        std::vector<std::u16string> args;
        size_t length; // of the result; 0 for the empty result
    };
    const std::u16string k3000(3000, u'x');
    // The rows sit on both sides of the bound. Under 5000, replacing one of 3000 characters with
    // 2001 gives 2999 + 2001 = 5000 and passes, while 3000 new ones give 5999 and are refused.
    // Encoding 1666 slashes gives 4998, 1667 give 5001. The 6000-character text padded to 5000
    // passes, because the bound applies to the result and not to the argument.
    const Case cases[] = {
        {nullptr, 114, u"pad", {u"a", u"2147483647"}, 0},
        {nullptr, 114, u"pad", {u"a", u"2147483647", u"right"}, 0},
        {nullptr, 114, u"pad", {u"a", u"2147483647", u"center"}, 0},
        {nullptr, 114, u"pad", {u"a", u"4194305"}, 0},
        {nullptr, 114, u"pad", {u"a", u"100000"}, 100000},
        {u"5000", 114, u"pad", {u"a", u"5000"}, 5000},
        {u"5000", 114, u"pad", {u"a", u"5001", u"right"}, 0},
        {u"5000", 114, u"pad", {k3000 + k3000, u"5000"}, 5000},
        {u"5000", 109, u"replace", {k3000, u"0", u"0", k3000}, 0},
        {u"5000", 109, u"replace", {k3000, u"0", u"0", std::u16string(2001, u'y')}, 5000},
        {u"5000", 111, u"URLEncode", {std::u16string(1667, u'/')}, 0},
        {u"5000", 111, u"URLEncode", {std::u16string(1666, u'/')}, 4998},
        // The bound never goes below 4096 characters.
        {u"10", 114, u"pad", {u"a", u"4096"}, 4096},
        {u"10", 114, u"pad", {u"a", u"4097"}, 0},
    };
    for (const Case &c : cases) {
        // The last argument is cut to 12 characters to keep the trace short, as some are thousands
        // long. `back()` needs at least one argument, which each row has.
        SCOPED_TRACE(utf8(c.name) + " " + utf8(c.args.back().substr(0, 12)) + " limit " + (c.limit ? utf8(c.limit) : "default"));
        // Made anew for each row and destroyed at the end of the pass, so the setting goes back to
        // the default before the next row sets its own.
        FormTextLimit limit(c.limit ? c.limit : u"");
        // Clears what earlier steps may have left, so that the check for no errors below speaks of
        // this call.
        clear_errors();
        Outcome out = call(c.id, c.name, c.args);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.result.size(), c.length);
        EXPECT_TRUE(thread_errors().empty());
    }
    clear_errors();
}

// A result that is not a finite real number is expected as an empty text: `asin` of 1.0001, `log`
// to base 1, `power` of -8 to 0.5. `mod` takes the sign of the dividend, so -7 and 3 give -1,
// where Python's % operator would give 2; the expressions therefore use `math.fmod`.
TEST(SystemFunctionsMaths, AnswerAsPythonDoes) {
    // `round` goes to a multiple of its second argument by flooring quotient + 0.5: -2.6 gives
    // floor(-2.1) = -3, and -2.5 gives floor(-2.0) = -2. Units 5, 0 and -10 are refused, while the
    // units accepted here are powers of ten. Negative results take the fixed branch of `fmt`:
    // sin(-0.5) has a zero integer part, so it gets 14 decimals and loses its trailing zero,
    // giving -0.4794255386042. For `sum`, 14 significant digits turn 0.1 + 0.2 into 0.3.
    const std::vector<Case> cases = {
        {201, u"sin", {u"1"}, "fmt(math.sin(1))", nullptr},
        {201, u"sin", {u"-0.5"}, "fmt(math.sin(-0.5))", nullptr},
        {201, u"sin", {u"abc"}, nullptr, u""},
        {202, u"cos", {u"2"}, "fmt(math.cos(2))", nullptr},
        {203, u"tan", {u"1.5"}, "fmt(math.tan(1.5))", nullptr},
        {204, u"asin", {u"1"}, "fmt(math.asin(1))", u"1.5707963267949"},
        {204, u"asin", {u"-0.25"}, "fmt(math.asin(-0.25))", nullptr},
        {204, u"asin", {u"1.0001"}, nullptr, u""},
        {205, u"acos", {u"-1"}, "fmt(math.acos(-1))", nullptr},
        {205, u"acos", {u"-1.5"}, nullptr, u""},
        {206, u"atan", {u"12345.678"}, "fmt(math.atan(12345.678))", nullptr},
        {207, u"rad2deg", {u"3.141592653589793"}, "fmt(3.141592653589793 * 57.295779513082195)", u"180"},
        {207, u"rad2deg", {u"0.5"}, "fmt(0.5 * 57.295779513082195)", nullptr},
        {208, u"deg2rad", {u"180"}, "fmt(180 * 0.017453292519943334)", u"3.1415926535898"},
        {208, u"deg2rad", {u"-45"}, "fmt(-45 * 0.017453292519943334)", nullptr},
        // round: the described cases (halves toward positive infinity).
        {209, u"round", {u"2.345", u"0.01"}, nullptr, u"2.35"},
        {209, u"round", {u"12", u"5"}, nullptr, u""},
        {209, u"round", {u"-7.5", u"1"}, nullptr, u"-7"},
        {209, u"round", {u"0", u"10"}, nullptr, u"0"},
        {209, u"round", {u"2.5", u"1"}, nullptr, u"3"},
        {209, u"round", {u"-2.5", u"1"}, nullptr, u"-2"},
        {209, u"round", {u"-2.6", u"1"}, nullptr, u"-3"},
        {209, u"round", {u"1234.5", u"100"}, nullptr, u"1200"},
        {209, u"round", {u"1250", u"100"}, nullptr, u"1300"},
        {209, u"round", {u"0.0456", u"0.001"}, nullptr, u"0.046"},
        // Quotients between -1 and 0 round too (halves up, as Python's math.floor(q + 0.5)).
        {209, u"round", {u"-0.7", u"1"}, "fmt(math.floor(-0.7 + 0.5))", u"-1"},
        {209, u"round", {u"-0.3", u"1"}, "fmt(math.floor(-0.3 + 0.5))", u"0"},
        {209, u"round", {u"-0.5", u"1"}, "fmt(math.floor(-0.5 + 0.5))", u"0"},
        {209, u"round", {u"-0.26", u"0.1"}, nullptr, u"-0.3"},
        {209, u"round", {u"-0.05", u"0.1"}, nullptr, u"0"},
        {209, u"round", {u"1", u"0"}, nullptr, u""},
        {209, u"round", {u"1", u"-10"}, nullptr, u""},
        {209, u"round", {u"x", u"1"}, nullptr, u""},
        {210, u"log", {u"100"}, "fmt(math.log10(100))", u"2"},
        {210, u"log", {u"8", u"2"}, "fmt(math.log(8) / math.log(2))", u"3"},
        {210, u"log", {u"50", u"7.5"}, "fmt(math.log(50) / math.log(7.5))", nullptr},
        {210, u"log", {u"8", u"1"}, nullptr, u""},
        {210, u"log", {u"8", u"0"}, nullptr, u""},
        {210, u"log", {u"8", u"-2"}, nullptr, u""},
        {210, u"log", {u"0"}, nullptr, u""},
        {210, u"log", {u"-3"}, nullptr, u""},
        {211, u"exp", {u"1"}, "fmt(math.exp(1))", nullptr},
        {211, u"exp", {u"-800"}, "fmt(math.exp(-800))", u"0"},
        {211, u"exp", {u"400"}, "fmt(math.exp(400))", nullptr}, // 347 characters
        {211, u"exp", {u"600"}, "fmt(math.exp(600))", nullptr}, // 509 characters
        {211, u"exp", {u"600.5"}, nullptr, u""},
        {213, u"abs", {u"-3.25"}, "fmt(abs(-3.25))", u"3.25"},
        {214, u"compound", {u"0.05", u"10"}, "fmt((1 + 0.05) ** 10)", nullptr},
        {214, u"compound", {u"-0.5", u"3"}, "fmt((1 - 0.5) ** 3)", u"0.125"},
        {214, u"compound", {u"0.1", u"0"}, nullptr, u""},
        {214, u"compound", {u"0.1", u"2.5"}, nullptr, u""},
        {215, u"annuity", {u"0.05", u"10"}, "fmt((1 - (1 + 0.05) ** -10) / 0.05)", nullptr},
        {215, u"annuity", {u"0.0125", u"360"}, "fmt((1 - (1 + 0.0125) ** -360) / 0.0125)", nullptr},
        {215, u"annuity", {u"0.1", u"-3"}, "fmt((1 - (1 + 0.1) ** 3) / 0.1)", nullptr},
        {215, u"annuity", {u"0", u"10"}, nullptr, u""},
        // The smallest period count: (1.1) to the power 2^31 overflows, so no finite value.
        {215, u"annuity", {u"0.1", u"-2147483648"}, nullptr, u""},
        {216, u"fact", {u"0"}, "fact(0)", u"1"},
        {216, u"fact", {u"1"}, "fact(1)", u"1"},
        {216, u"fact", {u"5"}, "fact(5)", u"120"},
        {216, u"fact", {u"20"}, "fact(20)", u"2432902008176640000"},
        {216, u"fact", {u"22"}, "fact(22)", nullptr},
        {216, u"fact", {u"23"}, "fact(23)", nullptr},
        {216, u"fact", {u"28"}, "fact(28)", nullptr}, // a running product of doubles drifts here
        {216, u"fact", {u"37"}, "fact(37)", nullptr},
        {216, u"fact", {u"50"}, "fact(50)", nullptr},
        {216, u"fact", {u"51"}, nullptr, u""},
        {216, u"fact", {u"-1"}, nullptr, u""},
        {217, u"sqrt", {u"2"}, "fmt(math.sqrt(2))", nullptr},
        {217, u"sqrt", {u"0"}, "fmt(math.sqrt(0))", u"0"},
        {217, u"sqrt", {u"-1"}, nullptr, u""},
        {218, u"pi", {}, "fmt(3.1415926535898)", u"3.1415926535898"},
        {219, u"mod", {u"-7", u"3"}, "fmt(math.fmod(-7, 3))", u"-1"},
        {219, u"mod", {u"5.5", u"-2"}, "fmt(math.fmod(5.5, -2))", nullptr},
        {219, u"mod", {u"7", u"0"}, nullptr, u""},
        {220, u"power", {u"2", u"0.5"}, "fmt(math.pow(2, 0.5))", nullptr},
        {220, u"power", {u"-2", u"3"}, "fmt(math.pow(-2, 3))", u"-8"},
        {220, u"power", {u"10", u"200"}, "fmt(math.pow(10, 200))", nullptr}, // 387 characters
        {220, u"power", {u"0", u"-1"}, nullptr, u""},
        {220, u"power", {u"0", u"0"}, "fmt(math.pow(0, 0))", u"1"},
        {220, u"power", {u"-8", u"0.5"}, nullptr, u""},  // not a real number
        {220, u"power", {u"10", u"400"}, nullptr, u""},  // beyond the doubles
        {221, u"ceiling", {u"-2.5"}, "fmt(math.ceil(-2.5))", u"-2"},
        {221, u"ceiling", {u"2.01"}, "fmt(math.ceil(2.01))", u"3"},
        {222, u"floor", {u"-2.5"}, "fmt(math.floor(-2.5))", u"-3"},
        {222, u"floor", {u"2.99"}, "fmt(math.floor(2.99))", u"2"},
        {223, u"ln", {u"10"}, "fmt(math.log(10))", nullptr},
        {223, u"ln", {u"0.001"}, "fmt(math.log(0.001))", nullptr},
        {223, u"ln", {u"0"}, nullptr, u""},
        {401, u"sum", {u"1", u"2.5", u"3"}, "fmt(1 + 2.5 + 3)", u"6.5"},
        {401, u"sum", {u"1", u"2.5", u"x"}, nullptr, u""},
        {401, u"sum", {u"0.1", u"0.2"}, "fmt(0.1 + 0.2)", u"0.3"},
        {401, u"sum", {u"-4"}, "fmt(-4)", u"-4"},
    };
    run_table(cases);
}

TEST(SystemFunctionsMaths, RandStaysWithinItsBounds) {
    // Both bounds are included, so equal bounds leave one possible value. Bounds in the wrong
    // order, or one that is no number, give the empty result.
    EXPECT_EQ(call(212, u"rand", {u"5", u"5"}).result, u"5");
    EXPECT_EQ(call(212, u"rand", {u"6", u"5"}).result, u"");
    EXPECT_EQ(call(212, u"rand", {u"x", u"5"}).result, u"");
    // The values drawn are collected to show that the generator varies, since a constant 0 would
    // also pass the two bound checks.
    std::set<long long> seen;
    for (int i = 0; i < 300; ++i) {
        Outcome out = call(212, u"rand", {u"-3", u"4"});
        ASSERT_EQ(out.status, 0);
        // `std::stoll` throws on an empty text, so a refused call would end the test here with an
        // exception.
        long long v = std::stoll(utf8(out.result));
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 4);
        seen.insert(v);
    }
    // From -3 to 4 there are 8 possible values. Asking for more than 4 of them in 300 draws leaves
    // practically no room for a chance failure with evenly spread values.
    EXPECT_GT(seen.size(), 4u);
    // The full 32-bit range: its width, 2^32, needs 64 bits.
    for (int i = 0; i < 50; ++i) {
        Outcome out = call(212, u"rand", {u"-2147483648", u"2147483647"});
        ASSERT_EQ(out.status, 0);
        // Computing the width in 32 bits would wrap 2^32 to 0, and such a range could look empty
        // or reversed. An empty result is caught here before `std::stoll` would throw on it.
        ASSERT_FALSE(out.result.empty());
        long long v = std::stoll(utf8(out.result));
        EXPECT_GE(v, -2147483648LL);
        EXPECT_LE(v, 2147483647LL);
    }
    clear_errors();
}

// Two threads calling at once get what one thread gets (the functions keep no state but
// the shared generator).
TEST(SystemFunctionsMaths, TwoThreadsGetWhatOneThreadGets) {
    // Each thread gets its own flag and calls with its own nodes, so what the two share is the
    // state behind the functions.
    auto work = [](bool *same) {
        *same = true;
        for (int i = 0; i < 200; ++i) {
            *same = *same && call(209, u"round", {u"-2.6", u"1"}).result == u"-3" &&
                    call(109, u"replace", {u"hello", u"1", u"3", u"ipp"}).result == u"hippo" &&
                    call(216, u"fact", {u"20"}).result == u"2432902008176640000";
            // A random value cannot be compared with a fixed one, so its form is checked: one
            // digit from 1 to 6. This call is made in each pass, even after a mismatch, whereas
            // `&&` skips the fixed calls once the flag is false.
            std::u16string r = call(212, u"rand", {u"1", u"6"}).result;
            *same = *same && r.size() == 1 && r[0] >= u'1' && r[0] <= u'6';
        }
    };
    bool first = false, second = false;
    std::thread other(work, &second);
    // The same work runs on the main thread while the other one is busy, which makes the calls
    // overlap.
    work(&first);
    // The join must come before `second` is read, and also before `other` is destroyed, since
    // destroying a thread that is still joinable terminates the program.
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    clear_errors();
}

// A null result node: the function runs and nothing is stored.
TEST(SystemFunctionsMaths, ANullResultNodeDiscardsTheResult) {
    Ref arg(new_node(nullptr));
    std::u16string four = u"4";
    ASSERT_EQ(ZFLSetLiteralW(arg.o, four.c_str()), 0);
    VQSObject args[] = {arg.o};
    VQSObject functionData = nullptr, instanceData = nullptr;
    // Called directly because `call` creates a result node itself and cannot pass null. Status 0
    // shows that the missing node is not treated as a failure.
    EXPECT_EQ(sysfn::FCISimpleFunctions(nullptr, u"system", u"sqrt", 217, 1, 1, nullptr, nullptr, &functionData,
                                        &instanceData, args, 1, nullptr),
              0);
    clear_errors();
}

// An argument whose literal cannot be read (an object that is no form node) is a failure
// of the system, not a bad value: 118 under the package's location, a non-zero status and
// the result node left as it was, for a string and for a number argument.
TEST(SystemFunctionsMaths, AnUnreadableArgumentIsReportedAndSetsNoResult) {
    struct {
        uint32_t id;
        const char16_t *name;
    } cases[] = {{101, u"strlen"}, {110, u"trim"}, {201, u"sin"}, {216, u"fact"}, {401, u"sum"}};
    for (const auto &c : cases) {
        clear_errors();
        // This allocation has to succeed, which the next line asserts: with a null object the test
        // would exercise a missing argument instead of one of the wrong kind.
        Ref odd(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
        ASSERT_NE(odd.o, nullptr);
        // The result node starts with a known text. Had it started without a literal, a function
        // that stored an empty result could not be told from one that stored nothing.
        std::u16string before = u"untouched";
        Ref result(new_node(&before));
        VQSObject args[] = {odd.o};
        VQSObject functionData = nullptr, instanceData = nullptr;
        EXPECT_NE(sysfn::FCISimpleFunctions(nullptr, u"system", c.name, c.id, 1, 1, nullptr, nullptr, &functionData,
                                            &instanceData, args, 1, result.o),
                  0)
            << narrow(c.name);
        // The errors were cleared at the start of this pass, so a match comes from this function
        // and not from the one tried before it.
        EXPECT_NE(find_error(thread_errors(), 118, 13605), nullptr) << narrow(c.name);
        TBWChar *literal = nullptr;
        ASSERT_EQ(ZFLGetLiteralW(result.o, &literal), 0);
        // A null literal is shown as an empty text, so a node that lost its value fails the
        // comparison instead of being dereferenced.
        EXPECT_EQ(utf8(literal ? literal : u""), "untouched") << narrow(c.name);
    }
    clear_errors();
}

} // namespace

// The environment must be registered before the tests run: gtest sets it up ahead of the first
// test and tears it down after the last. gtest also takes ownership of the object, so it is not
// deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
