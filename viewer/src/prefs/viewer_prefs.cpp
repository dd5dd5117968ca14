// The viewer's preferences.
#include "prefs/viewer_prefs.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tb::viewer {
namespace {

// The preferences the viewer reads and their defaults; a row without a value has none.
constexpr PrefDefault kDefaults[] = {
    {kPrefCertIdentityFilter, nullptr},
    {kPrefPrintRadiosAsChecks, "on"},
    {kPrefPrintRadiosWithoutValues, "off"},
    {kPrefPrintSingleLineFieldsAsLines, "off"},
    {kPrefPrintFormBorder, "on"},
    {kPrefPrintBlackAndWhite, "off"},
    {kPrefPageOverlap, "40"},
    {kPrefDisplayBoundingBoxes, "off"},
    {kPrefRedGamma, "1.0"},
    {kPrefGreenGamma, "1.0"},
    {kPrefBlueGamma, "1.0"},
    {kPrefNetworkAccess, nullptr},
    {kPrefPredictiveChecking, "on"},
    {kPrefAbsoluteConvert, "off"},
    {kPrefIgnoreSaveFormat, "off"},
    {kPrefKioskMode, "off"},
    {kPrefPrefsModifiable, "on"},
    {kPrefFocusIndicator, "off"},
    {kPrefForbidTaboutOnMandatory, "off"},
    {kPrefForbidTaboutOnError, "off"},
    {kPrefCheckBoxStyle, nullptr},
    {kPrefLocale, nullptr},
    {kPrefPrintedPageLayout, "fitToPage"},
    {kPrefPrintScrollbarsOnFields, "off"},
    {kPrefPrintPagesSeparately, "off"},
    {kPrefZoomFactor, "100"},
    {kPrefDebugFormsDirectory, nullptr},
    {kPrefUseSystemColors, "off"},
    {kPrefScrollFieldsOnZoom, "on"},
};

// Taking off the carriage return lets text with Windows line ends parse the same; a string of
// blanks only becomes empty.
std::string trimmed(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

// The pointer leads into the constant table and stays valid for the whole run. An id without a row
// gives null, while a row without a default gives a pointer whose value is null, so callers test
// both.
const PrefDefault *pref_default(uint32_t id) {
    for (const PrefDefault &d : kDefaults)
        if (d.id == id) return &d;
    return nullptr;
}

std::vector<PrefDefault> pref_defaults() {
    std::vector<PrefDefault> out;
    for (const PrefDefault &d : kDefaults)
        if (d.value) out.push_back(d);
    return out;
}

std::vector<std::string> template_output_keys(const std::string &templateText) {
    std::vector<std::string> keys;
    bool output = false;
    size_t at = 0;
    // Each pass moves `at` one past the line's end, so a last line without a newline is still read
    // and the loop then stops.
    while (at <= templateText.size()) {
        size_t end = templateText.find('\n', at);
        if (end == std::string::npos) end = templateText.size();
        const std::string line = trimmed(templateText.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other section header switches collecting off again, and a later [output]
            // switches it back on.
            output = line == "[output]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!output || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        // Keys keep the order of the text and may repeat; one that contains a double underscore is
        // left out.
        if (!key.empty() && key.find("__") == std::string::npos) keys.push_back(key);
    }
    return keys;
}

// Only store_ is tested before use; texts_ and values_ are called directly, so both must be
// callable.
ViewerPrefs::ViewerPrefs(Texts texts, Values values, Store store)
    : texts_(std::move(texts)), values_(std::move(values)), store_(std::move(store)) {}

// The id is first turned into a name through texts_, and the name looks up the value. An id with
// an empty name counts as having no value, and values_ is not asked.
std::optional<std::string> ViewerPrefs::value_of(uint32_t id) const {
    const std::string name = texts_(id);
    if (name.empty()) return std::nullopt;
    return values_(name);
}

bool ViewerPrefs::get_bool(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    // A value that is present decides alone: anything but the exact text for kTextOn is false,
    // even an empty value, and the default is not consulted.
    if (v) return *v == texts_(kTextOn);
    const PrefDefault *d = pref_default(id);
    return d && d->value && std::strcmp(d->value, "on") == 0;
}

int ViewerPrefs::get_int(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    // Unlike in get_bool, an empty value falls back to the default. Text without leading digits
    // does not: it reads as 0, while "40px" reads as 40.
    if (v && !v->empty()) {
        // Leading decimal digits (an optional sign), bounded to an int.
        const long long n = std::strtoll(v->c_str(), nullptr, 10);
        // strtoll already stops at the limits of its own type, so even a very long number arrives
        // here with the right sign and is cut to the int range.
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
        if (n < -0x7FFFFFFF) return -0x7FFFFFFF;
        return static_cast<int>(n);
    }
    const PrefDefault *d = pref_default(id);
    return d && d->value ? std::atoi(d->value) : 0;
}

double ViewerPrefs::get_double(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    if (v && !v->empty()) return std::strtod(v->c_str(), nullptr);
    // A real preference without a value (a gamma) is 1.0.
    const PrefDefault *d = pref_default(id);
    return d && d->value ? std::strtod(d->value, nullptr) : 1.0;
}

std::optional<std::string> ViewerPrefs::get_string(uint32_t id) const { return value_of(id); }

bool ViewerPrefs::set_int(uint32_t id, int value) const {
    const std::string name = texts_(id);
    // False means there is no store, the id has no name, or the store itself returned false; the
    // store is called only when the first two are settled.
    return store_ && !name.empty() && store_(name, std::to_string(value));
}

PageLayout ViewerPrefs::printed_page_layout() const {
    std::optional<std::string> v = value_of(kPrefPrintedPageLayout);
    // The result is used without a null test, which relies on the table keeping a row with a value
    // for this preference.
    if (!v) v = pref_default(kPrefPrintedPageLayout)->value;
    if (*v == texts_(kTextShrinkToPage)) return PageLayout::ShrinkToPage;
    if (*v == texts_(kTextTileOneDirection)) return PageLayout::TileOneDirection;
    if (*v == texts_(kTextTileTwoDirections)) return PageLayout::TileTwoDirections;
    // Any value that matches none of the three texts, a misspelt one included, ends up here.
    return PageLayout::FitToPage;
}

bool ViewerPrefs::is_check_box_style_x() const {
    const std::optional<std::string> v = value_of(kPrefCheckBoxStyle);
    // This preference has no default in the table, so without a value the answer is false.
    return v && *v == texts_(kTextCheckBoxX);
}

bool ViewerPrefs::is_offline() const {
    const std::optional<std::string> v = value_of(kPrefNetworkAccess);
    // Case is ignored here, unlike in the other text comparisons of on, layout and check box
    // style. Without a value both this and is_online_backup are false.
    return v && ::strcasecmp(v->c_str(), texts_(kTextOffline).c_str()) == 0;
}

bool ViewerPrefs::is_online_backup() const {
    const std::optional<std::string> v = value_of(kPrefNetworkAccess);
    return v && ::strcasecmp(v->c_str(), texts_(kTextOnlineBackup).c_str()) == 0;
}

} // namespace tb::viewer
