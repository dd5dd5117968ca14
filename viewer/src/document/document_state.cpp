// What the form document decides without touching a window.
#include "document/document_state.h"

#include <strings.h>

namespace tb::viewer {
namespace {

// Words are compared exactly, so an unset value, "" and "Deny" with a capital all give the
// fallback.
FormatPolicy policy_of(const std::optional<std::string> &v, FormatPolicy fallback) {
    if (!v) return fallback;
    if (*v == "permit") return FormatPolicy::Permit;
    if (*v == "warn") return FormatPolicy::Warn;
    if (*v == "deny") return FormatPolicy::Deny;
    return fallback;
}

// A setting's reference and the bit it drives in both menuVisible and menuEnabled.
struct MenuEntry {
    const char *reference;
    int bit;
};
// The order of reading: the bit table's, with the two dialogs after preferences.
constexpr MenuEntry kMenuEntries[] = {
    {"[menu][open]", kMenuOpen},
    {"[menu][save]", kMenuSave},
    {"[menu][close]", kMenuClose},
    {"[menu][print]", kMenuPrint},
    {"[menu][mail]", kMenuMail},
    {"[menu][preferences]", kMenuPreferences},
    {"[menu][fontdialog]", kMenuFontDialog},
    {"[menu][paragraphdialog]", kMenuParagraphDialog},
    {"[menu][spellcheck]", kMenuSpellCheck},
    {"[menu][spellcheckall]", kMenuSpellCheckAll},
    {"[menu][help]", kMenuHelp},
    {"[menu][viewerhelp]", kMenuViewerHelp},
    {"[menu][zoom]", kMenuZoom},
};

} // namespace

// The low 12 bits are ignored: were the viewer's version 0x02000000, forms up to 0x02000FFF would
// pass. A version of 0 passes too.
bool form_version_supported(uint32_t formVersion) { return formVersion <= (kViewerApiVersion | 0xFFF); }

namespace {
// "M.N" at `p` (at most two digits each) as 0xMMNN0000, or 0.
uint32_t version_at(const std::string &s, size_t p) {
    uint32_t major = 0, minor = 0;
    // Up to three digits are read for each number: "7.6" gives 0x07060000, while "1234.5" stops at
    // the 4, finds no dot and gives 0.
    size_t i = p, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) major = major * 10 + (s[i++] - '0'), ++digits;
    if (!digits || i >= s.size() || s[i] != '.') return 0;
    ++i;
    digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) minor = minor * 10 + (s[i++] - '0'), ++digits;
    // Each number has to fit its byte, or the shifts below would mix major and minor.
    if (!digits || major > 255 || minor > 255) return 0;
    return major << 24 | minor << 16;
}
} // namespace

// Answers 0 when the root is another element, its tag is cut off before ">", or no version can be
// read.
uint32_t sniff_form_version(const std::string &start) {
    // The root's start tag: the first "<XFDL" or "<prefix:XFDL" that is not in a comment.
    size_t at = 0;
    for (;;) {
        at = start.find('<', at);
        if (at == std::string::npos) return 0;
        // Tested before the "<!" case, which would match too and step into the comment, where a
        // commented-out tag could be taken for the root.
        if (start.compare(at, 4, "<!--") == 0) {
            at = start.find("-->", at);
            if (at == std::string::npos) return 0;
            continue;
        }
        // Only the "<" is stepped over; the search then goes on to the next one, so declarations
        // nested in a DOCTYPE are passed in the same way.
        if (start.compare(at, 2, "<?") == 0 || start.compare(at, 2, "<!") == 0) {
            ++at;
            continue;
        }
        break;
    }
    const size_t end = start.find('>', at);
    if (end == std::string::npos) return 0;
    const std::string tag = start.substr(at, end - at);
    const size_t name = tag.find_first_of(" \t\r\n");
    const std::string element = tag.substr(1, name == std::string::npos ? std::string::npos : name - 1);
    // The size test keeps the subtraction from wrapping; "a:XFDL" passes, "XFDLX" does not.
    if (element != "XFDL" && (element.size() < 5 || element.compare(element.size() - 5, 5, ":XFDL") != 0)) return 0;
    for (const char *attribute : {" version=\"", " version='"}) {
        const size_t v = tag.find(attribute);
        // Both patterns are 10 characters long. An attribute that is found decides alone: if its
        // value is unreadable the answer is 0 and the namespace is not tried.
        if (v != std::string::npos) return version_at(tag, v + 10);
    }
    // Without the attribute the version comes from the namespace: "/XFDL/6.5" gives 0x06050000.
    const size_t ns = tag.find("/XFDL/");
    return ns == std::string::npos ? 0 : version_at(tag, ns + 6);
}

bool save_as_shown(uint32_t formVersion, bool prefsForm) {
    // An unknown version shows the command, even for a preferences form.
    if (formVersion == 0) return true;
    return formVersion >= kViewerApiVersion && !prefsForm;
}

// The policies match the fallbacks in read_viewer_settings; scrollFieldsOnZoom matters more, as
// reading leaves it alone when the setting is absent.
void reset_viewer_settings(ViewerSettings *s) {
    s->menuEnabled = kMenuAll;
    s->menuVisible = kMenuAll;
    s->modifiable = true;
    s->scrollFieldsOnZoom = true;
    s->submitPolicy = FormatPolicy::Deny;
    s->savePolicy = FormatPolicy::Warn;
    s->signPolicy = FormatPolicy::Warn;
    s->printPolicy = FormatPolicy::Warn;
    s->helpCursor = true;
    s->aboutBoxInfo.clear();
}

// The answer tells whether modifiable changed, not whether other settings did.
bool read_viewer_settings(ViewerSettings *s, const SettingLookup &lookup) {
    const bool wasModifiable = s->modifiable;
    const std::optional<std::string> modifiable = lookup("[modifiable]");
    s->modifiable = !modifiable || *modifiable != "off";
    const std::optional<std::string> scroll = lookup("[scrollfieldsonzoom]");
    // Unlike the settings around it, a missing or empty value keeps what was there before.
    if (scroll && !scroll->empty()) s->scrollFieldsOnZoom = *scroll != "off";
    s->submitPolicy = policy_of(lookup("[submitwithformaterrors]"), FormatPolicy::Deny);
    s->savePolicy = policy_of(lookup("[savewithformaterrors]"), FormatPolicy::Warn);
    s->signPolicy = policy_of(lookup("[signwithformaterrors]"), FormatPolicy::Warn);
    s->printPolicy = policy_of(lookup("[printwithformaterrors]"), FormatPolicy::Warn);
    const std::optional<std::string> cursor = lookup("[helpcursor]");
    s->helpCursor = !(cursor && *cursor == "arrow");
    const std::optional<std::string> about = lookup("[aboutboxinfo]");
    s->aboutBoxInfo = about ? *about : std::string();
    // The two masks are independent: "hidden" clears only the visible bit and "off" only the
    // enabled one. Any other value sets both again, so an earlier form's restrictions do not
    // linger.
    for (const MenuEntry &e : kMenuEntries) {
        const std::optional<std::string> v = lookup(e.reference);
        if (v && *v == "hidden") s->menuVisible &= ~e.bit;
        else s->menuVisible |= e.bit;
        if (v && *v == "off") s->menuEnabled &= ~e.bit;
        else s->menuEnabled |= e.bit;
    }
    return wasModifiable != s->modifiable;
}

// Only the last path component counts, in any letter case: "/a/TMP1" and "/a/x.Tmp" match,
// "/tmp/form" does not, nor does a name without a slash.
bool is_temp_file_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    if (name.size() >= 3 && ::strncasecmp(name.c_str(), "tmp", 3) == 0) return true;
    return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".tmp") == 0;
}

CloseState::Outcome CloseState::request(bool hasRequests, bool printing, bool *minimise) {
    state_ = 2;
    *minimise = false;
    if (!hasRequests && !printing) return Outcome::Close;
    *minimise = hideOnPendingClose_;
    // Set after its old value was handed out, so a further request that has to wait asks for the
    // window to be minimised.
    hideOnPendingClose_ = true;
    return Outcome::Wait;
}

bool CloseState::resume() {
    // A request is taken up once: the state drops to 0, and a second call answers false until
    // request runs again.
    if (state_ <= 1) return false;
    state_ = 0;
    return true;
}

} // namespace tb::viewer
