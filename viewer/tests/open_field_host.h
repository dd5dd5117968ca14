// A field's host for a field widget on its own in a test: everything allowed and nothing
// heard. `multiLine` says whether the field holds more than one line.
#pragma once

#include "items/field_widget.h"

namespace tb::viewer::test {

struct OpenFieldHost : FieldHost {
    bool multiLine = true;
    bool field_active() override { return true; }
    int32_t field_edit_state(bool) override { return 0; }
    bool field_multi_line() override { return multiLine; }
    bool field_length_limited() override { return false; }
    bool field_fits(const QString &) override { return true; }
    bool field_has_check() override { return false; }
    int32_t field_check(const std::string &, int32_t) override { return 0; }
    int32_t field_commit() override { return 0; }
    bool field_can_leave() override { return true; }
    void field_key(const KeyStroke &) override {}
    void field_notify(int) override {}
};

} // namespace tb::viewer::test
