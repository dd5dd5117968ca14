// Tab and Shift+Tab as an item widget's own keys.
#pragma once

#include <QEvent>
#include <QKeyEvent>

namespace tb::viewer {

// Hands a Tab or Shift+Tab key press to `own` (the widget's key handling, which steps the
// page's tab order) and answers true; any other event is left to the caller. Left to Qt,
// the key would go its focus chain, which holds only the widgets made so far, so the
// fields still shown by their faces would be passed over.
template <typename Handle> bool take_tab_keys(QEvent *event, Handle own) {
    if (event->type() != QEvent::KeyPress) return false;
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) return false;
    own(k);
    return true;
}

} // namespace tb::viewer
