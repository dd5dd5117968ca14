// The document's wait: while a signing ceremony runs for the form (its dialog shown, hidden
// or not yet up), while the UI thread waits for a signer's list server and while a form is
// still being read, the form is in the middle of something that no command may act on. A
// wait is a state of the document, not of a dialog: for as long as it lasts, what the person
// does to the viewer's windows (keys, clicks, wheel turns, the tool bar's keys) is held and
// delivered in order once it is over, and a command that comes another way waits its turn.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace tb::viewer {

enum class WaitKind {
    Check,    // a wait for a list server, or another check of the signatures
    Ceremony, // a signing ceremony: it may change the form
    Reading,  // a form is being read for the document
};

// While one lives, the document waits. Made and ended on the UI thread; they nest.
class DocumentWait {
  public:
    explicit DocumentWait(WaitKind kind);
    ~DocumentWait();
    DocumentWait(const DocumentWait &) = delete;
    DocumentWait &operator=(const DocumentWait &) = delete;

  private:
    WaitKind kind_;
};

// True while any wait lasts.
bool document_waiting();
// True while a wait of this kind lasts.
bool document_waiting(WaitKind kind);
// True while a wait lasts or what was held during one has not all been delivered yet: a
// command asked now comes after it.
bool document_busy();
// True while input is held for delivery after a wait.
bool input_held();
// True while anything is held for after a wait: input, or a command waiting its turn.
bool held_for_after_wait();

// The windows whose input is held during a wait (the main window; a dialog of the ceremony
// or a question it asks is a window of its own and takes its input meanwhile). A window
// goes from the list when it is destroyed.
void hold_input_during_waits(QWidget *window);

// Runs `what` now when nothing waits, else in its turn once the wait is over: after the
// input held before it was asked for, before the input that came after.
void after_document_wait(std::function<void()> what);

} // namespace tb::viewer
