// The viewer's preferences.
#include "prefs/viewer_prefs.h"

#include <cstdlib>
#include <strings.h>

namespace tb::viewer {

ViewerPrefs::ViewerPrefs(Texts texts, Values values, Store store)
    : texts_(std::move(texts)), values_(std::move(values)), store_(std::move(store)) {}

std::optional<std::string> ViewerPrefs::value_of(uint32_t id) const {
    const std::string name = texts_(id);
    if (name.empty()) return std::nullopt;
    return values_(name);
}

bool ViewerPrefs::get_bool(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    if (v) return *v == texts_(kTextOn);
    switch (id) {
    case kPrefPrintRadiosAsChecks:
    case kPrefPrintFormBorder:
    case kPrefPredictiveChecking:
    case kPrefPrefsModifiable:
    case kPrefScrollFieldsOnZoom:
        return true;
    default:
        return false;
    }
}

int ViewerPrefs::get_int(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    if (v && !v->empty()) {
        // Leading decimal digits (an optional sign), bounded to an int.
        const long long n = std::strtoll(v->c_str(), nullptr, 10);
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
        if (n < -0x7FFFFFFF) return -0x7FFFFFFF;
        return static_cast<int>(n);
    }
    if (id == kPrefPageOverlap) return 40;
    if (id == kPrefZoomFactor) return 100;
    return 0;
}

double ViewerPrefs::get_double(uint32_t id) const {
    const std::optional<std::string> v = value_of(id);
    if (v && !v->empty()) return std::strtod(v->c_str(), nullptr);
    return 1.0;
}

std::optional<std::string> ViewerPrefs::get_string(uint32_t id) const { return value_of(id); }

bool ViewerPrefs::set_int(uint32_t id, int value) const {
    const std::string name = texts_(id);
    return store_ && !name.empty() && store_(name, std::to_string(value));
}

PageLayout ViewerPrefs::printed_page_layout() const {
    const std::optional<std::string> v = value_of(kPrefPrintedPageLayout);
    if (!v) return PageLayout::FitToPage;
    if (*v == texts_(kTextShrinkToPage)) return PageLayout::ShrinkToPage;
    if (*v == texts_(kTextTileOneDirection)) return PageLayout::TileOneDirection;
    if (*v == texts_(kTextTileTwoDirections)) return PageLayout::TileTwoDirections;
    return PageLayout::FitToPage;
}

bool ViewerPrefs::is_check_box_style_x() const {
    const std::optional<std::string> v = value_of(kPrefCheckBoxStyle);
    return v && *v == texts_(kTextCheckBoxX);
}

bool ViewerPrefs::is_offline() const {
    const std::optional<std::string> v = value_of(kPrefNetworkAccess);
    return v && ::strcasecmp(v->c_str(), texts_(kTextOffline).c_str()) == 0;
}

bool ViewerPrefs::is_online_backup() const {
    const std::optional<std::string> v = value_of(kPrefNetworkAccess);
    return v && ::strcasecmp(v->c_str(), texts_(kTextOnlineBackup).c_str()) == 0;
}

bool ViewerPrefs::ever_filled() const { return value_of(kPrefDisplayBoundingBoxes).has_value(); }

} // namespace tb::viewer
