// The button item (see button_item.h); what it does with its widget is in button_widget.cpp.
#include "items/button_item.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "formNodeP.h"
#include "images/image_header.h"
#include "items/node_access.h"
#include "items/probe_errors.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
// Gives a button its picture, colours, spoken text and response to clicks. register_item decodes
// the picture and keeps it, and record_click does nothing until one is kept. The task is worked
// out from the node at the time of the click: on_clicked hands it to the host, while record_click
// uses it to decide whether the click's position and the picture's box are written into the form.
constexpr uint32_t kWordButton = 7876; // "button"

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
int16_t clamp16(int v) {
    return static_cast<int16_t>(
        std::clamp(v, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
}
} // namespace

ImageMapArguments image_map_arguments(int x, int y, int windowWidth, int windowHeight, int mode, int imageWidth,
                                      int imageHeight) {
    // The box starts at 0, 0 and is five pixels smaller than the window each way. A 105 by 105
    // window with a 40 by 20 picture in clip mode gives left 30, top 40, width 40 and height 20.
    int bx = 0, by = 0, bw = windowWidth - 5, bh = windowHeight - 5;
    FitImageRect(bx, by, bw, bh, mode, imageWidth, imageHeight);
    ImageMapArguments a;
    // The click stays relative to the window: left and top are passed beside it, not subtracted
    // from it.
    a.x = clamp16(x);
    a.y = clamp16(y);
    a.left = clamp16(std::max(bx, 0));
    a.top = clamp16(std::max(by, 0));
    a.width = clamp16(bw);
    a.height = clamp16(bh);
    return a;
}

// ---- ButtonTask

void ButtonTask::on_activating(int32_t state) {
    // Pressing a button moves the focus to it first.
    if (state != kActivatedMaybe) return;
    auto *button = dynamic_cast<ButtonItem *>(item());
    if (!button) return;
    if (QWidget *w = button->widget(); w && !w->hasFocus()) w->setFocus(Qt::MouseFocusReason);
}

int32_t ButtonTask::task_type() const {
    VQSObject node = item() ? item()->node() : nullptr;
    return item_task_type(node, default_task_type(node));
}

// ---- ButtonItem

ButtonItem::ButtonItem(ItemList *list, VQSObject node, bool printing)
    : InteractiveItem(list, node, printing), task_(this, list ? list->host() : nullptr) {}

InteractiveItem *make_button_item(ItemList *list, VQSObject node, bool printing) {
    return new ButtonItem(list, node, printing);
}

// Reads the size from the encoded header, so it does not depend on the picture register_item
// keeps. Absent or unrecognised data leaves 0 by 0.
void ButtonItem::image_size(int32_t &width, int32_t &height) {
    width = height = 0;
    if (!option_valid(type(), "image")) return;
    const std::vector<uint8_t> bytes = image_option_bytes(node_);
    int w = 0, h = 0;
    if (!bytes.empty() && GetImageSizeFromHeader(bytes.data(), bytes.size(), w, h) == 0) {
        width = w;
        height = h;
    }
}

void ButtonItem::register_item() {
    InteractiveItem::register_item();
    // The old picture goes first, so an item whose image was emptied or no longer decodes ends up
    // with none instead of the previous one.
    image_.reset();
    if (!option_valid(type(), "image")) return;
    const std::vector<uint8_t> bytes = image_option_bytes(node_);
    if (bytes.empty()) return;
    // The default gamma is 1.0 for each channel: the user's preferences are not applied here.
    auto image = std::make_unique<FormImage>(bytes.data(), bytes.size(), ImageGamma{});
    if (!image->failed()) image_ = std::move(image);
}

int ButtonItem::image_mode() { return image_mode_of(reference_literal(node_, "imagemode").value_or("")); }

int32_t ButtonItem::line_spacing() { return line_spacing_option(); }

Colour ButtonItem::bg_colour() {
    PaneSurface *p = pane();
    // A missing pane or surface counts as enabled, so an active button without a widget keeps its
    // own colour instead of turning grey.
    const bool paneEnabled = !p || !p->surface() || p->surface()->isEnabled();
    if (node_ && is_active() && paneEnabled) return InteractiveItem::bg_colour();
    Colour grey;
    grey.set(128, 128, 128, false);
    return grey;
}

Colour ButtonItem::default_bg_colour() {
    Colour c;
    c.set(192, 192, 192, false);
    return c;
}

void ButtonItem::on_value_changed() { refresh(); }

bool ButtonItem::passes_key_on(const KeyStroke &key) { return tb::viewer::passes_key_on(type(), key, {}); }

std::string ButtonItem::spoken_text() {
    std::string out = value().value_or("") + " " + bundle_string(kWordButton, 0, false);
    const std::string acc = reference_literal(node_, "acclabel").value_or("");
    if (!acc.empty()) out += " " + acc + " ";
    return out;
}

// The label replaces the value here, whereas spoken_text adds it after the value and the button
// word.
std::string ButtonItem::accessible_name() {
    const std::string acc = reference_literal(node_, "acclabel").value_or("");
    return acc.empty() ? value().value_or("") : acc;
}

void ButtonItem::on_clicked() {
    if (PageHost *h = host(); h && node_) h->run_task(node_, task_.task_type());
}

void ButtonItem::record_click(int x, int y, int windowWidth, int windowHeight) {
    const int32_t t = task_.task_type();
    if (t == task_type::kCancel || t == task_type::kReplace || t == task_type::kSignature) return;
    if (!image_ || !node_) return;
    {
        const ProbeErrors probe;
        int32_t locked = 0;
        // A locked node keeps the coordinates it has, and the form is not marked as modified.
        if (ZFLIsWriteable(node_, 0, &locked) == 0 && locked) return;
    }
    const ImageMapArguments a =
        image_map_arguments(x, y, windowWidth, windowHeight, image_mode(), image_->width(), image_->height());
    // The coordinates are written before the host is told, so they are already in the node when it
    // applies the form's changes.
    ZFLSetCoordinates(node_, a.x, a.y, a.left, a.top, a.width, a.height);
    if (PageHost *h = host()) {
        h->mark_modified();
        h->apply_form_changes();
    }
}

} // namespace tb::viewer
