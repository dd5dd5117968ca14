// The viewer's preferences: names from the viewer bundle, values from the configuration
// manager, and the viewer's defaults and typed readings. The two sources are seams, so the
// rules can be checked without a started system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tb::viewer {

// Bundle ids of the preferences the viewer reads.
enum PrefId : uint32_t {
    kPrefCertIdentityFilter = 7252,
    kPrefPrintRadiosAsChecks = 7253,
    kPrefPrintRadiosWithoutValues = 7254,
    kPrefPrintSingleLineFieldsAsLines = 7256,
    kPrefPrintFormBorder = 7257,
    kPrefPrintBlackAndWhite = 7259,
    kPrefPageOverlap = 7261,
    kPrefDisplayBoundingBoxes = 7262,
    kPrefRedGamma = 7266,
    kPrefGreenGamma = 7267,
    kPrefBlueGamma = 7268,
    kPrefNetworkAccess = 7269,
    kPrefPredictiveChecking = 7270,
    kPrefAbsoluteConvert = 7273,
    kPrefIgnoreSaveFormat = 7274,
    kPrefKioskMode = 7275,
    kPrefPrefsModifiable = 7277,
    kPrefFocusIndicator = 7806,
    kPrefForbidTaboutOnMandatory = 7862,
    kPrefForbidTaboutOnError = 7863,
    kPrefCheckBoxStyle = 7874,
    kPrefLocale = 7178,
    kPrefPrintedPageLayout = 8123,
    kPrefPrintScrollbarsOnFields = 8124,
    kPrefPrintPagesSeparately = 8125,
    kPrefZoomFactor = 8150,
    kPrefDebugFormsDirectory = 8192,
    kPrefUseSystemColors = 8255,
    kPrefScrollFieldsOnZoom = 8284,
};

// Bundle ids of the words the preferences compare with.
inline constexpr uint32_t kTextOn = 7994;               // "on"
inline constexpr uint32_t kTextOffline = 8030;          // "OFFLINE"
inline constexpr uint32_t kTextOnlineBackup = 8040;     // "ONLINE_BACKUP"
inline constexpr uint32_t kTextCheckBoxX = 8121;        // "X"
inline constexpr uint32_t kTextFitToPage = 8122;        // "fitToPage"
inline constexpr uint32_t kTextTileOneDirection = 7263; // "tileOneDirection"
inline constexpr uint32_t kTextTileTwoDirections = 7264;
inline constexpr uint32_t kTextShrinkToPage = 8191;

enum class PageLayout { ShrinkToPage = 0, TileOneDirection = 1, TileTwoDirections = 2, FitToPage = 3 };

// The one table of the viewer's defaults: what a preference is when the configuration has
// no value for it. Every reader of a preference and the start-up's filling of a profile
// take their defaults from here (null: no default, the preference is absent).
struct PrefDefault {
    uint32_t id;
    const char *value;
};
const PrefDefault *pref_default(uint32_t id);
// Every preference of the table that has a default, in table order.
std::vector<PrefDefault> pref_defaults();

// The configuration keys that the preferences form writes: the keys of the "[output]"
// section of the configuration template (one "key = expression" a line, "#" lines are
// comments), without those holding "__", in the template's order.
std::vector<std::string> template_output_keys(const std::string &templateText);

class ViewerPrefs {
  public:
    // The bundle text of an id ("" when the bundle has none).
    using Texts = std::function<std::string(uint32_t id)>;
    // The configuration's value of a preference name, or none.
    using Values = std::function<std::optional<std::string>(const std::string &name)>;
    using Store = std::function<bool(const std::string &name, const std::string &value)>;

    ViewerPrefs(Texts texts, Values values, Store store = {});

    bool get_bool(uint32_t id) const;
    int get_int(uint32_t id) const;
    double get_double(uint32_t id) const;
    std::optional<std::string> get_string(uint32_t id) const;
    bool set_int(uint32_t id, int value) const;

    PageLayout printed_page_layout() const;
    bool is_check_box_style_x() const;
    bool is_offline() const;
    bool is_online_backup() const;

  private:
    std::optional<std::string> value_of(uint32_t id) const;
    Texts texts_;
    Values values_;
    Store store_;
};

} // namespace tb::viewer
