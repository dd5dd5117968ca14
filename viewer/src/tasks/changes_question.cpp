// The question about unsaved changes.
#include "tasks/changes_question.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <vector>

namespace tb::viewer {
namespace {

struct State {
    int up = 0;
    std::vector<std::function<void()>> after;
};

State &state() {
    static State s;
    return s;
}

} // namespace

ChangesQuestion::ChangesQuestion() { ++state().up; }

ChangesQuestion::~ChangesQuestion() {
    State &s = state();
    if (--s.up > 0 || s.after.empty()) return;
    std::vector<std::function<void()>> after = std::move(s.after);
    s.after.clear();
    // From the event loop: the asker goes on with the answer first.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [after = std::move(after)] {
                for (const std::function<void()> &what : after) after_changes_question(what);
            },
            Qt::QueuedConnection);
}

bool changes_question_up() { return state().up > 0; }

void after_changes_question(std::function<void()> what) {
    State &s = state();
    if (s.up == 0) {
        what();
        return;
    }
    s.after.push_back(std::move(what));
}

} // namespace tb::viewer
