// The text grammar of form references without the system: the parse into segments (one
// table of texts and what they parse to), the dereferenced values, the composition of a
// text from segments and the validation rule of each kind at each context level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference/reference.h"

using namespace tb::compute;

namespace {

// Turns every UTF-16 unit outside ASCII into one "?", so expected texts and failure messages can
// be plain char strings. U+00B7 and U+00C0 look the same afterwards; a test that must tell such
// characters apart has to compare the char16_t strings themselves.
std::string a(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// A readable form of the segments: "m2|ids:a,b|br:#3,name|@attr" per segment, "/" between.
std::string show(const std::vector<ReferenceSegment> &segs) {
    std::string out;
    for (size_t s = 0; s < segs.size(); ++s) {
        if (s) out += " / ";
        const ReferenceSegment &g = segs[s];
        // A segment without moves up prints no "m" part, so "value" gives "ids:value" and "..[1]"
        // gives "m1|ids:|br:#1".
        if (g.moveUps) out += "m" + std::to_string(g.moveUps) + "|";
        // Written even when the list is empty. That is how the empty second segment of "value->"
        // shows up, as "ids:value / ids:".
        out += "ids:";
        for (size_t i = 0; i < g.ids.size(); ++i) out += (i ? "," : "") + a(g.ids[i]);
        if (!g.brackets.empty()) {
            // The "#" marks a number, so an index can't be mistaken for a name. The number is
            // printed from its parsed value: "[007]" shows as "#7".
            out += "|br:";
            for (size_t i = 0; i < g.brackets.size(); ++i)
                out += (i ? "," : "") + (g.brackets[i].isName ? a(g.brackets[i].name)
                                                              : "#" + std::to_string(g.brackets[i].number));
        }
        // An attribute that is present but empty still prints "|@". This keeps "value@" apart from
        // "value", which has no attribute at all.
        if (g.attribute) out += "|@" + a(*g.attribute);
    }
    return out;
}

struct ParseCase {
    const char16_t *text;
    // Chooses the wider identifiers of the searches. With it "a[1]" is one identifier and "g-1" is
    // accepted; without it the brackets are split off and "g-1" is refused.
    bool loose;
    const char *expected; // null: invalid
};

TEST(ReferenceSyntax, ParseTable) {
    // Moves up count pairs of dots: "....[0][2]" is two moves, while "..." is an odd number and
    // refused. Each "->" opens a new segment, which may be empty after the last arrow, but a
    // dereferenced segment takes neither moves up nor brackets without an identifier.
    const ParseCase cases[] = {
        {u"global.global.version", false, "ids:global,global,version"},
        {u"value", false, "ids:value"},
        {u"", false, "ids:"},
        // moves up: pairs of dots, only before brackets or an attribute
        {u"...", false, nullptr},
        {u"..value", false, nullptr},
        {u"..[1]", false, "m1|ids:|br:#1"},
        {u"....[0][2]", false, "m2|ids:|br:#0,#2"},
        {u"..@a", false, "m1|ids:|@a"},
        // dots inside the identifier list
        {u"a.", false, nullptr},
        {u"a..b", false, nullptr},
        {u".a", false, nullptr},
        // brackets
        {u"size[1a]", false, nullptr},
        {u"size[]", false, nullptr},
        {u"size[-1]", false, nullptr},
        {u"size[007]", false, "ids:size|br:#7"},
        {u"size[name]", false, "ids:size|br:name"},
        {u"size[na:me1\u00b7]", false, "ids:size|br:na:me1?"},
        {u"size[a b]", false, nullptr},
        {u"size[1", false, nullptr},
        {u"size[2147483647]", false, "ids:size|br:#2147483647"},
        // an over-long number does not wrap round: it is refused
        {u"value[2147483648]", false, nullptr},
        {u"value[99999999999999999999]", false, nullptr},
        // blanks belong to identifiers, not to bracket names
        {u"my field.value", false, "ids:my field,value"},
        {u"a :b", false, "ids:a :b"},
        {u"\u00c0\u00d8\u00f8x.\u00ff", false, "ids:???x,?"},
        {u"\u00d7", false, nullptr},
        {u"1abc", false, nullptr},
        // wildcards
        {u"*.ITEM.value", false, "ids:*,ITEM,value"},
        {u"*x", false, nullptr},
        {u"a.*", false, "ids:a,*"},
        // attributes
        {u"value@", false, "ids:value|@"},
        {u"value@custom:flag", false, "ids:value|@custom:flag"},
        {u"value@a@b", false, nullptr},
        // dereferences
        {u"value->value", false, "ids:value / ids:value"},
        {u"value->", false, "ids:value / ids:"},
        {u"value->a.b->c", false, nullptr},
        {u"value->a->c", false, "ids:value / ids:a / ids:c"},
        {u"value->..[1]", false, nullptr},
        {u"value->[1]", false, nullptr},
        {u"value->a[1]@x", false, "ids:value / ids:a|br:#1|@x"},
        {u"value->@x", false, "ids:value / ids:|@x"},
        {u"a-b", false, nullptr},
        // loose identifiers of the searches
        {u"page one.my group", true, "ids:page one,my group"},
        {u"a[1]", true, "ids:a[1]"},
        {u"a.", true, nullptr},
        {u"page one.my group", false, "ids:page one,my group"},
        {u"g-1", true, "ids:g-1"},
        {u"g-1", false, nullptr},
    };
    for (const ParseCase &c : cases) {
        // A new vector for each case, so segments found after a refusal can only come from that
        // same parse.
        std::vector<ReferenceSegment> segs;
        int32_t st = ParseReferenceText(c.text, c.loose, segs);
        // A refused text must give -1 and also leave no segments behind, even when its start was
        // well formed, as in "value->a.b->c".
        if (!c.expected) {
            EXPECT_EQ(st, -1) << a(c.text) << " -> " << show(segs);
            EXPECT_TRUE(segs.empty()) << a(c.text);
        } else {
            EXPECT_EQ(st, 0) << a(c.text);
            EXPECT_EQ(show(segs), c.expected) << a(c.text);
        }
    }
}

// Which characters start and continue an identifier and a bracketed name, for every
// character up to U+01FF: an identifier starts with an ASCII letter, "_" or a Latin-1 letter
// (U+00C0 to U+00FF without the multiplication and division signs) and goes on with those,
// digits, U+00B7, ":" and the blank; a bracketed name goes on with the same but the blank.
TEST(ReferenceSyntax, IdentifiersStartAndContinueWithTheseCharacters) {
    // The test's own definition of a letter, written without the tested predicates. The two
    // excluded codes, 0xD7 and 0xF7, are the multiplication and division signs.
    auto letter = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
               (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
    };
    // Leaves out the blank, the one character in which identifiers and bracketed names differ. The
    // checks for identifiers add it themselves.
    auto name_char = [&](char16_t c) { return letter(c) || (c >= u'0' && c <= u'9') || c == 0xB7 || c == u':'; };
    int starting = 0, continuing = 0, inBrackets = 0;
    for (char32_t code = 1; code < 0x200; ++code) {
        const auto c = static_cast<char16_t>(code);
        // The expectations below don't print the character, so the trace adds its code to any
        // failure in this round.
        SCOPED_TRACE(static_cast<int>(code));
        std::vector<ReferenceSegment> segs;
        // The character stands between two plain letters, so only its right to continue an
        // identifier is tested. The whole text must come back as one identifier: a dot would also
        // parse, but into "x" and "y", and so counts as not continuing.
        const std::u16string middle = std::u16string(u"x") + c + u"y";
        const bool one = ParseReferenceText(middle, false, segs) == 0 && segs.size() == 1 &&
                         segs[0].ids.size() == 1 && segs[0].ids[0] == middle && segs[0].brackets.empty();
        EXPECT_EQ(one, name_char(c) || c == u' ');
        // Here the character comes first, before a plain letter. segs is used for all three parses
        // of a round, so the size checks hold only if a parse replaces the earlier content and
        // doesn't add to it.
        const std::u16string first = std::u16string(1, c) + u"y";
        const bool starts = ParseReferenceText(first, false, segs) == 0 && segs.size() == 1 &&
                            segs[0].ids.size() == 1 && segs[0].ids[0] == first;
        EXPECT_EQ(starts, letter(c));
        // The name begins with "a", so the character is tested as the second one. In "x[a" + c +
        // "]" the name starts at index 2 and is two units long, which is what substr(2, 2) takes
        // out.
        const std::u16string bracket = std::u16string(u"x[a") + c + u"]";
        const bool named = ParseReferenceText(bracket, false, segs) == 0 && segs.size() == 1 &&
                           segs[0].brackets.size() == 1 && segs[0].brackets[0].isName &&
                           segs[0].brackets[0].name == bracket.substr(2, 2);
        EXPECT_EQ(named, name_char(c));
        // The predicates are compared with the same lambdas as the parses above, so the parser and
        // the predicates can't drift apart unnoticed.
        EXPECT_EQ(RefIdStart(c), letter(c));
        EXPECT_EQ(RefIdChar(c), name_char(c) || c == u' ');
        EXPECT_EQ(RefBracketNameChar(c), name_char(c));
        starting += letter(c);
        continuing += name_char(c) || c == u' ';
        inBrackets += name_char(c);
    }
    // 53 is the 52 ASCII letters and "_"; 62 is the 64 codes from U+00C0 to U+00FF less the two
    // signs. The fixed totals also guard the lambdas, since a mistake shared by them and the code
    // would change the count.
    EXPECT_EQ(starting, 53 + 62);
    // Adds the ten digits and three more characters: U+00B7, ":" and the blank. Bracketed names,
    // counted next, have only two of those three.
    EXPECT_EQ(continuing, 53 + 62 + 10 + 3);
    EXPECT_EQ(inBrackets, 53 + 62 + 10 + 2);
    // Only U+0000 to U+00FF are in any class.
    for (char16_t c : {u'\u0100', u'\u2020', u'\uFFFF'})
        EXPECT_FALSE(RefIdStart(c) || RefIdChar(c) || RefBracketNameChar(c)) << static_cast<int>(c);
}

TEST(ReferenceSyntax, DereferencedValues) {
    // The table is stricter than the reference grammar: the empty text and "a.b.c" both parse as
    // references but are refused as dereferenced values, and so are brackets.
    const struct {
        const char16_t *value;
        const char *expected; // null: none
    } cases[] = {
        {u"OTHER", "OTHER"},       {u"PAGE2.DEEP", "PAGE2,DEEP"}, {u"a.b.c", nullptr},
        {u"a[1]", nullptr},        {u"a b", "a b"},               {u"", nullptr},
        {u"a.", nullptr},          {u"1", nullptr},               {u"*", "*"},
    };
    for (const auto &c : cases) {
        std::vector<std::u16string> ids;
        int32_t st = ParseDereferencedValue(c.value, ids);
        std::string got;
        // Joined with a comma, which no identifier in the table contains, so "a b" stays visibly
        // one identifier and "PAGE2,DEEP" two.
        for (size_t i = 0; i < ids.size(); ++i) got += (i ? "," : "") + a(ids[i]);
        if (c.expected) {
            EXPECT_EQ(st, 0) << a(c.value);
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_EQ(st, -1) << a(c.value);
            EXPECT_TRUE(ids.empty());
        }
    }
}

TEST(ReferenceSyntax, ComposedTextParsesBackToTheSameSegments) {
    for (const char16_t *text : {u"a.b.c", u"..[3][x]@y", u"value->value", u"my field.value[0]@custom:z",
                                 u"value->a->b", u"", u"value->", u"....@"}) {
        std::vector<ReferenceSegment> segs, again;
        // Stops the test on a failed parse, because composing from an empty segment list would
        // only give a second, misleading failure.
        ASSERT_EQ(ParseReferenceText(text, false, segs), 0) << a(text);
        std::u16string composed = ComposeReferenceText(segs);
        // The composed text must match the source unit for unit, so the listed texts are already
        // in the form the composer writes. One like "size[007]", whose number is read as 7, is not
        // among them.
        EXPECT_EQ(composed, text);
        ASSERT_EQ(ParseReferenceText(composed, false, again), 0);
        // Comparing through show() loses nothing here, as all the listed texts are ASCII.
        EXPECT_EQ(show(again), show(segs));
    }
}

// Validation: kind x text x level of the context (1 form .. 6 anything else) -> valid.
TEST(ReferenceSyntax, ValidationByKindAndContextLevel) {
    struct Case {
        uint32_t kind;
        const char16_t *text;
        // When set, one more identifier is appended after the parse and the check is told about
        // it. "G" gives the same levels with and without it, so the added identifier must not
        // count as a qualifying name, which would make it valid at level 1 like "PAGE1.G".
        bool code;
        const char *validAt; // one character per level 1..6: 'y' valid, '.' invalid
    };
    // For kRefOption each leading name left out needs a context one level deeper: three names are
    // valid from level 1, "NAME.value" from 2, "value" from 3 and the empty text from 4. Moving up
    // with "..[1]" needs level 5.
    const Case cases[] = {
        {kRefOption, u"global.global.version", false, "yyyyyy"},
        {kRefOption, u"NAME.value", false, ".yyyyy"},
        {kRefOption, u"value", false, "..yyyy"},
        {kRefOption, u"", false, "...yyy"},
        {kRefOption, u"prefs.a.b.c", false, "yyyyyy"},
        {kRefOption, u"a.b.c.d.e", false, "......"},
        {kRefOption, u"..[1]", false, "....yy"},
        {kRefOption, u"..", false, "......"},
        {kRefOption, u"value->value", false, "..yyyy"},
        {kRefOption, u"value->a->b", false, "..yyyy"},
        {kRefOption, u"value->", false, "......"},
        {kRefItem, u"NAME", false, ".yyyyy"},
        {kRefItem, u"PAGE1.NAME", false, "yyyyyy"},
        {kRefItem, u"", false, "..yyyy"},
        {kRefItem, u"a.b.c", false, "......"},
        {kRefItem, u"NAME[1]", false, "......"},
        {kRefItem, u"PTR.value->", false, ".yyyyy"},
        {kRefGroupSearch, u"G", false, ".yyyyy"},
        {kRefGroupSearch, u"PAGE1.G", false, "yyyyyy"},
        {kRefGroupSearch, u"G", true, ".yyyyy"},
        {kRefGroupSearch, u"", false, "......"},
        {kRefGroupSearch, u"a.b.c", false, "......"},
        {kRefItemTypeSearch, u"field", false, ".yyyyy"},
        {kRefItemTypeSearch, u"a.b", false, "......"},
        {kRefPage, u"PAGE1", false, "yyyyyy"},
        {kRefPage, u"", false, ".yyyyy"},
        {kRefPage, u"a.b", false, "......"},
        {kRefFormRooted, u"", false, "yyyyyy"},
        {kRefFormRooted, u"P.I.o[1]", false, "yyyyyy"},
        {kRefFormRooted, u"P.I[1]", false, "......"},
        {kRefFormRooted, u"P.I.o->x", false, "yyyyyy"},
        {kRefFormRooted, u"P.I.o->", false, "yyyyyy"},
        {kRefFormRooted, u"P.I->x", false, "......"},
        {kRefElement, u"..[0]", false, "....yy"},
        {kRefElement, u"", false, "....yy"},
        {kRefElement, u"value[2]", false, "..yyyy"},
        {0x80000, u"value", false, "......"},
    };
    for (const Case &c : cases) {
        std::vector<ReferenceSegment> segs;
        // Every text in the table has to parse, including those valid at no level, such as "..". A
        // refusal in this test therefore comes from the rule and not from the grammar.
        ASSERT_EQ(ParseReferenceText(c.text, c.kind == kRefGroupSearch, segs), 0) << a(c.text);
        if (c.code) segs.back().ids.push_back(u"radio");
        std::string got;
        for (uint32_t level = 1; level <= 6; ++level) {
            // Cleared for each level because the check can write to it, as the calls after this
            // loop show.
            uint32_t flags = 0;
            // Any status but 0 becomes ".", so the table doesn't tell one kind of refusal from
            // another.
            got += CheckReferenceRule(c.kind, flags, c.code, level, segs) == 0 ? 'y' : '.';
        }
        EXPECT_EQ(got, c.validAt) << a(c.text) << " kind " << std::hex << c.kind;
    }
    // The searches turn on the page start by themselves above item level.
    std::vector<ReferenceSegment> segs;
    ASSERT_EQ(ParseReferenceText(u"PAGE1.G", true, segs), 0);
    uint32_t flags = 0;
    EXPECT_EQ(CheckReferenceRule(kRefGroupSearch, flags, false, 1, segs), 0);
    EXPECT_EQ(flags & kRefFlagCreate, kRefFlagCreate);
    // Without this reset the bit set by the level 1 call would still be there, and the next check
    // could not show that level 3 leaves the flags alone.
    flags = 0;
    EXPECT_EQ(CheckReferenceRule(kRefGroupSearch, flags, false, 3, segs), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(CheckReferenceRule(0x90000, flags, false, 3, segs), 2);
}

TEST(ReferenceSyntax, PreferenceNamesOutsideTheMapReadNoKey) {
    // Starts out non-null, so the check for null after the "LOCALE" lookup proves that the call
    // writes the pointer itself when a name has no radio text.
    const char16_t *radio = u"x";
    EXPECT_EQ(std::u16string(PreferenceKeyOf(u"LOCALE", &radio)), u"locale");
    EXPECT_EQ(radio, nullptr);
    EXPECT_EQ(std::u16string(PreferenceKeyOf(u"DDMMYY_RADIO", &radio)), u"defaultDateFormat");
    // A radio name yields two results: the key that is read and the value belonging to this one
    // choice.
    EXPECT_EQ(std::u16string(radio), u"DayMonthYear");
    EXPECT_EQ(PreferenceKeyOf(u"anyConfigurationKey", &radio), nullptr);
    // Lookup goes by the name, with case respected: "LOCALE" is found, while its own key "locale"
    // is not a name in the map.
    EXPECT_EQ(PreferenceKeyOf(u"locale", &radio), nullptr);
}

} // namespace
