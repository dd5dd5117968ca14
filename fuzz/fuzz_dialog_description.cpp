// The reader of the bundles' dialog and menu descriptions: any input is read or refused
// within its bounds; a dialog that is taken keeps its rules (unique ids, pictures only on
// picture controls).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/ui/description.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    tb::ui::DescriptionLimits limits;
    tb::ui::DialogDescription d;
    std::string why;
    if (tb::ui::read_dialog_description(text, 0, &d, &why, limits)) {
        check(d.controls.size() <= limits.maxEntries);
        check(d.title.size() <= limits.maxText);
        std::set<int> ids;
        for (const auto &c : d.controls) {
            check(c.id == -1 || ids.insert(c.id).second);
            check(c.picture == tb::ui::PictureKind::none || c.kind == tb::ui::ControlKind::picture);
            check(c.text.size() <= limits.maxText);
            check(tb::ui::shown_text(c.text).size() <= c.text.size());
        }
    } else {
        check(!why.empty());
    }
    tb::ui::MenuDescription m;
    if (tb::ui::read_menu_description(text, 0, &m, &why, limits)) check(m.entries.size() <= limits.maxEntries);
    return 0;
}
