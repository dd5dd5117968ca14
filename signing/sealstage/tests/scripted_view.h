// A view of the signing ceremony for the tests: it gives the viewer dialog's commands
// from a script, records every state the dialog shows, and answers lists and questions as
// set.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ceremony/view.h"

namespace tb::sealstage {

struct ScriptedView : CeremonyView {
    std::vector<int32_t> script;             // commands the "user" gives, in order
    std::vector<ViewerState> shown;          // the state before each command and at the end
    std::vector<int32_t> outcomes;           // what each command answered
    int32_t choice = 0;                      // the index the user picks
    std::vector<std::u16string> choiceLines; // what the list showed
    std::function<void()> duringChoice;      // runs while the list is open
    std::vector<std::pair<std::u16string, std::u16string>> informed, asked;
    std::deque<bool> answers;
    int32_t beeps = 0;
    std::u16string advancedPlain;
    ViewerDialog *dialog = nullptr;

    int32_t run_viewer(uintptr_t, ViewerDialog &d) override {
        dialog = &d;
        for (int32_t cmd : script) {
            ViewerState s;
            d.refresh(&s);
            shown.push_back(s);
            int32_t r = d.command(cmd);
            outcomes.push_back(r);
            if (r != 0) {
                dialog = nullptr;
                return r < 0 ? -1 : 0;
            }
        }
        ViewerState s;
        d.refresh(&s);
        shown.push_back(s);
        dialog = nullptr;
        return 0;
    }
    int32_t choose(uintptr_t, const std::u16string &, const std::vector<std::u16string> &lines) override {
        choiceLines = lines;
        if (duringChoice) duringChoice();
        return choice;
    }
    void inform(uintptr_t, const std::u16string &t, const std::u16string &title) override {
        informed.emplace_back(t, title);
    }
    bool confirm(uintptr_t, const std::u16string &t, const std::u16string &title) override {
        asked.emplace_back(t, title);
        bool a = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void beep() override { ++beeps; }
    int32_t show_advanced(uintptr_t, const std::u16string &, const std::u16string &plain) override {
        advancedPlain = plain;
        return 0;
    }
};

} // namespace tb::sealstage
