// The manager's tests with the system started: a test form parser and a test stream
// translator that vote and work as the test says, a listener that records the read
// events on a parser, forms built for the tests, and the manager's singleton.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "DOMBuilder.h"
#include "DataPool.h"
#include "DataPoolFilter.h"
#include "Document.h"
#include "Element.h"
#include "GenericInterface.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "VotingMember.h"
#include "module/model.h"
#include "support/classes.h"
#include "system_dom.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

extern "C" TB_API VQSObject VQSGetGlobalVQXW(void);

namespace spinetest {

using namespace xdomtest;

// Registers a test class on `base` whose own table, of `slots`, sits at `level` (levels
// 0..level). The object system's status.
template <int32_t N>
int32_t register_own_table(const char16_t *name, const char16_t *base, uint32_t baseVersion, int32_t level,
                           const VQSProc (&slots)[N]) {
    tb::formmodel::Table<N> table;
    std::copy(std::begin(slots), std::end(slots), table.slots);
    tb::formmodel::ClassDefinition def{};
    def.name = name;
    def.base = base;
    def.baseVersion = baseVersion;
    def.levelCount = level + 1;
    def.levels[level].table = table.epv();
    return tb::formmodel::register_class_now(def);
}

inline constexpr const char16_t *kXfdl65 = u"http://www.tamberly.example/XFDL/6.5";
inline constexpr const char *kXfdl65Narrow = "http://www.tamberly.example/XFDL/6.5";
inline constexpr const char16_t *kFormType = u"application/vnd.xfdl";

// What a test parser does: its score for a read of a content type (0 for others), its
// score for a blank form in an XFDL namespace, and whether its parse fails.
struct ParserRole;
// Kept for the whole program: roles of static storage leave it after main has returned.
inline std::map<VQSObject, ParserRole *> &roles() {
    static auto *m = new std::map<VQSObject, ParserRole *>;
    return *m;
}

struct ParserRole {
    ParserRole() = default;
    ParserRole(const ParserRole &) = delete;
    ParserRole &operator=(const ParserRole &) = delete;
    // A parser whose test ended stays registered with the manager and votes 0 from then on.
    ~ParserRole() {
        for (auto it = roles().begin(); it != roles().end();)
            it = it->second == this ? roles().erase(it) : std::next(it);
    }
    // Above the standard parser's 90, so the test parser reads the forms of its tests.
    int32_t readScore = 95;
    std::u16string acceptType = kFormType;
    int32_t blankScore = 95;
    bool failParse = false;
    // Filled by the parser.
    int32_t parses = 0;
    std::u16string headerSeen = u"<none>";
    uint32_t flagsSeen = 0;
};


inline std::u16string string_of(VQSObject typedValue) {
    TBWChar *s = nullptr;
    VQUDGetStringW(typedValue, &s);
    std::u16string r = s ? s : u"";
    cp_freeW(s);
    return r;
}

inline ParserRole *role_of_member(VQSObject member) {
    VQSObject parser = nullptr;
    VMGetElectableObject(member, &parser);
    ParserRole *role = roles().count(parser) ? roles()[parser] : nullptr;
    if (parser) VQSObject_ReleaseRef(parser);
    return role;
}

// ---- the test form parser ----

inline int16_t parser_vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *data, int32_t count,
                           int32_t *vote) {
    *vote = 0;
    ParserRole *role = role_of_member(member);
    if (!role) return 0;
    if (count == 3) {
        if (string_of(data[1]) == role->acceptType) *vote = role->readScore;
    } else if (count == 1) {
        if (string_of(data[0]).rfind(u"http://www.tamberly.example/XFDL/", 0) == 0) *vote = role->blankScore;
    }
    return 0;
}

inline VQSObject new_member(VQSProc vote, VQSObject electable) {
    VQSObject member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", 0x01010300u, -1, 0);
    if (!member) return nullptr;
    VotingMember_SetObjectProcW(member, vote, 2040);
    VMSetElectableObject(member, electable);
    return member;
}

inline int32_t parser_member(VQSObject parser, VQSObject *member) {
    *member = new_member(reinterpret_cast<VQSProc>(&parser_vote), parser);
    return *member ? 0 : -1;
}

// Parses the pool with the DOM and sets the document up as the standard parser does.
inline int32_t parser_parse_with_schemas(VQSObject parser, VQSObject pool, const TBWChar *header, uint32_t flags,
                                         const TBWChar *, VQSObject *root) {
    *root = nullptr;
    ParserRole *role = roles().count(parser) ? roles()[parser] : nullptr;
    if (!role) return -1;
    ++role->parses;
    role->headerSeen = header ? header : u"<none>";
    role->flagsSeen = flags;
    if (role->failParse) return -1;
    Ref builder(new_builder());
    Ref document;
    int32_t st = DOMBuilder_ParsePool(builder, pool, document.out());
    if (st != 0 || !document) return st ? st : -1;
    return ObjectModelManager_SetupForm(document, parser, flags, header, (flags & 0x2u) ? TB_COMPUTE_OFF : 2, 7, root);
}

inline int32_t parser_parse(VQSObject parser, VQSObject pool, const TBWChar *header, uint32_t flags,
                            VQSObject *root) {
    return parser_parse_with_schemas(parser, pool, header, flags, nullptr, root);
}

// A blank form: one global page with its global item, set up with stages 0.
inline int32_t parser_blank(VQSObject parser, const TBWChar *ns, VQSObject *root) {
    *root = nullptr;
    Ref builder(new_builder());
    std::string text = "<XFDL xmlns='";
    for (const TBWChar *p = ns; *p; ++p) text += static_cast<char>(*p);
    text += "'><globalpage sid='global'><global sid='global'/></globalpage></XFDL>";
    VQSObject pool = make_pool(text);
    Ref document;
    int32_t st = DOMBuilder_ParsePool(builder, pool, document.out());
    DPClose(&pool);
    if (st != 0 || !document) return st ? st : -1;
    return ObjectModelManager_SetupForm(document, parser, 0, nullptr, 2, 0, root);
}

inline void register_test_parser_class() {
    static bool done = false;
    if (done) return;
    static const VQSProc slots[] = {
        reinterpret_cast<VQSProc>(&parser_member),
        reinterpret_cast<VQSProc>(&parser_parse),
        reinterpret_cast<VQSProc>(&parser_blank),
        reinterpret_cast<VQSProc>(&parser_parse_with_schemas),
    };
    ASSERT_EQ(register_own_table(u"tb.test.SpineParser", u"com.vexo.GenericInterface", 0x01010300u, 2, slots), 0);
    done = true;
}

// A new test parser registered with the manager.
inline VQSObject add_parser(VQSObject manager, ParserRole *role) {
    register_test_parser_class();
    VQSObject parser = VQSObject_AllocateObjectW(u"tb.test.SpineParser", 0x01000300u, 0, 0);
    if (!parser) return nullptr;
    roles()[parser] = role;
    EXPECT_EQ(ObjectModelManager_RegisterFormParser(manager, parser), 0);
    return parser;
}

// ---- the test stream translator: a first line "<type>; content-encoding=base64", then
// the base64 bytes of what it wraps ----

inline std::string first_line(VQSObject pool, bool keep) {
    int32_t at = DPTell(pool);
    TBWChar buffer[512] = {};
    std::string line;
    if (DPGetsW(buffer, 512, pool))
        for (const TBWChar *p = buffer; *p; ++p) line += static_cast<char>(*p);
    if (keep) DPSeek(pool, at, 0);
    return line;
}

inline int16_t translator_vote(VQSObject, uint32_t, const TBWChar *, const VQSObject *data, int32_t count,
                               int32_t *vote) {
    *vote = 0;
    if (count != 3 || !data[0]) return 0;
    if (first_line(data[0], true).find("content-encoding=base64") != std::string::npos) *vote = 50;
    return 0;
}

inline int32_t translator_member(VQSObject translator, VQSObject *member) {
    *member = new_member(reinterpret_cast<VQSProc>(&translator_vote), translator);
    return *member ? 0 : -1;
}

inline int32_t translator_setup(VQSObject, VQSObject pool, const TBWChar *, TBWChar **header, TBWChar **newType,
                                VQSObject *newPool) {
    *newPool = nullptr;
    std::string line = first_line(pool, false);
    std::u16string wide(line.begin(), line.end());
    if (header) *header = cp_strdupW(wide.c_str());
    std::u16string type = wide.substr(0, wide.find(u';'));
    if (newType) *newType = cp_strdupW(type.c_str());
    // The rest decoded by the core's base64 filter into a pool that can be read again.
    Ref vqx(VQSGetGlobalVQXW());
    if (vqx.o) VQSObject_AddRef(vqx.o);
    const TBWChar *criteria[] = {u"content-encoding", u"base64"};
    int16_t match = 0;
    Ref filter;
    if (VQXLookupInterfaceW(vqx, u"com.vexo.io.DataPoolFilter", 0x01000300u, 0, criteria, 2, &match,
                            filter.out()) != 0 ||
        !filter)
        return -1;
    VQSObject decoding = nullptr;
    if (DPOpenFilterW(filter, pool, u"rb", &decoding) != 0) return -1;
    std::string bytes;
    char chunk[4096];
    for (;;) {
        int32_t got = DPRead(chunk, 1, sizeof chunk, decoding);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    DPClose(&decoding);
    *newPool = make_pool(bytes);
    return *newPool ? 0 : -1;
}

inline VQSObject add_translator(VQSObject manager) {
    static bool registered = false;
    if (!registered) {
        static const VQSProc slots[] = {reinterpret_cast<VQSProc>(&translator_member),
                                        reinterpret_cast<VQSProc>(&translator_setup)};
        EXPECT_EQ(register_own_table(u"tb.test.SpineTranslator", u"com.vexo.VQSObject", 0x02011300u, 1, slots), 0);
        registered = true;
    }
    VQSObject translator = VQSObject_AllocateObjectW(u"tb.test.SpineTranslator", 0x01000300u, 0, 0);
    EXPECT_EQ(ObjectModelManager_RegisterStreamTranslator(manager, translator), 0);
    return translator;
}

// ---- the read events, recorded in the order they come, also as debug-log lines ----

inline std::vector<uint32_t> &heard() {
    static std::vector<uint32_t> h;
    return h;
}

inline int16_t record_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    heard().push_back(type);
    ActualOnDebugStringf("TEST: heard event %u", type);
    return 0;
}

inline void listen_to_read_events(VQSObject parser) {
    for (uint32_t type : {3885u, 3451u, 3452u}) {
        VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
        ASSERT_NE(listener, nullptr);
        VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&record_event), 658);
        EXPECT_EQ(GIRegisterListener(parser, listener, type, 0), 0);
        VQSObject_ReleaseRef(listener);
    }
}

// ---- the manager and forms ----

inline VQSObject manager() {
    VQSObject m = nullptr;
    ObjectModelManager_GetSingleton(&m);
    return m;
}

// A form of `pages` pages of `fields` fields each, with the global page and item.
inline std::string make_form(int pages, int fields, const std::string &extraGlobal = "") {
    std::string f = std::string("<?xml version='1.0'?><XFDL xmlns='") + kXfdl65Narrow +
                    "'><globalpage sid='global'><global sid='global'>" + extraGlobal + "</global></globalpage>";
    for (int p = 0; p < pages; ++p) {
        f += "<page sid='P" + std::to_string(p) + "'><global sid='global'/>";
        for (int i = 0; i < fields; ++i)
            f += "<field sid='F" + std::to_string(i) + "'><value>v" + std::to_string(p) + "." + std::to_string(i) +
                 "</value></field>";
        f += "</page>";
    }
    return f + "</XFDL>";
}

// Runs python3 with a program that reads stdin; what it printed.
inline std::string python(const std::string &program, const std::string &input) {
    char in[] = "/tmp/spine_in_XXXXXX";
    int fd = mkstemp(in);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string cmd = "python3 -c '" + program + "' < " + in;
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(in);
    return out;
}

// The form wrapped `layers` times in base64 by Python's base64.encodebytes, each layer
// behind its header line.
inline std::string wrap_base64(const std::string &form, int layers = 1) {
    return python("import sys,base64\nd=sys.stdin.buffer.read()\nfor i in range(" + std::to_string(layers) +
                      "): d=b\"application/vnd.xfdl; content-encoding=base64\\r\\n\" + base64.encodebytes(d)\n"
                      "sys.stdout.buffer.write(d)",
                  form);
}

} // namespace spinetest
