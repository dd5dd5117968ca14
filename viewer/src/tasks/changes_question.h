// The question about unsaved changes ("Do you want to save changes?"): while it is up, what
// the person typed is in the form and only their answer decides what becomes of it. Nothing
// but that answer (or a signal) ends the viewer meanwhile: a further close of the window is
// refused (the question stays up), and what an embedding host asks waits for the answer.
#pragma once

#include <functional>

namespace tb::viewer {

// While one lives, the question is up. Made and ended on the UI thread; they nest.
class ChangesQuestion {
  public:
    ChangesQuestion();
    ~ChangesQuestion();
    ChangesQuestion(const ChangesQuestion &) = delete;
    ChangesQuestion &operator=(const ChangesQuestion &) = delete;
};

// True while a question about unsaved changes is up.
bool changes_question_up();

// Runs `what` now when no question is up, else from the event loop once the last one has
// been answered (after the code that asked it has gone on with the answer).
void after_changes_question(std::function<void()> what);

} // namespace tb::viewer
