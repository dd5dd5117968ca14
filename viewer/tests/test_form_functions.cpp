// The "viewer" package's rules and the address book's cards, as tables of cases: the
// registration table, style words and answers, the caret arguments, units and margins, the
// default file name, the suspension of actions, the host's kind as internalEnv names it, the
// vCard reader and its limits, and the joined recipient lists read back by Python's
// email.utils.getaddresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "embedding/protocol.h"
#include "functions/function_rules.h"
#include "functions/vcard.h"
#include "python_addresses.h"

namespace tb::viewer {
namespace {

// Turns the records' UTF-16 texts into plain strings for comparing and printing. Each unit outside
// ASCII becomes one question mark, so such a character never matches an expected ASCII text by
// accident. The text must end with a zero unit, which is what stops the loop.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

TEST(ViewerPackage, TableHoldsTwentyThreeRecordsWithTheirIdsAndSwappedBackHelp) {
    // A set drops repeated names, so its size equals the package's count only when no two records
    // share a name.
    std::set<std::string> names;
    for (const fn::FunctionRecord &r : fn::kPackage) names.insert(narrow(r.name));
    EXPECT_EQ(names.size(), fn::kPackageCount);
    EXPECT_EQ(names.count("internalAddressbook"), 0u) << "registered alone, with a provider";
    // Gives a pointer into the package's own table, or null for a name it does not hold.
    auto find = [](const char *name) -> const fn::FunctionRecord * {
        for (const fn::FunctionRecord &r : fn::kPackage)
            if (narrow(r.name) == name) return &r;
        return nullptr;
    };
    struct Case {
        const char *name;
        uint32_t id, flags;
        const char *args;
        uint32_t version;
    };
    const Case cases[] = {
        {"internalMessageBox", 18, 0x20, "S,SO,SO", 0x01000300u}, {"internalFileSave", 19, 0x20, "S,S,SO", 0x01000300u},
        {"internalFileOpen", 20, 0x20, "S,SO", 0x01000300u},      {"internalDirOpen", 21, 0xA0, "", 0x01000300u},
        {"internalSetCursor", 22, 0x20, "SO,SO", 0x01010300u},    {"MeasureHeight", 5, 0xA0, "S,SO,SO", 0x01000000u},
        {"GetHeight", 6, 0xA0, "S,SO", 0x01000000u},              {"internalGetX", 13, 0x20, "SO", 0x01000000u},
        {"internalEnv", 24, 0x20, "", 0x01000000u},               {"internalParam", 25, 0x20, "S", 0x01000000u},
    };
    for (const Case &c : cases) {
        const fn::FunctionRecord *r = find(c.name);
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->id, c.id) << c.name;
        EXPECT_EQ(r->flags, c.flags) << c.name;
        EXPECT_EQ(narrow(r->arguments), c.args) << c.name;
        EXPECT_EQ(r->version, c.version) << c.name;
    }
    // Each help text says what its function does.
    EXPECT_NE(narrow(find("internalFileSave")->help).find("for saving"), std::string::npos);
    EXPECT_NE(narrow(find("internalFileOpen")->help).find("for opening"), std::string::npos);
    EXPECT_EQ(fn::kAddressbookRecord.id, 23u);
    EXPECT_EQ(fn::kAddressbookRecord.flags, 0xA9u);
}

// Words are separated by bars, and case and surrounding spaces do not matter. Each known word adds
// its bits and an unknown one adds nothing.
TEST(ViewerPackage, StyleWordsCombine) {
    struct Case {
        const char *words;
        uint32_t style;
    };
    // The bits are joined with OR: retrycancel 0x5 and iconwarning 0x30 give 0x35, while iconhand
    // and iconerror both mean 0x10 and together stay 0x10, where a sum would give 0x20. The MB_
    // prefix works for OKCANCEL and the icon words, but MB_QUESTION is not a known word and leaves
    // 0.
    const Case cases[] = {
        {"", 0x0},
        {"OK", 0x0},
        {"question | iconquestion", 0x24},
        {" Question|ICONQUESTION ", 0x24},
        {"YESNOCANCEL", 0x3},
        {"MB_OKCANCEL|MB_ICONSTOP|MB_DEFBUTTON2", 0x111},
        {"retrycancel|iconwarning", 0x35},
        {"abortretryignore|defbutton3|iconinformation", 0x242},
        {"MB_QUESTION|nonsense", 0x0},
        {"iconhand|iconerror", 0x10},
    };
    for (const Case &c : cases) EXPECT_EQ(fn::message_box_style(c.words), c.style) << c.words;
}

// The answer depends on the button set as well as the button. No gives "0" in the yes/no set 0x4
// but "2" in 0x3, where "0" belongs to Cancel; Retry gives "1" in 0x5 and "2" in 0x2. Style 0x24
// answers like 0x4, so icon bits must be masked off before the set is chosen.
TEST(ViewerPackage, AnswersByButtonSet) {
    using namespace fn::button;
    struct Case {
        uint32_t style;
        int pressed;
        const char *result;
    };
    const Case cases[] = {
        {0x0, kOk, "1"},     {0x1, kOk, "1"},      {0x1, kCancel, "0"},  {0x4, kYes, "1"},   {0x4, kNo, "0"},
        {0x24, kYes, "1"},   {0x5, kRetry, "1"},   {0x5, kCancel, "0"},  {0x3, kYes, "1"},   {0x3, kNo, "2"},
        {0x3, kCancel, "0"}, {0x2, kAbort, "1"},   {0x2, kRetry, "2"},   {0x2, kIgnore, "0"},
    };
    for (const Case &c : cases) EXPECT_EQ(fn::message_box_result(c.style, c.pressed), c.result) << c.style;
}

// With no argument both ends go to 32767, the largest position. One argument sets both ends.
// Values are held between 0 and 32767, and empty or non-numeric text counts as 0. An end before
// the start is raised to it, so "5", "2" gives 5, 5 and not a reversed range.
TEST(ViewerPackage, CaretArguments) {
    struct Case {
        std::vector<std::string> args;
        fn::CaretRange range;
    };
    const Case cases[] = {
        {{}, {32767, 32767}},   {{"3"}, {3, 3}},       {{"5", "2"}, {5, 5}}, {{"2", "5"}, {2, 5}},
        {{""}, {0, 0}},         {{"", ""}, {0, 0}},    {{"-4"}, {0, 0}},     {{"-4", "3"}, {0, 3}},
        {{"99999"}, {32767, 32767}}, {{"x"}, {0, 0}},
    };
    for (const Case &c : cases) EXPECT_EQ(fn::caret_range(c.args), c.range) << c.args.size();
}

TEST(ViewerPackage, UnitsAndMargins) {
    EXPECT_EQ(fn::unit_of("pixels"), fn::Unit::Pixels);
    EXPECT_EQ(fn::unit_of("chars"), fn::Unit::Chars);
    // Unit names match exactly, in lower case and without short forms.
    for (const char *bad : {"", "Pixels", "inches", "px"}) EXPECT_FALSE(fn::unit_of(bad).has_value()) << bad;
    // The results fit a margin of 4 taken from the first value, or from the second when the first
    // is -1: 10 - 4 = 6 and 4 - 4 = 0. With -1 and 3 the result would be negative, so there is no
    // value. form_y follows the same pattern with 5: 25 - 5 = 20.
    EXPECT_EQ(fn::form_x(-1, 4), 0);
    EXPECT_FALSE(fn::form_x(-1, 3).has_value()) << "the caller keeps the option's value";
    EXPECT_EQ(fn::form_x(10, 50), 6) << "the label's edge counts";
    EXPECT_EQ(fn::form_y(-1, 5), 0);
    EXPECT_FALSE(fn::form_y(-1, 4).has_value());
    EXPECT_EQ(fn::form_y(25, 40), 20);
}

// The host's test of the file a form was read from: embedded, a file in the temporary or
// the cache folder is the host's download, not a name the user chose.
TEST(ViewerPackage, TheHostsDownloadsAreInTempOrCache) {
    struct Case {
        const char *path;
        bool embedded;
        bool download;
    };
    // A folder matches at a path boundary only, whether or not it is given with a closing slash:
    // /tmpfiles and browserx merely begin with the same letters and are not matched. Subfolders
    // count. The second row is the first one outside a host, where even a file in /tmp is the
    // user's own.
    const Case cases[] = {
        {"/tmp/form.xfdl", true, true},
        {"/tmp/form.xfdl", false, false},
        {"/tmp/sub/form.xfdl", true, true},
        {"/home/u/.cache/browser/f.xfdl", true, true},
        {"/tmpfiles/form.xfdl", true, false},
        {"/home/u/.cache/browserx/f.xfdl", true, false},
        {"/home/u/forms/f.xfdl", true, false},
        {"", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fn::in_temp_or_cache(c.path, c.embedded, "/tmp/", "/home/u/.cache/browser"), c.download) << c.path;
    // An empty folder name must not be taken as a prefix, since it would match every path.
    EXPECT_FALSE(fn::in_temp_or_cache("/tmp/x", true, "", "")) << "no folders: nothing matches";
}

TEST(ViewerPackage, APageBuildEndsTheSuspension) {
    // The suspension is state shared by the whole process, so the test first brings it to a known
    // start and leaves it ended.
    fn::resume_actions();
    EXPECT_FALSE(fn::actions_suspended());
    fn::suspend_actions();
    EXPECT_TRUE(fn::actions_suspended());
    // The page build ends the suspension without a matching resume, so an action that suspends and
    // then builds a page does not leave later ones blocked.
    fn::end_action_suspension_for_page();
    EXPECT_FALSE(fn::actions_suspended());
    fn::suspend_actions();
    fn::resume_actions();
    EXPECT_FALSE(fn::actions_suspended());
}

// ---- the address book's cards ----

constexpr const char *kThreeCards =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Archer\r\nEMAIL;TYPE=work:a@x.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\nVERSION:3.0\nitem1.FN:Bo\n b Byrne\nEMAIL:old@y.org\nEMAIL;PREF=1:b@y.org\nEND:VCARD\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy Cole\\, Jr.\r\nTEL:+1 555\r\nEND:VCARD\r\n";

// The host's word comes first; otherwise a form opened by its path tells a browser and a
// form handed over whole an eclipse host, as internalEnv then names them.
TEST(ViewerPackage, HostKindFromTheWayTheFormCame) {
    using embed::Type;
    struct Case {
        uint16_t said;
        Type request;
        const char *name;
    };
    // Only a host that said standalone is judged by its request: LoadFile makes it a browser,
    // LoadStream an eclipse host. Save tells nothing about the host and leaves it standalone. A
    // host that named another kind keeps it, even when the request would suggest a different one.
    const Case cases[] = {
        {embed::kHostStandalone, Type::LoadFile, "browser"},
        {embed::kHostStandalone, Type::LoadStream, "eclipse"},
        {embed::kHostEclipse, Type::LoadFile, "eclipse"},
        {embed::kHostBrowser, Type::LoadStream, "browser"},
        {embed::kHostHtmlObject, Type::LoadStream, "html-object"},
        {embed::kHostHtmlObject, Type::LoadFile, "html-object"},
        {embed::kHostStandalone, Type::Save, "standalone"},
        {embed::kHostEclipse, Type::SetXMLInstance, "eclipse"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(embed::host_mode_name(embed::host_mode_after(c.said, c.request)), c.name)
            << c.said << " " << static_cast<int>(c.request);
    // A number past the known kinds falls back to the standalone name, so callers need no check of
    // their own.
    EXPECT_STREQ(embed::host_mode_name(4), "standalone") << "no other kind is named";
}

// The three cards differ in form on purpose: CRLF and bare LF line ends, a group prefix before FN,
// a folded name and an escaped comma. Unfolding removes the line break and one space, so "Bo" and
// "b Byrne" join into "Bob Byrne". The address marked PREF=1 wins over the one listed before it,
// and a card without EMAIL is kept with an empty address.
TEST(AddressBook, CardsGiveNamesAndPreferredAddresses) {
    addr::ReadResult r = addr::read_vcards(kThreeCards);
    EXPECT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0], (addr::Entry{"Ann Archer", "a@x.org"}));
    EXPECT_EQ(r.entries[1], (addr::Entry{"Bob Byrne", "b@y.org"})) << "folded line, preferred address";
    EXPECT_EQ(r.entries[2], (addr::Entry{"Cy Cole, Jr.", ""}));
}

TEST(AddressBook, ReaderKeepsItsLimits) {
    EXPECT_FALSE(addr::read_vcards(std::string(addr::kMaxFileBytes + 1, 'x')).error.empty());
    std::string many;
    for (int i = 0; i < 5; ++i) many += "BEGIN:VCARD\nFN:n\nEMAIL:e@x.org\nEND:VCARD\n";
    // Passing the entry limit is reported as an error, yet the three cards read before it are
    // still returned.
    addr::ReadResult r = addr::read_vcards(many, 3);
    EXPECT_EQ(r.entries.size(), 3u);
    EXPECT_NE(r.error.find("more than 3"), std::string::npos) << r.error;
    // An overlong folded line is skipped whole; the card's other lines stay.
    std::string longLine = "BEGIN:VCARD\nEMAIL:z@x.org\nFN:";
    // Every round adds 100 characters to the same logical line, since the next physical line
    // starts with a space. The division may lose up to 99, and the two extra rounds make up for
    // that, so the unfolded line is sure to pass the limit while each physical line stays short.
    for (size_t i = 0; i < addr::kMaxLineBytes / 100 + 2; ++i) longLine += std::string(100, 'q') + "\n ";
    longLine += "\nEND:VCARD\n";
    r = addr::read_vcards(longLine);
    ASSERT_EQ(r.entries.size(), 1u);
    // With its FN line skipped, the card takes the address as its name.
    EXPECT_EQ(r.entries[0], (addr::Entry{"z@x.org", "z@x.org"}));
    // Lines outside a card, unterminated cards and lines without a colon give nothing.
    EXPECT_TRUE(addr::read_vcards("FN:x\nEMAIL:a@b\nBEGIN:VCARD\nFN y\nEMAIL:c@d").entries.empty());
}

TEST(AddressBook, FolderLimits) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal clears what an earlier run with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("tb-vcards-big-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One file over the size limit is skipped and named; the others are read.
    std::ofstream(dir / "a.vcf") << "BEGIN:VCARD\nFN:Ann\nEMAIL:a@x.org\nEND:VCARD\n";
    // The unnamed stream is closed at the end of its statement, so the file is complete before the
    // folder is read.
    std::ofstream(dir / "b.vcf") << std::string(addr::kMaxFileBytes + 1, 'x');
    addr::ReadResult r = addr::read_folder(dir.string());
    EXPECT_EQ(r.entries.size(), 1u);
    EXPECT_NE(r.error.find("b.vcf"), std::string::npos) << r.error;
    // Files under the limit stop being read when together they pass the folder's limit.
    fs::remove(dir / "b.vcf");
    const std::string card = "BEGIN:VCARD\nFN:Bo\nEMAIL:b@y.org\nEND:VCARD\n";
    // Newlines fill the file to exactly the size limit, so it is still accepted and gives just one
    // entry.
    std::string big = card + std::string(addr::kMaxFileBytes - card.size(), '\n');
    // These files alone come up to the folder's limit, so the few bytes of a.vcf leave no room for
    // the last one. Ann plus all but one of them gives as many entries as there are big files.
    // Starting at 100 keeps the numbers equally wide, so name order and number order agree.
    for (size_t i = 0; i < addr::kMaxFolderBytes / addr::kMaxFileBytes; ++i)
        std::ofstream(dir / ("c" + std::to_string(100 + i) + ".vcf")) << big;
    r = addr::read_folder(dir.string());
    fs::remove_all(dir);
    EXPECT_EQ(r.entries.size(), addr::kMaxFolderBytes / addr::kMaxFileBytes) << "Ann and all but one of the others";
    EXPECT_NE(r.error.find("together"), std::string::npos) << r.error;
}

TEST(AddressBook, Reductions) {
    struct Case {
        addr::Entry e;
        bool useMapi;
        std::optional<std::string> address;
    };
    // The SMTP prefix is dropped in either case, an X400 address is reduced to its last cn part,
    // and EX and FAX give nothing. The @group row shows that a colon alone does not mark a prefix.
    // A missing address is replaced by the name only with useMapi. Commas and line breaks are
    // refused in both, because the results are joined with commas and one entry would read as two.
    const Case cases[] = {
        {{"A", "SMTP:a@x.org"}, false, "a@x.org"},
        {{"A", "smtp:a@x.org"}, false, "a@x.org"},
        {{"A", "@group:host"}, false, "@group:host"},
        {{"A", "EX:/o=Org/ou=Site/cn=Recipients/cn=ann"}, false, std::nullopt},
        {{"A", "X400:/o=Org/cn=Recipients/cn=ann"}, false, "ann"},
        {{"A", "X400:/o=Org/cn=bob"}, false, "bob"},
        {{"A", "FAX:+1555"}, false, std::nullopt},
        {{"Cy", ""}, true, "Cy"},
        {{"Cy", ""}, false, std::nullopt},
        {{"Cy, Jr.", ""}, true, std::nullopt},
        {{"A", "a@x.org,evil@y.org"}, false, std::nullopt},
        {{"A", "a@x.org\r\nBcc: e@y.org"}, false, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(addr::address_of(c.e, c.useMapi), c.address) << c.e.email;
}

using test::python_addresses;

TEST(AddressBook, PickedCardsFromAFolderGiveJoinedListsAndTheProblemNames) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tb-vcards-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "b.vcf") << "BEGIN:VCARD\nFN:Bo\nEMAIL:b@y.org\nEND:VCARD\n"
                                    "BEGIN:VCARD\nFN:Cy Cole\nEND:VCARD\n";
    // The upper-case ending is read too, while notes.txt below is not. The line is split at its
    // first colon, so the address keeps its SMTP prefix until the lists are built.
    std::ofstream(dir / "a.VCF") << "BEGIN:VCARD\nFN:Ann\nEMAIL:SMTP:a@x.org\nEND:VCARD\n";
    std::ofstream(dir / "c.vcf") << "BEGIN:VCARD\nFN:Dee\nEMAIL:c@z.org\nEND:VCARD\n";
    std::ofstream(dir / "notes.txt") << "BEGIN:VCARD\nFN:Not read\nEMAIL:n@n.org\nEND:VCARD\n";
    addr::ReadResult r = addr::read_folder(dir.string());
    // The entries are already in memory, so the folder goes before the fatal check below could
    // leave it behind.
    fs::remove_all(dir);
    EXPECT_TRUE(r.error.empty()) << r.error;
    // Files are taken in name order: Ann from a.VCF is 0, Bo and Cy Cole from b.vcf are 1 and 2,
    // and Dee from c.vcf is 3. The picks refer to these positions, so another order would send the
    // wrong people.
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].name, "Ann");
    // Each pick pairs an entry's position with a list. Entry 2 has no address and useMapi is off,
    // so its list stays empty and its name is returned as unusable for the caller to report.
    const addr::Outcome o =
        addr::apply_picks(r.entries, {{0, addr::kTo}, {1, addr::kTo}, {3, addr::kCc}, {2, addr::kBcc}}, false);
    EXPECT_EQ(o.lists[addr::kTo], "a@x.org,b@y.org");
    EXPECT_EQ(o.lists[addr::kCc], "c@z.org");
    EXPECT_EQ(o.lists[addr::kBcc], "");
    EXPECT_EQ(o.unusable, std::vector<std::string>{"Cy Cole"});
    // Reading the list back with an independent parser shows that the joined text really separates
    // into the same recipients.
    EXPECT_EQ(python_addresses(o.lists[addr::kTo]), (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(python_addresses(o.lists[addr::kCc]), (std::vector<std::string>{"c@z.org"}));
    // With useMAPI on, the card without an address is written by its name.
    EXPECT_EQ(addr::apply_picks(r.entries, {{2, addr::kBcc}}, true).lists[addr::kBcc], "Cy Cole");
}

} // namespace
} // namespace tb::viewer
