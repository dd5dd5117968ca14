// One class of the module registered once per process, then made creatable through the
// dictionary manager by its MIME or constraint types.
#pragma once

#include <cstdint>

#include "modulekit/classes.h"
#include "support/common.h"

namespace tb::dictionary {

struct ManagerTypes {
    const char16_t *const *names = nullptr; // in registration order
    int32_t count = 0;
    bool constraints = false;  // constraint types instead of dictionary MIME types
    uint32_t classVersion = 0; // the class version the manager creates
};

// The definition every dictionary class of the module starts from: a string dictionary
// (version 1.1 base) named `name` of `version`, answering back to version 1, with `flags`,
// reporting registration failures of `source` at `location`. The caller adds its levels.
inline modulekit::ClassDefinition string_dictionary_definition(const char16_t *name, uint32_t version, int32_t flags,
                                                            int32_t location, const char16_t *source) {
    modulekit::ClassDefinition def{};
    def.name = name;
    def.version = version;
    def.minVersion = kVersion1;
    def.base = u"com.vexo.StringDictionary";
    def.baseVersion = kVersion11;
    def.flags = flags;
    def.location = location;
    def.source = source;
    return def;
}

// Registers the class (nothing when its guard says it is registered). The guard is set as
// soon as the class, its function map and listeners are in; only then are the manager's
// types registered, so a failing type registration leaves the class registered and is not
// tried again. A failure registers 118 at the class's location under `source`.
int32_t register_dictionary_class(const modulekit::ClassDefinition &def, modulekit::ClassGuard &guard,
                                  const ManagerTypes &types);

// The module's classes, in their registration order.
int32_t register_filter_map_class();
int32_t register_xfdl_dictionary_class();
int32_t register_xfdl_iterator_class();
int32_t register_xml_dictionary_class();
int32_t register_url_encoded_class();
int32_t register_template_class();
int32_t register_edit_check_class();
int32_t register_mandatory_class();

} // namespace tb::dictionary
