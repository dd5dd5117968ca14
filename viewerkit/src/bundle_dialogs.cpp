// Dialogs, menus and pictures of the bundles.
#include "viewerkit/bundle_dialogs.h"

#include <QBitmap>
#include <QColor>

#include "LocalizationManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/locale_resources.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

// A resource's bytes, or false when no bundle has it. Dialogs and menus are read from the
// table of the bundle module that holds them (as the manager finds it for the locale);
// raw data and bitmaps are handed out by the manager itself.
bool resource_bytes(uint32_t id, uint32_t type, const std::string &locale, std::string *out) {
    const char *name = locale.empty() ? nullptr : locale.c_str();
    if (type == resource::kDialog || type == resource::kMenu) {
        uint32_t handle = 0;
        if (LocalizationManager_GetResourceHandle(name, id, type, &handle) != 0 || handle == 0) return false;
        const TBResourceEntry *e = VQSFindResource(handle, type, id);
        if (!e || !e->bytes || e->size == 0) return false;
        out->assign(reinterpret_cast<const char *>(e->bytes), e->size);
        return true;
    }
    uint8_t *data = nullptr;
    int32_t size = 0;
    const int32_t st = LocalizationManager_GetResource(name, id, type, &data, &size);
    const bool ok = st == 0 && data && size > 0;
    if (ok) out->assign(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
    zt_free(data);
    return ok;
}

} // namespace

QPixmap bundle_bitmap(uint32_t id, const std::string &locale) {
    std::string bytes;
    QPixmap p;
    if (resource_bytes(id, resource::kBitmap, locale, &bytes))
        p.loadFromData(reinterpret_cast<const uchar *>(bytes.data()), static_cast<uint>(bytes.size()), "BMP");
    // Fuchsia is the pictures' key colour: its pixels show what lies behind the picture.
    if (!p.isNull()) p.setMask(p.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    return p;
}

ui::PictureSource bundle_pictures(const std::string &locale) {
    return [locale](ui::PictureKind kind, int id) {
        if (kind == ui::PictureKind::icon) return ui::standard_icon(id);
        return bundle_bitmap(static_cast<uint32_t>(id), locale);
    };
}

std::unique_ptr<ui::DescribedDialog> bundle_dialog(uint32_t id, QWidget *parent, std::string *why,
                                                   const std::string &locale) {
    std::string text;
    if (!resource_bytes(id, resource::kDialog, locale, &text)) {
        if (why) *why = "no bundle has dialog " + std::to_string(id);
        return nullptr;
    }
    return ui::build_dialog(text, static_cast<int>(id), parent, bundle_pictures(locale), why);
}

int run_bundle_dialog(uint32_t id, QWidget *parent) {
    std::unique_ptr<ui::DescribedDialog> d = bundle_dialog(id, parent);
    if (!d) return 2;
    ApiCallScope busy;
    return ui::run_modal(*d);
}

bool bundle_menu(uint32_t id, ui::MenuDescription *out, std::string *why, const std::string &locale) {
    std::string text;
    if (!resource_bytes(id, resource::kMenu, locale, &text)) {
        if (why) *why = "no bundle has menu " + std::to_string(id);
        return false;
    }
    return ui::read_menu_description(text, static_cast<int>(id), out, why);
}

} // namespace tb::viewer
