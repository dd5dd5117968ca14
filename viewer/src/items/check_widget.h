// The painted check box of a check item, and what it shares with the radio button: the
// state, the window text "on" or "off", the keys, the clicks and the answers to screen
// readers. The widgets own no value: a click goes to the item, which writes the new value
// into the form and sets the widget's state.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "items/check_face.h"
#include "items/double_click.h"
#include "items/key_protocol.h"

namespace tb::viewer {

// What the widgets ask of their item (the check and radio items answer; tests answer with
// fakes).
class ToggleHost {
  public:
    virtual ~ToggleHost() = default;
    virtual ToggleLook toggle_look() = 0;
    // A click (mouse or space bar): the item decides whether it toggles.
    virtual void toggle_clicked() = 0;
    // The mouse went down on the widget.
    virtual void toggle_mouse_down() {}
    // A key the widget reports: Enter, Esc, F1-F12 and printable characters.
    virtual void toggle_key(const KeyStroke &key) = 0;
    // A notification for the pane: 102 next, 103 previous, 104 key activity, 105 focus.
    virtual void toggle_notify(int code) = 0;
    // The name a screen reader gives the item.
    virtual std::string toggle_name() = 0;
};

class ToggleWidget : public QWidget {
    Q_OBJECT
  public:
    ToggleWidget(QWidget *parent, ToggleHost *host, int32_t controlId);
    void detach() { host_ = nullptr; }
    ToggleHost *host() const { return host_; }
    int32_t control_id() const { return controlId_; }

    // 1 on, 0 off, 2 leaves the state as it is.
    void set_state(int state);
    void switch_on() { set_state(1); }
    bool is_on() const { return on_; }
    // "on" or "off" after the state.
    const QString &text() const { return text_; }
    // Held down with the mouse or the space bar.
    bool is_pressed() const { return down_; }
    // The states of the last drawing.
    bool drawn_pressed() const { return drawnPressed_; }
    bool drawn_focused() const { return drawnFocused_; }
    // The accessibility role of the widget (check box or radio button).
    virtual bool is_radio() const = 0;
    // Draws the widget's face into `r` on the screen.
    virtual void draw(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) = 0;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

  private:
    void notify(int code);
    void click();

    ToggleHost *host_;
    int32_t controlId_;
    bool on_ = false;
    bool down_ = false;
    bool spaceDown_ = false;
    bool drawnPressed_ = false, drawnFocused_ = false;
    OwnDoubleClick clicks_;
    QString text_ = QStringLiteral("off");
};

class CheckBoxWidget : public ToggleWidget {
    Q_OBJECT
  public:
    CheckBoxWidget(QWidget *parent, ToggleHost *host, int32_t controlId);
    bool is_radio() const override { return false; }
    void draw(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) override;
    // Prints the mark or the inactive pattern (never the frame or the face's fill) into
    // the box, in form pixels on the scaled painter.
    static void print(ToggleHost *host, ScalingDC &dc, int left, int top, int right, int bottom);
};

// The accessibility interfaces of the check box and radio button widgets are made by a
// factory installed once (by the first widget made, or here).
void install_toggle_accessibility();

} // namespace tb::viewer
