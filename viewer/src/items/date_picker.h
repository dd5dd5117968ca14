// The date picker: a small calendar that opens beside an item so that the user picks a date
// with the mouse or the keys. It opens on the date the form gives (read with the date
// format of the option that receives it), places itself by the room around the item, and
// answers the picked date as "yyyy/mm/dd". Escape, a click outside the calendar and the
// focus moving to another window close it without a date.
#pragma once

#include <QCalendarWidget>
#include <QWidget>

#include <optional>
#include <string>

#include "items/list_rules.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

// The date a text names for the calendar: with an output node, read with the date format
// of the item that holds it (no format: nothing); without one, with the default reading.
// Only a real date is preselected.
std::optional<CalendarDate> date_picker_initial(VQSObject outputNode, const std::string &dateText);

class DatePicker : public QWidget {
    Q_OBJECT
  public:
    // The calendar beside `anchor` (its screen rectangle decides the place; none: the
    // screen's corner), opened on `initial` when given.
    DatePicker(QWidget *anchor, const std::optional<CalendarDate> &initial);
    QCalendarWidget *calendar() const { return calendar_; }
    // Shows the calendar and waits until it closes: the picked date, or none.
    std::optional<std::string> run();
    const std::optional<std::string> &picked() const { return picked_; }
    // The usable screen the placement reads (tests give their own).
    void set_screen(const ScreenRect &screen) { screen_ = screen; }
    // Places the window by the anchor's rectangle.
    void place();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void pick();

    QWidget *anchor_;
    QCalendarWidget *calendar_;
    std::optional<std::string> picked_;
    std::optional<ScreenRect> screen_;
    bool running_ = false;
};

// Runs the picker for an item's widget: the date text and the node that will receive it.
std::optional<std::string> show_date_picker(QWidget *anchor, VQSObject outputNode, const std::string &dateText);

} // namespace tb::viewer
