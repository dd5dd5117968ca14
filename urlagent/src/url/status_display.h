// How the URL module shows its requests' rows: the one place it reaches a status display.
// Without a window the rows go to the debug log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tb::urlagent {

class StatusDisplay {
  public:
    virtual ~StatusDisplay() = default;
    // A new row for the text; its id.
    virtual int add_row(const std::string &text) = 0;
    // Progress in hundredths of a percent (-2 unknown, -1 unchanged).
    virtual void update_row(int row, int32_t progress, const std::string &text) = 0;
    virtual void remove_row(int row) = 0;
};

// The display in use.
StatusDisplay &status_display();
void set_status_display(std::unique_ptr<StatusDisplay> display);

} // namespace tb::urlagent
