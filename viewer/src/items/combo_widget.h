// The combo box's two windows: the edit part where the user types (a field widget) and the
// button part at its right, a popup widget that owns the drop-down list. In date mode (a
// date format, a form of 6.1 or later, no cells) the button shows a calendar and opens the
// date picker instead of a list; Down in the edit part opens either.
#pragma once

#include <QPointer>

#include <functional>

#include "items/field_widget.h"
#include "items/popup_widget.h"

namespace tb::viewer {

class ComboButton;

// The button part asks what a popup asks, and about date mode.
using ComboOwner = PopupOwner;

class ComboField : public FieldWidget {
    Q_OBJECT
  public:
    ComboField(QWidget *parent, FieldHost *host, int32_t controlId);
    void set_button(ComboButton *button) { button_ = button; }
    ComboButton *button() const { return button_.data(); }

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

  private:
    QPointer<ComboButton> button_;
};

class ComboButton : public PopupWidget {
    Q_OBJECT
  public:
    // The combo body `bodyWidth` wide: the button part takes the popup button's width + 2,
    // the edit part the rest.
    ComboButton(QWidget *parent, ComboOwner *owner, int32_t bodyWidth, int32_t boxHeight, ComboField *edit);
    ~ComboButton() override;
    // The button part's width at 100 %.
    int32_t part_width() const { return partWidth_; }
    ComboField *edit() const { return edit_.data(); }
    ComboOwner *combo_owner() const { return comboOwner_; }
    void detach_combo() { comboOwner_ = nullptr; }
    void draw_box(QPainter &painter, const QRect &area) const override;
    // The calendar of date mode, drawn with one-pixel pens at the part's top left.
    static void draw_calendar(QPainter &painter);
    // Down from the edit part: opens the list or the date picker.
    void press_down();
    void release_down();

  protected:
    void open_list() override;
    void focusInEvent(QFocusEvent *event) override;
    QSize size100() const override { return QSize(partWidth_, boxHeight_); }

  private:
    ComboOwner *comboOwner_;
    QPointer<ComboField> edit_;
    int32_t partWidth_;
};

} // namespace tb::viewer
