// Preferences, viewer settings, the version gate and the close state: the rules of the
// document that need no window. Preference names come from the viewer bundle's English
// table, as the running viewer reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "document/document_state.h"
#include "prefs/viewer_prefs.h"

namespace tb::viewer {
namespace {

// The viewer bundle's English texts (msgs/data/viewer_en.txt: id, a tab, the text).
const std::map<uint32_t, std::string> &bundle() {
    // Filled on the first call and kept for the whole run, so the file is read once. Each call
    // returns the same map, which lets prefs_over compare an iterator from one call with end()
    // from another.
    static const std::map<uint32_t, std::string> table = [] {
        std::map<uint32_t, std::string> t;
        // A file that cannot be opened raises no error here: the first getline fails and the table
        // stays empty. DefaultsOfAFreshProfile therefore checks for an empty table first.
        std::ifstream in(std::string(TB_SOURCE_DIR) + "/msgs/data/viewer_en.txt");
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            // The order counts: an empty line is ruled out before line[0] is read, and a line
            // without a tab before tab is used as a length.
            if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
            // The first tab alone splits the line, so a text may hold further tabs. An id that
            // comes twice keeps its later text, and one that does not start with a number makes
            // stoul throw.
            t[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
        }
        return t;
    }();
    return table;
}

// Builds preferences over a map in place of a stored profile. The three functions give a
// preference's name by its id, read a value by that name and write one. The reader and writer keep
// the pointer, so the map must outlive the returned object.
ViewerPrefs prefs_over(std::map<std::string, std::string> *values) {
    return ViewerPrefs(
        [](uint32_t id) {
            // An id missing from the bundle gives an empty name instead of an error.
            auto it = bundle().find(id);
            return it == bundle().end() ? std::string() : it->second;
        },
        [values](const std::string &name) -> std::optional<std::string> {
            // Uses find, as operator[] would add an entry on a mere read. A missing name gives
            // nullopt, which stays distinct from a stored empty string; ValuesByTheirBundleNames
            // has both cases.
            auto it = values->find(name);
            if (it == values->end()) return std::nullopt;
            return it->second;
        },
        [values](const std::string &name, const std::string &value) {
            (*values)[name] = value;
            // Reports the write as done, which is what lets set_int return true in
            // ValuesByTheirBundleNames.
            return true;
        });
}

TEST(ViewerPreferences, DefaultsOfAFreshProfile) {
    // With no names in the bundle every lookup would miss and the defaults below would still come
    // out right, so the test would pass without having used a real name.
    ASSERT_FALSE(bundle().empty());
    std::map<std::string, std::string> none;
    const ViewerPrefs p = prefs_over(&none);
    struct Row {
        uint32_t id;
        bool on;
    };
    for (const Row &r : std::vector<Row>{{kPrefPrintRadiosAsChecks, true}, {kPrefPrintFormBorder, true},
                                         {kPrefPredictiveChecking, true}, {kPrefPrefsModifiable, true},
                                         {kPrefScrollFieldsOnZoom, true}, {kPrefKioskMode, false},
                                         {kPrefPrintBlackAndWhite, false}, {kPrefDisplayBoundingBoxes, false},
                                         {kPrefFocusIndicator, false}, {kPrefUseSystemColors, false}})
        EXPECT_EQ(p.get_bool(r.id), r.on) << r.id;
    EXPECT_EQ(p.get_int(kPrefPageOverlap), 40);
    EXPECT_EQ(p.get_int(kPrefZoomFactor), 100);
    // The same preference is read as a number here: its default "off" gives 0.
    EXPECT_EQ(p.get_int(kPrefKioskMode), 0);
    EXPECT_DOUBLE_EQ(p.get_double(kPrefRedGamma), 1.0);
    // No locale is set and the table has no default for it, so the result tests as false instead
    // of holding a made-up value.
    EXPECT_FALSE(p.get_string(kPrefLocale));
    EXPECT_EQ(p.printed_page_layout(), PageLayout::FitToPage);
    EXPECT_FALSE(p.is_offline());
    EXPECT_FALSE(p.is_online_backup());
}

// The table of defaults holds the preferences the viewer reads, with their defaults:
// predictive checking, radios printed as checks, the form border, scrolling fields on zoom
// and changing the preferences on; a page fitted to the paper; zoom 100, overlap 40.
TEST(ViewerPreferences, TheTableOfDefaults) {
    // The maps are compared whole, so a default that is added, dropped or changed fails the test.
    // A new entry with a default needs a row here too.
    const std::map<uint32_t, std::string> want = {
        {kPrefPrintRadiosAsChecks, "on"}, {kPrefPrintRadiosWithoutValues, "off"},
        {kPrefPrintSingleLineFieldsAsLines, "off"}, {kPrefPrintFormBorder, "on"}, {kPrefPrintBlackAndWhite, "off"},
        {kPrefPageOverlap, "40"}, {kPrefDisplayBoundingBoxes, "off"}, {kPrefRedGamma, "1.0"},
        {kPrefGreenGamma, "1.0"}, {kPrefBlueGamma, "1.0"}, {kPrefPredictiveChecking, "on"},
        {kPrefAbsoluteConvert, "off"}, {kPrefIgnoreSaveFormat, "off"}, {kPrefKioskMode, "off"},
        {kPrefPrefsModifiable, "on"}, {kPrefFocusIndicator, "off"}, {kPrefForbidTaboutOnMandatory, "off"},
        {kPrefForbidTaboutOnError, "off"}, {kPrefPrintedPageLayout, "fitToPage"},
        {kPrefPrintScrollbarsOnFields, "off"}, {kPrefPrintPagesSeparately, "off"}, {kPrefZoomFactor, "100"},
        {kPrefUseSystemColors, "off"}, {kPrefScrollFieldsOnZoom, "on"}};
    std::map<uint32_t, std::string> got;
    for (const PrefDefault &d : pref_defaults()) got[d.id] = d.value;
    EXPECT_EQ(got, want);
    // These preferences are known but have no default: the lookup finds an entry whose value is
    // null. The ASSERT comes first because the next line dereferences the entry.
    for (uint32_t none : {kPrefCertIdentityFilter, kPrefNetworkAccess, kPrefCheckBoxStyle, kPrefLocale,
                          kPrefDebugFormsDirectory}) {
        ASSERT_NE(pref_default(none), nullptr) << none;
        EXPECT_EQ(pref_default(none)->value, nullptr) << none;
    }
}

// The keys a save of the preferences form writes: the "[output]" section's, without "__".
TEST(ViewerPreferences, TheTemplatesOutputKeys) {
    // One trap per line: A_FIELD and later stand in other sections, internal_x__name has the "__",
    // and "no equals" has no "=". mailHost has leading blanks and follows a line ending in \r\n.
    // The value of printedPageLayout holds "==", so the key must end at the first "=".
    const std::string text = "[input]\n#GLOBAL\nA_FIELD = alpha\n[output]\n#GLOBAL\n"
                             "internal_x = x\ninternal_x__name = (\"x\")\r\n  mailHost = MAIL_HOST_FIELD\n\n"
                             "printedPageLayout = (FIT == \"on\" ? \"fitToPage\" : \"shrinkToPage\")\nno equals\n"
                             "[other]\nlater = y";
    // A vector is compared, so the keys must also come in the order of the text.
    EXPECT_EQ(template_output_keys(text), (std::vector<std::string>{"internal_x", "mailHost", "printedPageLayout"}));
    EXPECT_TRUE(template_output_keys("").empty());
}

TEST(ViewerPreferences, ValuesByTheirBundleNames) {
    // The keys must match the bundle's texts letter for letter, since the map's find regards case.
    // Some names are plain words and others have the form "prefs.*.FIELD.value"; both are looked
    // up in the same way.
    std::map<std::string, std::string> v = {
        {"kioskmode", "on"},
        {"printRadiosAsChecks", "off"},
        {"zoomFactor", ""},                          // empty: the default
        {"prefs.*.PAGEOVERLAP_FIELD.value", "55mm"}, // leading digits
        {"prefs.*.RED_GAMMA_FIELD.value", "2.2"},
        {"networkAccess", "online_backup"},          // case not regarded
        {"printedPageLayout", "sideways"},           // unknown word: fit to page
        {"checkBoxStyle", "X"},
        {"displayBoundingBoxes", "off"},
    };
    const ViewerPrefs p = prefs_over(&v);
    EXPECT_TRUE(p.get_bool(kPrefKioskMode));
    EXPECT_FALSE(p.get_bool(kPrefPrintRadiosAsChecks));
    EXPECT_EQ(p.get_int(kPrefZoomFactor), 100);
    // "55mm" gives 55: reading stops at the first character that is not a digit, and the default
    // of 40 is not used.
    EXPECT_EQ(p.get_int(kPrefPageOverlap), 55);
    EXPECT_DOUBLE_EQ(p.get_double(kPrefRedGamma), 2.2);
    EXPECT_TRUE(p.is_online_backup());
    EXPECT_FALSE(p.is_offline());
    EXPECT_EQ(p.printed_page_layout(), PageLayout::FitToPage);
    EXPECT_TRUE(p.is_check_box_style_x());
    // Changes the map behind p. The next check passes only if p asks the reader again and keeps no
    // earlier answer.
    v["printedPageLayout"] = "tileTwoDirections";
    EXPECT_EQ(p.printed_page_layout(), PageLayout::TileTwoDirections);
    // The number goes out through the writer as text under the bundle's name: 150 becomes "150" in
    // zoomFactor, in place of the empty string.
    EXPECT_TRUE(p.set_int(kPrefZoomFactor, 150));
    EXPECT_EQ(v["zoomFactor"], "150");
}

TEST(ViewerSettingsOfAForm, KvoSettingsTable) {
    using Map = std::map<std::string, std::string>;
    // One form's settings and what they must give. visible and enabled are separate bit masks with
    // a bit per menu entry, and 0xFFFF has all sixteen bits set.
    struct Row {
        const char *what;
        Map settings;
        int visible, enabled;
        FormatPolicy submit, save;
        bool helpCursor, modifiable;
    };
    // "hidden" clears a bit of visible alone and "off" a bit of enabled alone. In the last row
    // zoom is hidden and print is off, so visible loses kMenuZoom, enabled loses kMenuPrint, and
    // neither touches the other mask.
    const std::vector<Row> rows = {
        {"nothing set: all menus", {}, 0xFFFF, 0xFFFF, FormatPolicy::Deny, FormatPolicy::Warn, true, true},
        {"save hidden stays enabled", {{"[menu][save]", "hidden"}}, 0xFFFF & ~kMenuSave, 0xFFFF,
         FormatPolicy::Deny, FormatPolicy::Warn, true, true},
        {"save off shows disabled", {{"[menu][save]", "off"}}, 0xFFFF, 0xFFFF & ~kMenuSave, FormatPolicy::Deny,
         FormatPolicy::Warn, true, true},
        {"policies", {{"[submitwithformaterrors]", "permit"}, {"[savewithformaterrors]", "deny"}}, 0xFFFF, 0xFFFF,
         FormatPolicy::Permit, FormatPolicy::Deny, true, true},
        {"unknown policy word keeps the default", {{"[submitwithformaterrors]", "maybe"}}, 0xFFFF, 0xFFFF,
         FormatPolicy::Deny, FormatPolicy::Warn, true, true},
        {"arrow cursor", {{"[helpcursor]", "arrow"}}, 0xFFFF, 0xFFFF, FormatPolicy::Deny, FormatPolicy::Warn, false,
         true},
        {"any other cursor word", {{"[helpcursor]", "question"}}, 0xFFFF, 0xFFFF, FormatPolicy::Deny,
         FormatPolicy::Warn, true, true},
        {"read only", {{"[modifiable]", "off"}}, 0xFFFF, 0xFFFF, FormatPolicy::Deny, FormatPolicy::Warn, true, false},
        {"zoom hidden and off", {{"[menu][zoom]", "hidden"}, {"[menu][print]", "off"}}, 0xFFFF & ~kMenuZoom,
         0xFFFF & ~kMenuPrint, FormatPolicy::Deny, FormatPolicy::Warn, true, true},
    };
    for (const Row &r : rows) {
        // Adds the row's description to a failure, as the checks below are the same for each row.
        SCOPED_TRACE(r.what);
        ViewerSettings s;
        reset_viewer_settings(&s);
        // Stands in for the form: the settings are asked for by reference, such as "[menu][save]",
        // and nullopt means that the form does not set this one, so its default holds.
        read_viewer_settings(&s, [&](const char *ref) -> std::optional<std::string> {
            auto it = r.settings.find(ref);
            if (it == r.settings.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(s.menuVisible, r.visible);
        EXPECT_EQ(s.menuEnabled, r.enabled);
        EXPECT_EQ(s.submitPolicy, r.submit);
        EXPECT_EQ(s.savePolicy, r.save);
        EXPECT_EQ(s.helpCursor, r.helpCursor);
        EXPECT_EQ(s.modifiable, r.modifiable);
    }
}

TEST(ViewerSettingsOfAForm, APageOverridesTheFormAndANewPageStartsOver) {
    // One object goes through both reads with no reset between them, so whatever the first read
    // left must be undone by the second.
    ViewerSettings s;
    reset_viewer_settings(&s);
    read_viewer_settings(&s, [](const char *ref) -> std::optional<std::string> {
        if (std::string(ref) == "[menu][mail]") return "hidden";
        if (std::string(ref) == "[aboutboxinfo]") return "About this form";
        return std::nullopt;
    });
    EXPECT_EQ(s.aboutBoxInfo, "About this form");
    // The page's own settings: no mail entry, so mail shows again.
    read_viewer_settings(&s, [](const char *) -> std::optional<std::string> { return std::nullopt; });
    // Mail's bit is back and the about text is gone: a read starts from the defaults and does not
    // merge with the values before it.
    EXPECT_EQ(s.menuVisible, 0xFFFF);
    EXPECT_EQ(s.aboutBoxInfo, "");
}

TEST(FormDocument, VersionGateAndSaveAs) {
    // The top byte is the major version and the next the minor one, so 0x06050000 is 6.5. The
    // lower sixteen bits do not raise it past the limit: 0x06050FFF still passes.
    EXPECT_TRUE(form_version_supported(0x06050000));
    EXPECT_TRUE(form_version_supported(0x06050FFF));
    EXPECT_FALSE(form_version_supported(0x06060000)); // 6.6: message 8010
    EXPECT_EQ(kMsgFormVersionTooHigh, 8010);
    EXPECT_TRUE(form_version_supported(0x05000000));
    EXPECT_FALSE(save_as_shown(0x06040000, false)); // 6.4
    EXPECT_TRUE(save_as_shown(0x06050000, false));
    EXPECT_FALSE(save_as_shown(0x06050000, true)); // the preferences form
    // Version 0 is what sniff_form_version gives when it finds none. Save As is shown for it
    // although 0 is less than 6.5, so a plain comparison would not do.
    EXPECT_TRUE(save_as_shown(0, false));
}

TEST(FormDocument, TheVersionARootDeclares) {
    const std::string ns = "http://www.tamberly.example/XFDL/";
    struct Row {
        std::string start;
        uint32_t version;
    };
    // The first row has a comment with version 9.9 before the root, which must be skipped. In the
    // third the root has a prefix and the minor number two digits: 7.12 gives 0x07 and 0x0C. In
    // the fourth the attribute's 6.1 wins over the namespace's 6.5.
    const std::vector<Row> rows = {
        {"<?xml version=\"1.0\"?>\n<!-- <XFDL version=\"9.9\"> -->\n<XFDL xmlns=\"" + ns + "6.6\" version=\"6.6\">",
         0x06060000},
        {"<XFDL xmlns=\"" + ns + "6.5\">", 0x06050000},               // the namespace alone
        {"<xfdl:XFDL xmlns:xfdl=\"" + ns + "7.12\">", 0x070C0000},
        {"<XFDL version='6.1' xmlns=\"" + ns + "6.5\">", 0x06010000}, // the attribute first
        {"<form version=\"6.6\">", 0},                                // not a form
        {"<XFDL", 0},                                                  // cut short
        {"", 0},
    };
    for (const Row &r : rows) EXPECT_EQ(sniff_form_version(r.start), r.version) << r.start;
    // Joins both steps: the attribute is enough without a namespace, and the 6.6 read from it is
    // refused by the gate.
    EXPECT_FALSE(form_version_supported(sniff_form_version("<XFDL version=\"6.6\">")));
}

TEST(FormDocument, TemporaryNames) {
    // Either the file name starts with "tmp" or its extension is exactly "tmp", in upper or lower
    // case.
    for (const char *p : {"/tmp/tmp1234.xfd", "/home/u/form.TMP", "/x/TMPform.xfdl"}) EXPECT_TRUE(is_temp_file_name(p)) << p;
    // The near misses: a bare name with no folder before it, "tmp" inside the name, and an
    // extension that merely starts with "tmp".
    for (const char *p : {"/home/u/form.xfdl", "tmp1234.xfd", "/x/atmp.xfdl", "/x/form.tmpl"})
        EXPECT_FALSE(is_temp_file_name(p)) << p;
}

TEST(FormDocument, APendingRequestDelaysTheClose) {
    CloseState c;
    bool minimise = true;
    // The first flag says that a request is out, the second that a print runs. Either one makes
    // the close wait.
    EXPECT_EQ(c.request(true, false, &minimise), CloseState::Outcome::Wait);
    EXPECT_TRUE(minimise);
    EXPECT_EQ(c.state(), 2);
    // The request ends: the close is given up and the window comes back.
    EXPECT_TRUE(c.resume());
    EXPECT_EQ(c.state(), 0);
    // Nothing waits any more, so a second resume reports that there was no close to give up.
    EXPECT_FALSE(c.resume());
    EXPECT_EQ(c.request(false, true, &minimise), CloseState::Outcome::Wait); // a print runs
    // A waiting close needs no resume before it is asked for again: once nothing is pending, the
    // same call lets it through and clears minimise.
    EXPECT_EQ(c.request(false, false, &minimise), CloseState::Outcome::Close);
    EXPECT_FALSE(minimise);
}

} // namespace
} // namespace tb::viewer
