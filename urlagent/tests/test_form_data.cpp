// The form-data translator: its registration, the form it builds, single pairs decoded
// onto the form, and the pairs of bodies compared with Python's urllib.parse.parse_qsl
// (keep_blank_values=True), an independent reader of HTML form data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.h"
#include "XFDL.h"
#include "cgi/cgi_module.h"
#include "cgi/form_data.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "DataPool.h"
#include "DataPoolManager.h"

namespace tb::urlagent {
namespace {

constexpr uint32_t kFindItem = 0x20000;
constexpr uint32_t kFindOption = 0x10000;

std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

std::string unhex(const std::string &h) {
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}

int32_t last_message() {
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = -1;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    cp_freeA(text);
    return message;
}

// What the translator's form holds: per plain name its values in order, and the map's
// pairs in order.
struct Pairs {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::pair<std::string, std::string>> map;
    bool operator==(const Pairs &o) const { return options == o.options && map == o.map; }
};

std::ostream &operator<<(std::ostream &os, const Pairs &p) {
    for (const auto &[n, vs] : p.options) {
        os << "[" << n << "]";
        for (const std::string &v : vs) os << " '" << v << "'";
        os << "\n";
    }
    for (const auto &[n, v] : p.map) os << "map '" << n << "' = '" << v << "'\n";
    return os;
}

std::string node_literal(VQSObject node) {
    char *lit = nullptr; // kept by the node
    if (ZFLGetLiteral(node, &lit) != 0) return "(failed)";
    return lit ? lit : "";
}

std::string node_name(VQSObject node) {
    char *type = nullptr, *lit = nullptr, *comp = nullptr, *id = nullptr;
    ZFLGetInfo(node, &type, &lit, &comp, &id);
    return id ? id : "";
}

Pairs read_form(VQSObject form) {
    Pairs p;
    VQSObject item = ZFLDereference(form, "page1.html_form", 0, kFindItem);
    if (!item) return p;
    for (VQSObject opt = ZFLGetChildren(item); opt; opt = ZFLGetNext(opt)) {
        const std::string name = node_name(opt);
        // The item ring the form model keeps on its items is no form data.
        if (name == "itemnext" || name == "itemprevious") continue;
        if (name == "html_data_map") {
            for (VQSObject pair = ZFLGetChildren(opt); pair; pair = ZFLGetNext(pair)) {
                VQSObject n = ZFLGetChildren(pair);
                VQSObject v = n ? ZFLGetNext(n) : nullptr;
                p.map.emplace_back(n ? node_literal(n) : "(none)", v ? node_literal(v) : "(none)");
            }
            continue;
        }
        std::vector<std::string> &values = p.options[name];
        if (ZFLCountChildren(opt) == 0) values.push_back(node_literal(opt));
        else
            for (VQSObject c = ZFLGetChildren(opt); c; c = ZFLGetNext(c)) values.push_back(node_literal(c));
    }
    return p;
}

VQSObject memory_pool(const std::string &bytes, const std::string &path) {
    std::ofstream(path, std::ios::binary) << bytes;
    return DPOpenFile(path.c_str(), "rb");
}

class FormData : public ::testing::Test {
  protected:
    void SetUp() override {
        env = ZMCreateInitRecord(0, nullptr);
        ASSERT_NE(env, nullptr);
        bodyPath = testing::test_home() + "/tmp/formdata-" + std::to_string(::getpid());
    }
    void TearDown() override {
        ZMFreeInitRecord(&env);
        ::unlink(bodyPath.c_str());
        ZEClearError(0);
    }
    // The translation of the body: 0 and the form, or the failure status.
    int16_t translate(const std::string &body, VQSObject *form) {
        VQSObject pool = memory_pool(body, bodyPath);
        EXPECT_NE(pool, nullptr);
        const int16_t r = ZMCGITranslateHTMLEncodedToForm(env, pool, "application/x-www-form-urlencoded", form);
        DPClose(&pool);
        return r;
    }
    Pairs pairs_of(const std::string &body) {
        VQSObject form = nullptr;
        EXPECT_EQ(translate(body, &form), 0) << body << ZEGetErrorStack(0);
        Pairs p = form ? read_form(form) : Pairs{};
        if (form) ZFLDestroy(form);
        return p;
    }
    SarvekEnvironment *env = nullptr;
    std::string bodyPath;
};

TEST_F(FormData, InitRegistersTheFourTypesAndNothingLooksThemUp) {
    ASSERT_EQ(ZMCGIModuleInit(env, 0), 0);
    ASSERT_EQ(env->translators.size(), 4u);
    for (const char *t : {"x-www-form-urlencoded", "x-www-form-encoded", "application/x-www-form-urlencoded",
                          "application/x-www-form-encoded"})
        EXPECT_EQ(env->translators.at(t), &ZMCGITranslateHTMLEncodedToForm) << t;
    EXPECT_NE(ZMCGIModuleInit(nullptr, 0), 0);
}

TEST_F(FormData, FormShape) {
    VQSObject form = nullptr;
    ASSERT_EQ(translate("", &form), 0) << ZEGetErrorStack(0);
    ASSERT_NE(form, nullptr);
    char *version = nullptr;
    ASSERT_EQ(ZFLGetLiteralByRef(form, "global.global.version", 0, &version), 0);
    EXPECT_EQ(std::string(version ? version : ""), "3.0.0");
    VQSObject page = ZFLDereference(form, "page1", 0, 0x60000);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(ZFLCountChildren(page), 1);
    VQSObject item = ZFLGetChildren(page);
    char *type = nullptr, *lit = nullptr, *comp = nullptr, *id = nullptr;
    ASSERT_EQ(ZFLGetInfo(item, &type, &lit, &comp, &id), 0);
    EXPECT_EQ(std::string(type ? type : ""), "html_data");
    EXPECT_EQ(std::string(id ? id : ""), "html_form");
    EXPECT_TRUE(read_form(form) == Pairs{}) << read_form(form);
    ZFLDestroy(form);
}

TEST_F(FormData, EdgeCases) {
    Pairs p = pairs_of("name=Ann+Lee&age=30");
    EXPECT_EQ(p.options["name"], std::vector<std::string>{"Ann Lee"});
    EXPECT_EQ(p.options["age"], std::vector<std::string>{"30"});

    // A repeated name becomes a list with no literal of its own.
    VQSObject form = nullptr;
    ASSERT_EQ(translate("c=1&c=2&c=3", &form), 0);
    VQSObject c = ZFLDereference(form, "page1.html_form.c", 0, kFindOption);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ZFLCountChildren(c), 3);
    EXPECT_EQ(node_literal(c), "");
    ZFLDestroy(form);

    p = pairs_of("first.name=x&a-b=y&html_data_map=z");
    EXPECT_TRUE(p.options.empty()) << p;
    ASSERT_EQ(p.map.size(), 3u) << p;
    EXPECT_EQ(p.map[0], std::make_pair(std::string("first.name"), std::string("x")));
    EXPECT_EQ(p.map[1], std::make_pair(std::string("a-b"), std::string("y")));
    EXPECT_EQ(p.map[2], std::make_pair(std::string("html_data_map"), std::string("z")));

    p = pairs_of("a=%41%4a&b");
    EXPECT_EQ(p.options["a"], std::vector<std::string>{"AJ"});
    EXPECT_EQ(p.options["b"], std::vector<std::string>{""});

    // Names the form cannot hold as options (names of its version begin with a letter) go
    // to the map; the form is written and read back.
    VQSObject made = nullptr;
    ASSERT_EQ(translate("9=1&$x=2&_a$=3&_b9=4&b_9=5", &made), 0) << ZEGetErrorStack(0);
    p = read_form(made);
    EXPECT_EQ(p.options["b_9"], std::vector<std::string>{"5"});
    EXPECT_EQ(p.options.count("_b9"), 0u) << p;
    ASSERT_EQ(p.map.size(), 4u) << p;
    EXPECT_EQ(p.map[0].first, "9");
    EXPECT_EQ(p.map[2].first, "_a$");
    EXPECT_EQ(p.map[3].first, "_b9");
    const std::string saved = bodyPath + ".xfdl";
    ASSERT_EQ(ZFLWriteForm(made, saved.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
    ZFLDestroy(made);
    VQSObject again = ZFLReadForm(saved.c_str(), 0);
    EXPECT_NE(again, nullptr) << "the written form reads: " << ZEGetErrorStack(0);
    if (again) ZFLDestroy(again);
    ::unlink(saved.c_str());

    p = pairs_of("a=1&"); // a last empty pair is no pair
    EXPECT_EQ(p.options["a"], std::vector<std::string>{"1"});
}

TEST_F(FormData, RefusedBodies) {
    for (const char *body : {"a=%4", "a=1&b=%", "&a=1", "a=1&&b=2", "%4=1"}) {
        VQSObject form = reinterpret_cast<VQSObject>(1);
        EXPECT_NE(translate(body, &form), 0) << body;
        EXPECT_EQ(form, nullptr) << body;
        ZEClearError(0);
    }
    VQSObject form = nullptr;
    EXPECT_NE(ZMCGITranslateHTMLEncodedToForm(env, nullptr, "x", &form), 0);
    EXPECT_EQ(last_message(), 107);
    ZEClearError(0);
}

// A body of more pairs than the bound is refused before any pair is built, with a text
// that names the bound; the count is of pairs, not of "&" (a last "&" ends no pair).
TEST_F(FormData, TooManyPairsAreRefused) {
    std::string body;
    for (uint32_t i = 0; i <= cgi::kMaxFormDataPairs; ++i) body += "k=v&";
    VQSObject form = reinterpret_cast<VQSObject>(1);
    EXPECT_NE(translate(body, &form), 0);
    EXPECT_EQ(form, nullptr);
    const char *stack = ZEGetErrorStack(0);
    EXPECT_NE(std::string(stack ? stack : "").find("more than " + std::to_string(cgi::kMaxFormDataPairs) + " pairs"),
              std::string::npos)
        << (stack ? stack : "");
    ZEClearError(0);
    // Bodies of exactly the bound's pairs pass the count (they fail on their empty pairs,
    // which is cheaper to show than building the pairs).
    for (const std::string &atBound : {std::string(cgi::kMaxFormDataPairs, '&'),
                                       std::string(cgi::kMaxFormDataPairs - 1, '&') + "x"}) {
        EXPECT_NE(translate(atBound, &form), 0);
        stack = ZEGetErrorStack(0);
        const std::string text = stack ? stack : "";
        EXPECT_NE(text.find("an empty pair"), std::string::npos) << text;
        EXPECT_EQ(text.find("pairs"), std::string::npos) << text;
        ZEClearError(0);
    }
}

// The translator appends each pair where it goes; the form is byte for byte the one that
// decoding the pairs one by one through their references makes.
TEST_F(FormData, SameFormAsPairByPair) {
    const std::vector<std::string> bodies = {
        "name=Ann+Lee&age=30&first.name=x&c=1&a-b=y&c=2&html_data_map=z&c=3&plain&9=n&_b9=4&x.y=",
        "c=1&c=2&c=3",
        "m.1=a&m.2=b&m.3=c",
        // Map entries with an empty name or value (an entry without its text) and text
        // beyond ASCII, among plain names.
        "%C3%A9.x=%E2%82%AC&p=1&.=&k.=v&=w&q.r=&p=2&s.t=%C3%BC",
        "",
    };
    auto written = [&](VQSObject form) {
        const std::string path = bodyPath + ".xfdl";
        EXPECT_EQ(ZFLWriteForm(form, path.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        std::ifstream f(path, std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        ::unlink(path.c_str());
        return text.str();
    };
    for (const std::string &body : bodies) {
        VQSObject fast = nullptr, slow = nullptr;
        ASSERT_EQ(translate(body, &fast), 0) << body;
        ASSERT_EQ(translate("", &slow), 0);
        VQSObject item = ZFLDereference(slow, "page1.html_form", 0, kFindItem);
        ASSERT_NE(item, nullptr);
        uint32_t counter = 0;
        for (size_t start = 0; start < body.size();) {
            size_t amp = body.find('&', start);
            if (amp == std::string::npos) amp = body.size();
            ASSERT_EQ(ZMCGIDecodeLineToForm(body.substr(start, amp - start).c_str(), item, &counter), 0) << body;
            start = amp + 1;
        }
        EXPECT_EQ(written(fast), written(slow)) << body;
        ZFLDestroy(fast);
        ZFLDestroy(slow);
    }
}

TEST_F(FormData, DecodeLineDirectly) {
    VQSObject form = nullptr;
    ASSERT_EQ(translate("", &form), 0);
    VQSObject item = ZFLDereference(form, "page1.html_form", 0, kFindItem);
    ASSERT_NE(item, nullptr);
    uint32_t counter = 5;
    EXPECT_EQ(ZMCGIDecodeLineToForm("x.y=1", item, &counter), 0);
    EXPECT_EQ(counter, 6u);
    char *lit = nullptr;
    ASSERT_EQ(ZFLGetLiteralByRef(item, "html_data_map[5][0]", 0, &lit), 0);
    EXPECT_EQ(std::string(lit ? lit : ""), "x.y");
    EXPECT_EQ(ZMCGIDecodeLineToForm("k=v", item, &counter), 0);
    EXPECT_EQ(counter, 6u);
    EXPECT_NE(ZMCGIDecodeLineToForm("", item, &counter), 0);
    EXPECT_EQ(last_message(), 107);
    ZEClearError(0);
    EXPECT_NE(ZMCGIDecodeLineToForm("a=%4", item, &counter), 0);
    EXPECT_EQ(last_message(), 107);
    ZEClearError(0);
    EXPECT_NE(ZMCGIDecodeLineToForm("a=1", nullptr, &counter), 0);
    ZEClearError(0);
    ZFLDestroy(form);
}

// The pairs of each body as parse_qsl reads them, grouped as the translator's form holds
// them: each name and value as UTF-8 text where its bytes are UTF-8, else as ISO-8859-1
// text (the bytes the product's own URL-encoded submission writes, one per character).
std::vector<Pairs> python_pairs(const std::vector<std::string> &bodies) {
    std::vector<std::string> argv = {
        "python3", "-c",
        "import sys, urllib.parse\n"
        "def text(s):\n"
        "    b = s.encode('latin-1')\n"
        "    try:\n"
        "        return b.decode('utf-8')\n"
        "    except UnicodeDecodeError:\n"
        "        return b.decode('latin-1')\n"
        "for h in sys.argv[1:]:\n"
        "    body = bytes.fromhex(h).decode('latin-1')\n"
        "    pairs = urllib.parse.parse_qsl(body, keep_blank_values=True, encoding='latin-1')\n"
        "    print(' '.join(text(n).encode('utf-8').hex() + ':' + text(v).encode('utf-8').hex() for n, v in pairs))\n"};
    for (const std::string &b : bodies) argv.push_back(hex(b));
    int status = -1;
    const std::string out = testing::run_capture(argv, &status);
    EXPECT_EQ(status, 0) << "python3 must run for this test";
    std::vector<Pairs> all;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Pairs p;
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            const size_t colon = w.find(':');
            const std::string n = unhex(w.substr(0, colon)), v = unhex(w.substr(colon + 1));
            if (cgi::is_plain_form_name(n)) p.options[n].push_back(v);
            else p.map.emplace_back(n, v);
        }
        all.push_back(p);
    }
    return all;
}

TEST_F(FormData, PairsAgreeWithPythonParseQsl) {
    // Every ASCII character a form can hold (the controls but tab, line feed and carriage
    // return are refused below).
    std::string high;
    for (int i = 1; i < 128; ++i)
        if (i != '&' && i != '%' && i != '+' && i != '=' && i != ';' && (i >= 0x20 || i == 9 || i == 10 || i == 13))
            high += static_cast<char>(i);
    high += "\xc3\xa9\xe2\x82\xac"; // UTF-8 text as it stands
    const std::vector<std::string> bodies = {
        "name=Ann+Lee&age=30",
        "c=1&c=2&c=3",
        "first.name=x&first.name=y&a%5Bb%5D=1",
        "a=%41%4a%4A%7e%2B%26%3D",
        "plain",
        "a=&=b&c==d",
        "%7A=%C3%A9t%C3%A9&z=%zz%4g",
        "a=b=c&d=%%41",
        "html_data_map=1&html_data_map=2",
        "sp+ace=a+b+%2B&tab=%09&nl=%0D%0A",
        "k=" + high,
        "x$_9=1&_=2&$=3&9=4&A-Z=5",
        "a=1&",
        // Bytes that are no UTF-8, escaped or raw, as the product's own submission and
        // pages of a single-byte encoding post them, beside UTF-8.
        "latin=%E9t%E9&utf=%C3%A9t%C3%A9&mixed=%E9%C3%A9&raw=\xe9t\xe9&cut=%C3&high=%FF%FE%A0",
        "%E9l%E8ve.nom=%C9mile&%C3%A9.x=%E9",
    };
    const std::vector<Pairs> expected = python_pairs(bodies);
    ASSERT_EQ(expected.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(pairs_of(bodies[i]), expected[i]) << bodies[i];
}

// A value holding a character no form can hold (a control character, U+FFFE, U+FFFF),
// raw or escaped, fails the translation with the DOM's refusal naming the character: the
// form would be one that is never written.
TEST_F(FormData, AValueXmlCannotCarryIsRefused) {
    const struct {
        std::string body;
        const char *shown;
    } cases[] = {
        {"k=a%01b", "U+0001"},
        {std::string("k=a\x02" "b"), "U+0002"},
        {"k=x%EF%BF%BEy", "U+FFFE"},
        {"k=x%EF%BF%BFy", "U+FFFF"},
        // A NUL is refused as every other control is, never taken for the end of the text.
        {"a=abc%00def", "U+0000"},
        {"a%00b=1", "U+0000"},
        {"first.name=x%00", "U+0000"},
        {"x.y%00z=1", "U+0000"},
        {"ok=1&latin=%E9%00", "U+0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        VQSObject form = nullptr;
        ZEClearError(0);
        EXPECT_NE(translate(c.body, &form), 0);
        if (form) ZFLDestroy(form);
        const char *stack = ZEGetErrorStack(0);
        const std::string said = stack ? stack : "";
        EXPECT_NE(said.find(std::string("the text holds ") + c.shown + ", which XML cannot carry"), std::string::npos)
            << said;
    }
}

// Every refusal of what was posted is the caller's argument refused: 107 as the newest record,
// whose text names the function called, the argument, the pair and why, for the translator
// and for a pair decoded directly; nothing is made.
TEST_F(FormData, EveryRefusalOfTheFormDataNamesTheFunctionTheArgumentAndWhy) {
    const std::string translator = "ZMCGITranslateHTMLEncodedToForm: the form data (its second argument) ";
    const std::string line = "ZMCGIDecodeLineToForm: the pair (its first argument) ";
    const std::string xml = ", which XML cannot carry";
    const struct {
        std::string posted;
        bool direct; // decoded by ZMCGIDecodeLineToForm
        std::string said;
    } cases[] = {
        {"k=a%01b", false, translator + "is refused: the value of its pair 1: the text holds U+0001" + xml},
        {std::string("k=a\x02" "b"), false, translator + "is refused: the value of its pair 1: the text holds U+0002" + xml},
        {"k=x%EF%BF%BEy", false, translator + "is refused: the value of its pair 1: the text holds U+FFFE" + xml},
        {"k=x%EF%BF%BFy", false, translator + "is refused: the value of its pair 1: the text holds U+FFFF" + xml},
        {"a=abc%00def", false, translator + "is refused: the value of its pair 1: the text holds U+0000" + xml},
        {"a%00b=1", false, translator + "is refused: the name of its pair 1: the text holds U+0000" + xml},
        {"ok=1&latin=%E9%00", false, translator + "is refused: the value of its pair 2: the text holds U+0000" + xml},
        {"ok=1&x.y%EF%BF%BF=1", false, translator + "is refused: the name of its pair 2: the text holds U+FFFF" + xml},
        {"ok=1&x.y=%1F", false, translator + "is refused: the value of its pair 2: the text holds U+001F" + xml},
        {"a=%4", false, translator + "holds a \"%\" escape cut short"},
        {"a=1&b=%", false, translator + "holds a \"%\" escape cut short"},
        {"&a=1", false, translator + "holds an empty pair (pair 1)"},
        {"a=1&&b=2", false, translator + "holds an empty pair (pair 2)"},
        {"a=%01", true, line + "is refused: the value of the pair: the text holds U+0001" + xml},
        {"x%EF%BF%BE.y=1", true, line + "is refused: the name of the pair: the text holds U+FFFE" + xml},
        {"x.y=%00", true, line + "is refused: the value of the pair: the text holds U+0000" + xml},
        {"a=%4", true, line + "holds a \"%\" escape cut short"},
    };
    VQSObject target = nullptr;
    ASSERT_EQ(translate("", &target), 0);
    VQSObject item = ZFLDereference(target, "page1.html_form", 0, kFindItem);
    ASSERT_NE(item, nullptr);
    const Pairs before = read_form(target);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.posted);
        ZEClearError(0);
        if (c.direct) {
            uint32_t counter = 0;
            EXPECT_NE(ZMCGIDecodeLineToForm(c.posted.c_str(), item, &counter), 0);
            EXPECT_EQ(counter, 0u);
            EXPECT_EQ(read_form(target), before);
        } else {
            VQSObject form = reinterpret_cast<VQSObject>(1);
            EXPECT_NE(translate(c.posted, &form), 0);
            EXPECT_EQ(form, nullptr);
        }
        int32_t at = 0, kind = 0, cause = 0, location = 0, message = -1;
        char *text = nullptr;
        ZERetrieveError(0, &at, &kind, &cause, &location, &message, &text);
        const std::string said = text ? text : "";
        cp_freeA(text);
        EXPECT_EQ(message, 107) << said;
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    }
    ZEClearError(0);
    ZFLDestroy(target);
}

// A pair decoded directly onto the item: a NUL is refused and the item keeps what it held.
TEST_F(FormData, DecodeLineRefusesANulAndChangesNothing) {
    VQSObject form = nullptr;
    ASSERT_EQ(translate("", &form), 0);
    VQSObject item = ZFLDereference(form, "page1.html_form", 0, kFindItem);
    ASSERT_NE(item, nullptr);
    const Pairs before = read_form(form);
    for (const char *pair : {"a=abc%00def", "a%00b=1", "x.y=%00", "x%00.y=1"}) {
        SCOPED_TRACE(pair);
        uint32_t counter = 0;
        ZEClearError(0);
        EXPECT_NE(ZMCGIDecodeLineToForm(pair, item, &counter), 0);
        const char *stack = ZEGetErrorStack(0);
        EXPECT_NE(std::string(stack ? stack : "").find("U+0000, which XML cannot carry"), std::string::npos)
            << (stack ? stack : "");
        EXPECT_EQ(counter, 0u);
        EXPECT_EQ(read_form(form), before);
        EXPECT_EQ(ZFLDereference(item, "a", 0, kFindOption), nullptr);
    }
    ZEClearError(0);
    ZFLDestroy(form);
}

// Text the product's own URL-encoded submission writes (one byte per character up to
// U+00FF, as Python's quote with encoding latin-1 writes it) reads back as that text.
TEST_F(FormData, TheProductsOwnLatin1EncodingReadsBackAsItsText) {
    int status = -1;
    const std::string quoted = testing::run_capture(
        {"python3", "-c",
         "import urllib.parse\n"
         "print(urllib.parse.quote('\\u00e9t\\u00e9 \\u00fc\\u00ff', encoding='latin-1'), end='')\n"},
        &status);
    ASSERT_EQ(status, 0) << "python3 must run for this test";
    ASSERT_EQ(quoted, "%E9t%E9%20%FC%FF");
    const Pairs p = pairs_of("latin=" + quoted + "&name.x=" + quoted);
    EXPECT_EQ(p.options.at("latin"), std::vector<std::string>{"\xc3\xa9t\xc3\xa9 \xc3\xbc\xc3\xbf"});
    ASSERT_EQ(p.map.size(), 1u);
    EXPECT_EQ(p.map[0].second, "\xc3\xa9t\xc3\xa9 \xc3\xbc\xc3\xbf");
}

// A field named as an option the translator's own item holds already (the item ring the
// form model keeps, read from the item the translator makes), or as another option whose
// value the system sets, keeps every value that was posted, in the map; the item's own
// option keeps its value; the form is written and reads back with the values.
TEST_F(FormData, FieldsNamedAsTheItemsOwnOptionsKeepThePostedValues) {
    VQSObject empty = nullptr;
    ASSERT_EQ(translate("", &empty), 0);
    VQSObject emptyItem = ZFLDereference(empty, "page1.html_form", 0, kFindItem);
    ASSERT_NE(emptyItem, nullptr);
    std::map<std::string, std::string> own;
    for (VQSObject o = ZFLGetChildren(emptyItem); o; o = ZFLGetNext(o)) own[node_name(o)] = node_literal(o);
    ZFLDestroy(empty);
    ASSERT_TRUE(own.count("itemnext") && own.count("itemprevious")) << "the item holds its ring";
    std::vector<std::string> names;
    for (const auto &[n, v] : own) names.push_back(n);
    for (const char *n : {"version", "focused", "dirtyflag"}) names.push_back(n);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        VQSObject form = nullptr;
        ASSERT_EQ(translate(name + "=x&" + name + "=y&plain=1", &form), 0) << ZEGetErrorStack(0);
        const Pairs p = read_form(form);
        EXPECT_EQ(p.map, (std::vector<std::pair<std::string, std::string>>{{name, "x"}, {name, "y"}})) << p;
        EXPECT_EQ(p.options.count(name), 0u) << p;
        VQSObject item = ZFLDereference(form, "page1.html_form", 0, kFindItem);
        for (const auto &[n, v] : own) {
            VQSObject o = ZFLDereference(item, n.c_str(), 0, kFindOption);
            ASSERT_NE(o, nullptr) << n;
            EXPECT_EQ(ZFLCountChildren(o), 0) << n;
            EXPECT_EQ(node_literal(o), v) << n;
        }
        const std::string saved = bodyPath + ".xfdl";
        ASSERT_EQ(ZFLWriteForm(form, saved.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        ZFLDestroy(form);
        VQSObject again = ZFLReadForm(saved.c_str(), 0);
        ASSERT_NE(again, nullptr) << ZEGetErrorStack(0);
        EXPECT_EQ(read_form(again), p);
        ZFLDestroy(again);
        ::unlink(saved.c_str());
    }
}

} // namespace
} // namespace tb::urlagent
