// The viewer's preference dialog as references see it: the map itself is shared with the
// form functions (modulekit), so that both read the same configuration keys and no others.
#include "reference/reference.h"

#include "modulekit/preferences.h"

namespace tb::compute {

const char16_t *PreferenceKeyOf(std::u16string_view field, const char16_t **radioValue) {
    return modulekit::preference_key_of(field, radioValue);
}

} // namespace tb::compute
