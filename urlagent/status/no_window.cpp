// The status window where no display exists: the rows are kept and written to the debug
// log, nothing is shown, and every prompt is "not answered".
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamberly/debuglog.h"
#include "urlagent/status/no_window.h"

namespace tb::urlagent {

namespace {

// Keeps each request's row in a StatusRows and reports starts, changes and ends to the debug log
// instead of drawing them. Window controls such as show, minimise and delay do nothing, and a
// credentials prompt returns at once as not answered. The factories obtain it through
// make_no_window, and the Qt factory first asks display_available whether a window is worth
// trying.
class NoWindow final : public StatusWindow {
public:
    bool has_window() const override { return false; }

    void add_row(RowOwner owner) override {
        rows_.add(owner);
        DebugStringf("urlagent status: request %p started", owner);
    }
    void change(RowOwner owner, const std::optional<std::string_view>& text, int download, int upload,
                int third) override {
        const RowState* r = rows_.change(owner, text, download, upload, third);
        // Null means the owner has no row, so a change arriving before add_row or after remove_row
        // leaves no log line. The logged values are the stored ones after clamping, not the
        // arguments.
        if (r)
            DebugStringf("urlagent status: request %p up %d down %d: %s", owner, r->upload, r->download,
                         r->text.c_str());
    }
    void remove_row(RowOwner owner, bool) override {
        if (rows_.remove(owner)) DebugStringf("urlagent status: request %p ended", owner);
    }
    std::size_t row_count() const override { return rows_.size(); }
    std::optional<RowState> row(RowOwner owner) const override { return rows_.get(owner); }
    void set_show_delay_seconds(int) override {}
    void set_show_allowed(bool) override {}
    void show_now() override {}
    void minimise() override {}
    bool is_shown() const override { return false; }
    void show_about() override {}
    PromptAnswer ask_credentials(const PromptRequest&, Credentials&) override {
        return PromptAnswer::not_answered;
    }
    void process_events() override {}
    int next_wake_ms() const override { return -1; }

private:
    StatusRows rows_;
};

}  // namespace

std::unique_ptr<StatusWindow> make_no_window() { return std::make_unique<NoWindow>(); }

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        // A variable set to an empty string counts as unset. One non-empty name is enough, and
        // nothing is contacted here, so the display may still prove unreachable.
        if (v && *v) return true;
    }
    return false;
}

}  // namespace tb::urlagent
