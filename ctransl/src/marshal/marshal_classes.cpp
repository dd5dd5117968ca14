// What the registrations of the marshal classes share.
#include "marshal/marshal_classes.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "MarshalParameter_impl.h" // TBMethodName
#include "platform/utf.h"

namespace tb::ctransl {

// Builds a class definition and hands it to the module kit, unless the guard shows the class is
// already registered. The generated method map is first turned into UTF-16 names indexed by slot;
// the definition points at them, so they live in static storage. One lock covers the guard test,
// the shared name lists and the registration, so two threads cannot register one class twice.
int32_t register_marshal_class(const char16_t *name, uint32_t version, uint32_t minVersion, EPV *own,
                               const ::TBMethodName *map, int32_t mapCount, VQSDeleteListenerProc onCreation,
                               VQSDeleteListenerProc onDestruction, int32_t location, modulekit::ClassGuard &guard) {
    // The names in slot order, kept for the life of the module.
    static std::mutex lock;
    static std::list<std::vector<std::u16string>> texts;
    // A list keeps its elements in place as it grows, so pointers taken for one class stay good
    // when the next is added.
    static std::list<std::vector<const char16_t *>> pointers;
    std::lock_guard<std::mutex> g(lock);
    if (guard.done == 0) return 0; // registered in this object system
    std::vector<std::u16string> &names = texts.emplace_back(static_cast<size_t>(mapCount));
    // An entry whose slot lies outside 0 to mapCount - 1 is skipped; a slot that no entry names
    // keeps an empty name.
    for (int32_t i = 0; i < mapCount; ++i)
        if (map[i].slot >= 0 && map[i].slot < mapCount) names[map[i].slot] = platform::utf8_to_utf16(map[i].name);
    std::vector<const char16_t *> &p = pointers.emplace_back();
    for (const std::u16string &n : names) p.push_back(n.c_str());

    modulekit::ClassDefinition def;
    def.name = name;
    def.version = version;
    def.minVersion = minVersion;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.flags = VQS_CLASS_COUNTED; // narrow slots
    def.location = location;
    def.source = u"src/translators/c/ctransl_ext";
    def.levelCount = 2;
    def.levels[1].table = own;
    def.functionNames = p.data();
    def.functionCount = mapCount;
    def.onCreation = onCreation;
    def.onDestruction = onDestruction;
    return modulekit::register_class(def, guard);
}

} // namespace tb::ctransl
