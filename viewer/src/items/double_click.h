// Whether a double click the platform reports to an item's widget is that widget's own.
//
// The platform makes a double click of any two presses close in time and place, wherever the
// first one went, and hands the widget under the second one the double click in place of
// its press: also when the first click went to a widget that has gone since (a button that
// turned the page, whose next page shows its own button in the same place). A double click
// counts as one click only on a widget that took a press before it; on a widget that never
// took one (made after the first press) it is a press of its own, so that every click a
// person makes is acted on.
#pragma once

namespace tb::viewer {

class OwnDoubleClick {
  public:
    // Every press the widget takes.
    void pressed() { pressed_ = true; }
    // Whether the double click pairs with a press this widget took.
    bool own() const { return pressed_; }

  private:
    bool pressed_ = false;
};

} // namespace tb::viewer
