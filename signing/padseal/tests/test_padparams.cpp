// The signing parameters of the pad engine: keys, answer lists, colours, defaults and the
// validation of a filled record.
#include <gtest/gtest.h>

#include "tablet/params.h"

using namespace tb::padseal;

namespace {

ColourLookup names() {
    return [](const std::u16string &name) -> std::optional<uint32_t> {
        if (name == u"red") return 0x0000FFu;
        return std::nullopt;
    };
}

std::optional<Failure> apply(TabletInfo &info, std::u16string key, std::u16string value) {
    return parse_parameters({{std::move(key), std::move(value)}}, info, names());
}

} // namespace

TEST(PadParameters, NumberedKeys) {
    struct Case {
        std::u16string key;
        int32_t questions; // the question count afterwards
    } cases[] = {
        {u"question07Text", 7}, {u"question1Text", 1}, {u"question32Text", 32}, {u"question0Text", 0},
        {u"question33Text", 0}, {u"Question1Text", 0}, {u"question1text", 0},   {u"questionText", 0},
        {u"question1Textx", 0}, {u"question99999999999999Text", 0},
    };
    for (const Case &c : cases) {
        TabletInfo info;
        EXPECT_FALSE(apply(info, c.key, u"Q"));
        EXPECT_EQ(info.questionCount(), c.questions) << std::string(c.key.begin(), c.key.end());
        if (c.questions) {
            EXPECT_EQ(info.questions[static_cast<size_t>(c.questions - 1)], u"Q");
        }
    }
}

TEST(PadParameters, AnswersGrowToTheQuestionCount) {
    TabletInfo info;
    ASSERT_FALSE(parse_parameters({{u"question5Text", u"Q5"}, {u"answer1Text", u"A1"}}, info, names()));
    EXPECT_EQ(info.questionCount(), 5);
    ASSERT_EQ(info.answers.size(), 5u);
    EXPECT_EQ(info.answers[0], u"A1");
    EXPECT_FALSE(info.answers[4]);
    EXPECT_FALSE(info.questions[0]);
}

TEST(PadParameters, AnswerLists) {
    struct Case {
        std::u16string value;
        uint32_t mask;     // when it parses
        int32_t message;   // 0 when it parses
        std::u16string extra;
    } cases[] = {
        {u"answer1, answer3", 5, 0, u""},
        {u"answer1,", 1, 0, u""},
        {u" answer2 ,\tanswer32 ", 0x80000002u, 0, u""},
        {u"answer01", 1, 0, u""},
        {u"answer1,,answer2", 0, kMsgBadAnswer, u",answer2"},
        {u"Answer1", 0, kMsgBadAnswer, u"Answer1"},
        {u"answer33", 0, kMsgBadAnswer, u"answer33"},
        {u"answer0", 0, kMsgBadAnswer, u"answer0"},
        {u"answer", 0, kMsgBadAnswer, u"answer"},
        {u"answer1x, answer2", 0, kMsgBadAnswer, u"answer1x, answer2"},
        {u",answer1", 0, kMsgBadAnswer, u",answer1"},
    };
    for (const Case &c : cases) {
        TabletInfo info;
        auto f = apply(info, u"HMACSigner", c.value);
        const std::string label(c.value.begin(), c.value.end());
        if (c.message == 0) {
            EXPECT_FALSE(f) << label;
            EXPECT_EQ(info.hmacSigner, c.mask) << label;
        } else {
            ASSERT_TRUE(f) << label;
            EXPECT_EQ(f->message, c.message) << label;
            EXPECT_EQ(f->location, kLocParseAnswer) << label;
            EXPECT_EQ(f->extra, c.extra) << label;
        }
    }
}

TEST(PadParameters, Colours) {
    struct Case {
        std::u16string value;
        uint32_t colour;
        int32_t message;
        int32_t location;
    } cases[] = {
        {u"#ff0000", 0x0000FFu, 0, 0},
        {u"#00FF00", 0x00FF00u, 0, 0},
        {u"  #0000ffzz", 0xFF0000u, 0, 0},
        {u"255,0,0", 0x0000FFu, 0, 0},
        {u"1, 2, 3", 0x030201u, 0, 0},
        {u"red", 0x0000FFu, 0, 0},
        {u"#ff00", 0, kMsgBadColor, kLocParseColor},
        {u"#ff00g0", 0, kMsgBadColor, kLocParseColor},
        {u"255,0", 0, kMsgBadColor, kLocParseColor},
        {u"255,0,0,0", 0, kMsgBadColor, kLocParseColor},
        {u"255,x,0", 0, kMsgBadColorEntry, kLocParseColorEntry},
        {u"255,0,256", 0, kMsgBadColorEntry, kLocParseColorEntry},
        {u"mauvish", 0, kMsgBadColor, kLocParseColor},
    };
    for (const Case &c : cases) {
        TabletInfo info;
        auto f = apply(info, u"penColor", c.value);
        const std::string label(c.value.begin(), c.value.end());
        if (c.message == 0) {
            EXPECT_FALSE(f) << label;
            EXPECT_EQ(info.penColor, c.colour) << label;
        } else {
            ASSERT_TRUE(f) << label;
            EXPECT_EQ(f->message, c.message) << label;
            EXPECT_EQ(f->location, c.location) << label;
        }
    }
    TabletInfo info;
    auto f = apply(info, u"backgroundColor", u"255,x,0");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->extra, u"x,0");
}

TEST(PadParameters, DefaultsAndEmptyValues) {
    TabletInfo info;
    ASSERT_FALSE(parse_parameters({{u"titleText", u""}, {u"acceptText", u"Yes"}, {u"tsp", u"pad"}}, info, names()));
    EXPECT_EQ(info.penColor, 0u);
    EXPECT_EQ(info.backgroundColor, 0xC0C0C0u);
    ASSERT_TRUE(apply_defaults(info, [](int32_t m) { return std::u16string(u"m") + char16_t(u'0' + m % 10); }));
    EXPECT_EQ(info.titleText, u"m1");  // 11711
    EXPECT_EQ(info.acceptText, u"Yes");
    EXPECT_EQ(info.rejectText, u"m8"); // 398
    EXPECT_EQ(info.hashAlg, u"m4");    // 11714
    EXPECT_FALSE(info.mainPrompt);
    EXPECT_FALSE(info.echoText);
    TabletInfo other;
    EXPECT_FALSE(apply_defaults(other, [](int32_t) { return std::optional<std::u16string>(); }));
}

TEST(PadParameters, Validation) {
    struct Case {
        std::vector<std::pair<std::u16string, std::u16string>> params;
        int32_t message;
    } cases[] = {
        {{{u"question1Text", u"Q1"}, {u"question2Text", u"Q2"}, {u"HMACSigner", u"answer1"}, {u"HMACSecret", u"answer2"}}, 0},
        {{{u"question1Text", u"Q1"}, {u"HMACSecret", u"answer1"}}, kMsgSignerNeeded},
        {{{u"question1Text", u"Q1"}, {u"HMACSigner", u"answer1"}, {u"HMACSecret", u"answer1"}}, kMsgSignerSecretOverlap},
        {{{u"question1Text", u"Q1"}, {u"HMACSigner", u"answer2"}}, kMsgBadSignerAnswer},
        {{{u"question2Text", u"Q2"}, {u"HMACSigner", u"answer1"}}, kMsgBadSignerAnswer},
        {{{u"question1Text", u"Q1"}, {u"question2Text", u"Q2"}, {u"HMACSigner", u"answer1"}, {u"HMACSecret", u"answer3"}},
         kMsgBadSecretAnswer},
        {{{u"question1Text", u"Q1"}, {u"question2Text", u"Q2"}, {u"HMACSigner", u"answer1"}, {u"HMACSecret", u"answer2"},
          {u"readonly", u"answer2"}},
         kMsgBadReadonlyAnswer},
        {{{u"readonly", u"answer5"}}, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        TabletInfo info;
        ASSERT_FALSE(parse_parameters(c.params, info, names()));
        EXPECT_EQ(validate(info), c.message) << "case " << n;
        ++n;
    }
}
