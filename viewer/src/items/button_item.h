// The button item: a push button whose caption is its `value` (or whose face is its
// `image`) and whose task runs when it is clicked. Pressing it writes "maybe" into its
// `activated` option (and takes the focus); releasing it writes "off" again. The task
// itself goes to the page host's one task road.
#pragma once

#include <memory>
#include <string>

#include "items/activated_event.h"
#include "items/items.h"

namespace tb::viewer {

class ButtonWidget;

// A button's task: pressing moves the focus to the button first.
class ButtonTask : public ActivatedEvent {
  public:
    using ActivatedEvent::ActivatedEvent;
    void on_activating(int32_t state) override;
    // The `type` word's task, by default select in forms of 6.0 and later, else link.
    int32_t task_type() const;
};

class ButtonItem : public InteractiveItem {
  public:
    ButtonItem(ItemList *list, VQSObject node, bool printing);
    ~ButtonItem() override;

    void padding(int32_t &dx, int32_t &dy, bool hasImage) override { dx = dy = hasImage ? 5 : 6; }
    std::optional<std::string> measure_text() override { return value(); }
    void image_size(int32_t &width, int32_t &height) override;
    void register_item() override;
    int32_t line_spacing() override;
    int32_t default_justify() override { return 2; }
    // Grey 128 when the button is inactive, has no node or its pane is disabled.
    Colour bg_colour() override;
    Colour default_bg_colour() override;
    bool create_widget() override;
    void detach_widget() override;
    void on_value_changed() override;
    // Enter, keypad Enter and space stay with the button.
    bool passes_key_on(const KeyStroke &key) override;
    bool is_pressed() override;

    ButtonTask &task() { return task_; }
    ButtonWidget *button_widget() const;
    // The decoded picture of the button's image, or null.
    const FormImage *image() const { return image_.get(); }
    // The image mode of `imagemode`: clip, scale, or resize (the default).
    int image_mode();
    // The value, " button", and the acc label between blanks when there is one.
    std::string spoken_text();
    std::string spoken() override { return spoken_text(); }
    // The acc label when the form gives one, otherwise the caption (the value): a button
    // has no label of its own.
    std::string accessible_name() override;
    // A click: the task runs through the host's task road.
    void on_clicked();
    // An image button's click point goes into `coordinates` (not for cancel, replace and
    // signature buttons, nor for a button locked by a signature).
    void record_click(int x, int y, int windowWidth, int windowHeight);

  private:
    ButtonTask task_;
    std::unique_ptr<FormImage> image_;
};

// The arguments of the coordinates call: a point and an image box in 16-bit values. Values
// beyond the 16-bit range are clamped (a large zoomed window would otherwise wrap).
struct ImageMapArguments {
    int16_t x = 0, y = 0, left = 0, top = 0, width = 0, height = 0;
    bool operator==(const ImageMapArguments &) const = default;
};
// The click (x, y) in a window of that size, the box (0, 0, width - 5, height - 5) fitted
// to the picture for the mode, negative offsets counted as 0.
ImageMapArguments image_map_arguments(int x, int y, int windowWidth, int windowHeight, int mode, int imageWidth,
                                      int imageHeight);

} // namespace tb::viewer
