// The popup widget: a closed box showing the chosen entry with a button part and its red
// arrow; a click, Space or Down opens the entries in a drop-down window under the box (or
// above it when there is more room there), unless the form's computes turn the item's
// `activated` back off. Choosing an entry closes the list and tells the owner. The combo
// box's button part is a popup widget too.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <string>

#include "items/list_rules.h"
#include "items/list_widget.h"

namespace tb::viewer {

class ScalingDC;

// What the popup asks of its item, beyond what its list asks.
class PopupOwner : public ListOwner {
  public:
    // The text of the closed box.
    virtual std::string popup_display_text() = 0;
    // 1 left, 2 centre, 3 right.
    virtual int32_t popup_justify() = 0;
    virtual bool popup_has_border() = 0;
    // Locked by a signature: a click only beeps.
    virtual bool popup_locked() = 0;
    // 1 read-only (a click does nothing).
    virtual int32_t popup_edit_state() = 0;
    // The item's `activated` becomes "on" (open) or "off"; the computes run. Answers
    // whether it reads "on" afterwards.
    virtual bool popup_set_activated(bool on) = 0;
    // The entry at `index` was chosen.
    virtual void popup_chosen(int32_t index) = 0;
    // The screen's usable area (tests give their own).
    virtual std::optional<ScreenRect> popup_screen() { return std::nullopt; }
    // A combo box in date mode opens the date picker instead of a list.
    virtual bool combo_date_mode() { return false; }
    virtual void combo_show_date_picker() {}
};

class PopupWidget;

// The drop-down window: a borderless pop-up holding the list.
class DropDownWindow : public QWidget {
    Q_OBJECT
  public:
    DropDownWindow(PopupWidget *box, ListOwner *owner, int32_t bodyWidth);
    ListControl *list() const { return list_; }

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The release of a click that closed the list, caught on the pop-up's window or on the
    // window under the pointer.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    PopupWidget *box_;
    ListControl *list_;
    void stop_watching();
    // The widget a press outside the list went on to, until its release follows, and the
    // windows watched for that release (the pop-up's and the target's).
    QPointer<QWidget> clickTarget_;
    Qt::MouseButton clickButton_ = Qt::NoButton;
    QPointer<QWindow> watched_[2];
};

class PopupWidget : public QWidget {
    Q_OBJECT
  public:
    // `bodyWidth` x `boxHeight` the box at 100 %; `buttonOffset` a combo's edit width.
    PopupWidget(QWidget *parent, PopupOwner *owner, int32_t bodyWidth, int32_t boxHeight, int32_t buttonOffset = 0);
    ~PopupWidget() override;
    void detach();
    PopupOwner *owner() const { return owner_; }
    int32_t button_width() const { return buttonWidth_; }
    bool list_open() const { return listState_ == 5; }
    ListControl *list() const;
    DropDownWindow *drop_down() const { return drop_; }
    // Selects an entry of the list and repaints the box; answers the previous selection.
    int32_t select_index(int32_t index);
    // The button-up path: opens or closes the list (locked items beep, read-only ones do
    // nothing).
    void toggle_list();
    void close_list(bool takeFocus);
    void set_zoom(int32_t zoom) { zoom_ = zoom; update(); }
    int32_t zoom() const { return zoom_; }
    // Draws the closed box at 100 % into `area`.
    virtual void draw_box(QPainter &painter, const QRect &area) const;
    // The drop-down's choice, Tab or Escape.
    void on_drop_key(int key, bool chosen);

    // Prints a popup as its text only, single-line and centred vertically in the
    // rectangle inset by 3 at the sides and at most the body's height plus one.
    static void print(ScalingDC &dc, const QRect &box, int32_t bodyHeight, const std::u16string &text,
                      const FontEntry *font, uint32_t fontColour, int32_t justify);

    // The colour of the arrow and the face of the button part.
    static void draw_arrow(QPainter &painter, int right, int bottom, int buttonWidth);

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    virtual void open_list();
    // The 100 % size the box draws at.
    virtual QSize size100() const { return QSize(bodyWidth_ - buttonOffset_, boxHeight_); }

    PopupOwner *owner_;
    int32_t bodyWidth_, boxHeight_, buttonOffset_;
    int32_t buttonWidth_;
    int32_t listState_ = 0;
    bool pressed_ = false;
    bool focusMoved_ = false;
    int32_t zoom_ = 100;
    DropDownWindow *drop_ = nullptr;
};

// The screen reader's view of a popup or a combo box: role combo box, the item's acc label
// or label as its name, the box's text as its value, the focused state.
class PopupAccessible : public QAccessibleWidget {
  public:
    explicit PopupAccessible(QWidget *widget);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
};

} // namespace tb::viewer
