// Whether a double click the platform reports to an item's widget is that widget's own.
//
// The platform makes a double click of any two presses close in time and place, wherever the
// first one went, and hands the widget under the second one the double click in place of
// its press: also when the first click went to a widget that is gone, or moved, since (a
// button that turned the page, whose next page shows its own button in the same place). A
// double click counts as one click only on the widget that took the first press too; on
// any other it is a press of its own, so that every click a person makes is acted on.
#pragma once

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <optional>

namespace tb::viewer {

class OwnDoubleClick {
  public:
    // Every press the widget takes.
    void pressed(const QMouseEvent &press) { last_ = press.timestamp(); }
    // Whether the widget took the press the double click pairs with: its last press came
    // within the platform's double-click time before it.
    bool own(const QMouseEvent &doubleClick) const {
        if (!last_ || doubleClick.timestamp() < *last_) return false;
        const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        return doubleClick.timestamp() - *last_ <= interval;
    }

  private:
    std::optional<quint64> last_;
};

} // namespace tb::viewer
