// The button widget: a painted push button on the page's surface (no native control). It
// draws a raised, focused or sunken three-dimensional frame and the button's caption or
// picture, turns the mouse, Enter and space into clicks, reports keys and Tab to its pane,
// refuses a Tab while the value fails its format, answers screen readers as a push
// button, and prints itself through the scaled painter.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "items/double_click.h"

namespace tb::viewer {

class ButtonItem;
class ScalingDC;

class ButtonWidget : public QWidget {
    Q_OBJECT
  public:
    ButtonWidget(QWidget *parent, ButtonItem *item, int32_t controlId);
    ~ButtonWidget() override;
    // The item goes before the widget: forget it (every handler then does nothing).
    void detach() { item_ = nullptr; }
    ButtonItem *item() const { return item_; }
    int32_t control_id() const { return controlId_; }
    bool is_down() const { return pressed_; }
    bool tab_release() const { return tabRelease_; }

    // Draws the button at 100 % within an area.
    void draw(QPainter &painter, const QRect &area);

    // Prints a button into (left, top, right, bottom) in form pixels: its picture, or its
    // value inset by 3 (word-wrapped, centred vertically); no frame.
    static void print(ButtonItem *item, ScalingDC &dc, int left, int top, int right, int bottom, int headerHeight,
                      int sheetBottom, int row);
    static void print_image(ButtonItem *item, ScalingDC &dc, int x, int y, int width, int height);

    // Deletes a widget on its own thread; from any other thread, or while the button's own
    // handler runs, the deletion is queued. The caller's pointer is cleared either way.
    static void destroy(QPointer<QWidget> &widget);

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

  private:
    // Held down or let go: the pressed-item mark and `activated` follow.
    void set_pressed(bool down);
    // A press at (x, y): an image map records the point, then the button goes down.
    void press_at(int x, int y);
    // A release: the button comes up and, when `click`, its task runs.
    void release(bool click);
    void on_tab(bool back);
    void notify(int code);

    ButtonItem *item_;
    int32_t controlId_;
    bool pressed_ = false;
    bool tabRelease_ = false;
    bool mouseDown_ = false;
    bool doubleClick_ = false;
    OwnDoubleClick clicks_;
    int depth_ = 0; // handlers running
    bool keyDown_ = false;
};

} // namespace tb::viewer
