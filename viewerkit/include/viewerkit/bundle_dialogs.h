// The bundles' dialogs, menus and pictures at run time: descriptions and bitmaps asked of
// the localization manager (the chosen locale's bundles first, the English ones after
// them), built by the window layer's dialog builder. The viewer's dialogs, the URL agent's
// and the signing views' all come this way.
#pragma once

#include <QPixmap>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/dialog_builder.h"

namespace tb::viewer {

// Resource types of the bundles.
namespace resource {
inline constexpr uint32_t kData = 0, kBitmap = 2, kMenu = 4, kDialog = 5;
}

// A bitmap resource as a picture (null when no bundle has it or it does not decode).
QPixmap bundle_bitmap(uint32_t id, const std::string &locale = {});
// The picture source of bundle dialogs: bitmaps from the bundles, icons from the style.
ui::PictureSource bundle_pictures(const std::string &locale = {});

// The dialog `id` built from its bundle description, or null (with `why`) when no bundle
// has it or its description is refused.
std::unique_ptr<ui::DescribedDialog> bundle_dialog(uint32_t id, QWidget *parent, std::string *why = nullptr,
                                                   const std::string &locale = {});
// Runs the dialog `id` modally: its end code, or 2 (Cancel) when it cannot be had.
int run_bundle_dialog(uint32_t id, QWidget *parent);

// The menu `id` of the bundles; false (with `why`) when missing or refused.
bool bundle_menu(uint32_t id, ui::MenuDescription *out, std::string *why = nullptr, const std::string &locale = {});

} // namespace tb::viewer
