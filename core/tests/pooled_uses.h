// Many uses of one pooled object, each registering listeners of every object event the way a
// wrapper or a bridge does at the point it takes the object: an object given back to its
// pool keeps nothing of the use it served. The tests of the core and of the libraries whose
// classes pool (they link core_static) run it for every pooled class of the registry.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "objects/object_system.h"
#include "platform/instrumented.h"

namespace pooleduses {

// What the listeners of the uses heard.
struct Heard {
    long activate = 0, inScope = 0, outOfScope = 0, passivate = 0, deleted = 0;
};
inline Heard g_heard;

inline int32_t heard_activate(VQSObject, uintptr_t) {
    ++g_heard.activate;
    return 0;
}
inline int32_t heard_in_scope(VQSObject, uintptr_t, AMArgsMap *) {
    ++g_heard.inScope;
    return 0;
}
inline int32_t heard_out_of_scope(VQSObject, uintptr_t) {
    ++g_heard.outOfScope;
    return 0;
}
inline int32_t heard_passivate(VQSObject, uintptr_t) {
    ++g_heard.passivate;
    return 0;
}
inline TBStatus heard_delete(VQSObject) {
    ++g_heard.deleted;
    return 0;
}

// The listeners one use registers: of every event, before and after the class's.
inline constexpr size_t kListenersAUse = 10;
inline bool listen_for_one_use(VQSObject o) {
    for (int32_t after : {0, 1})
        if (tb::core::VQSObject_RegisterActivateListenerImpl(o, &heard_activate, after, 0) != 0 ||
            tb::core::VQSObject_RegisterInScopeListenerImpl(o, &heard_in_scope, after, 0) != 0 ||
            tb::core::VQSObject_RegisterOutOfScopeListenerImpl(o, &heard_out_of_scope, after, 0) != 0 ||
            tb::core::VQSObject_RegisterPassivateListenerImpl(o, &heard_passivate, after, 0) != 0 ||
            tb::core::VQSObject_RegisterDeleteListener(o, &heard_delete, static_cast<int16_t>(after), 0) != 0)
            return false;
    return true;
}

// The uses a check makes: 100,000 in a plain build, where the heap in use tells what the
// uses left. A sanitizer's build runs each use many times slower, and where its checker
// keeps freed memory aside the heap says nothing: there the listeners' rows, which need no
// more than a few thousand uses, are the check.
inline constexpr long kUses = tb::platform::kHeapInUseTells && tb::platform::kInstrumentedWaitScale == 1 ? 100000 : 2000;

using tb::platform::heap_in_use;

// `make` makes (or takes from its pool) an object of the pooled class `what` and hands one
// reference over; `end` gives it back, so that it goes into its class's pool. Over `uses`
// uses of one object: each use finds the object with only what its making registered, its
// own listeners run once at its end (out of scope and passivate, two each), none of them at
// a later use's activation or scope or at the object's deletion, and the pooled object
// keeps none of its own listeners. The heap in use stays as it was after the first uses.
inline void check_uses(const std::string &what, const std::function<VQSObject()> &make,
                       const std::function<void(VQSObject)> &end, long uses = kUses) {
    SCOPED_TRACE(what);
    g_heard = {};
    VQSObject first = make();
    ASSERT_NE(first, nullptr) << "no object made";
    // What making the object registers itself (a class may give each use a listener).
    const size_t made = tb::core::own_listener_count(first);
    constexpr long kWarm = 100;
    size_t before = 0;
    VQSObject o = first;
    for (long use = 0; use < uses; ++use) {
        if (use == kWarm) before = heap_in_use();
        if (use > 0) {
            o = make();
            ASSERT_EQ(o, first) << "use " << use << ": the pool gave another object";
            ASSERT_EQ(tb::core::own_listener_count(o), made) << "use " << use << " found an earlier use's listeners";
        }
        ASSERT_TRUE(listen_for_one_use(o)) << "use " << use;
        ASSERT_EQ(tb::core::own_listener_count(o), made + kListenersAUse) << "use " << use;
        end(o);
        ASSERT_TRUE(tb::core::object_flags(o) & VQS_OBJ_POOLED) << "use " << use << ": not pooled";
        ASSERT_EQ(tb::core::own_listener_count(o), 0u) << "use " << use << ": the pooled object kept listeners";
        ASSERT_EQ(g_heard.outOfScope, 2 * (use + 1)) << "use " << use;
        ASSERT_EQ(g_heard.passivate, 2 * (use + 1)) << "use " << use;
        ASSERT_EQ(g_heard.activate, 0) << "use " << use << ": an earlier use's activate listener ran";
        ASSERT_EQ(g_heard.inScope, 0) << "use " << use << ": an earlier use's in-scope listener ran";
    }
    const size_t after = heap_in_use();
    // Freed for good: no listener of any use runs at the object's deletion.
    EXPECT_EQ(tb::core::VQSObject_PurgeCache(), 0);
    EXPECT_EQ(g_heard.deleted, 0) << "a use's delete listener ran at the pooled object's deletion";
    if (tb::platform::kHeapInUseTells && uses > kWarm) {
        // Ten listener records a use would be over 3 MiB over 100,000 uses.
        EXPECT_LT(after, before + 16 * 1024) << "the heap grew by " << (after - before) << " bytes over "
                                             << (uses - kWarm) << " uses";
    }
}

} // namespace pooleduses
