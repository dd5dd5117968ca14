// Shared pieces of the compute and format tests. They run with the system started and
// call the model's compute and format functions of their own copy of the module's code
// (the test programs link it), on forms parsed by the DOM of the started system:
//  - a document record (the form globals) attached to a parsed document as the object
//    model attaches it, and the record lookup of the core when the core has none yet;
//  - a recording compute system and a stand-in "XFDL" compute engine, both classes of
//    the test, whose calls go to one log;
//  - listener objects that run a model handler, registered as the model registers them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ComputeManager.h"
#include "Document.h"
#include "Element.h"
#include "EventListener.h"
#include "Node.h"
#include "VQSUserData.h"
#include "VQS_API.h"
#include "module/model.h"
#include "system_dom.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

namespace computetest {

using namespace xdomtest;

inline constexpr uint32_t kV = 0x01000300u;
inline constexpr const char16_t *kRecordKey = u"com.Tamberly.formmodel.ObjectModelManager";
inline constexpr const char16_t *kXfdl60 = u"http://www.tamberly.example/XFDL/6.0";

// A class of the test with one own level after the root: `slots` procedures of wide strings.
inline int32_t register_test_class(const char16_t *name, const std::vector<VQSProc> &slots,
                                   uint32_t tableVersion = kV) {
    std::vector<unsigned char> table(sizeof(EPV) + sizeof(VQSProc) * slots.size());
    auto *epv = reinterpret_cast<EPV *>(table.data());
    epv->slotCount = static_cast<int32_t>(slots.size());
    epv->version = tableVersion;
    for (size_t i = 0; i < slots.size(); ++i) epv->slots[i] = slots[i];
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = slots.empty() ? 1 : 2;
    desc->levels[0] = nullptr;
    if (!slots.empty()) desc->levels[1] = epv;
    return VQSObject_RegisterClassW(name, kV, kV, u"com.vexo.VQSObject", VQS_ROOT_VERSION, 0x402, desc);
}

// The name a log uses for a node: its "sid", else its parent's sid and its local name.
inline std::string label(VQSObject node) {
    if (!node) return "-";
    TBWChar *sid = nullptr;
    Element_GetAttributeByNameW(node, nullptr, u"sid", &sid);
    if (sid) return take(sid);
    TBWChar *local = nullptr;
    Node_GetLocalNameW(node, &local);
    Ref parent;
    Node_GetParentNode(node, parent.out());
    return label(parent) + "." + take(local);
}

// ---- the record lookup (procedure 697), where the core brings none yet ----

inline int32_t record_of(void *document, void **globals) {
    if (!document || !globals) return -1;
    *globals = nullptr;
    Ref value;
    if (Node_GetUserDataW(static_cast<VQSObject>(document), kRecordKey, value.out()) != 0 || !value) return -1;
    intptr_t address = 0;
    if (VQUDGetRaw(value, &address) != 0) return -1;
    *globals = reinterpret_cast<void *>(address);
    return 0;
}

// Attaches `globals` to the document as the model's record, and makes sure the record
// lookup answers for it.
inline void attach_record(VQSObject document, TBFormGlobals *globals) {
    Ref value(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
    ASSERT_NE(value.o, nullptr);
    ASSERT_EQ(VQUDSetRaw(value, reinterpret_cast<intptr_t>(globals)), 0);
    ASSERT_EQ(Node_SetUserDataW(document, kRecordKey, value, nullptr), 0);
    void *found = nullptr;
    if (FormModel_GetGlobals(document, &found) == 0 && found == globals) return;
    Ref api;
    ASSERT_EQ(VQS_API_GetSingleton(api.out()), 0);
    ASSERT_EQ(VQSCoreSetProcedure(api, 697, reinterpret_cast<intptr_t>(&record_of), 0), 0);
    clear_errors();
    ASSERT_EQ(FormModel_GetGlobals(document, &found), 0);
    ASSERT_EQ(found, globals);
}

// ---- the recording compute system and the stand-in engine ----

inline std::vector<std::string> g_log;
// What each compute made by the engine stands for: "<formula>@<node>".
inline std::map<VQSObject, std::string> g_computes;
inline int32_t g_systemStatus = 0; // what the compute system's methods answer
// Every compute the engine made, in order.
inline std::vector<std::string> g_parsed;

inline std::string compute_name(VQSObject compute) {
    auto it = g_computes.find(compute);
    return it == g_computes.end() ? "?" : it->second;
}

inline int32_t system_add(VQSObject, VQSObject compute, int32_t flags) {
    g_log.push_back("add " + compute_name(compute) + " flags " + std::to_string(flags));
    return g_systemStatus;
}
inline int32_t system_remove_all(VQSObject, VQSObject node, int32_t key) {
    g_log.push_back("removeAll " + label(node) + " key " + std::to_string(key));
    return g_systemStatus;
}
inline int32_t system_event(VQSObject, int32_t type, VQSObject node) {
    g_log.push_back("event " + std::to_string(type) + " " + label(node));
    return g_systemStatus;
}
inline int32_t system_execute(VQSObject, VQSObject compute) {
    g_log.push_back("execute " + compute_name(compute));
    return g_systemStatus;
}

inline int32_t engine_name(VQSObject, TBWChar **name) {
    *name = cp_strdupW(u"XFDL");
    return 0;
}
inline TBStatus compute_gone(VQSObject compute) {
    g_computes.erase(compute);
    return 0;
}
inline int32_t engine_parse(VQSObject, const TBWChar *text, VQSObject context, VQSObject result, VQSObject,
                            VQSObject *out) {
    *out = VQSObject_AllocateObjectW(u"test.compute.Compute", kV, 0, 0);
    if (!*out) return -1;
    std::string name = a(text) + "@" + label(context);
    if (result != context) name += "->" + label(result);
    g_computes[*out] = name;
    g_parsed.push_back(name);
    return 0;
}

// What the compute module's compute system asks of a compute, answered as by a compute
// without references, nodes or notifier: the stand-in computes can join a real system.
inline int32_t compute_none(VQSObject, VQSObject *out) {
    *out = nullptr;
    return 0;
}
inline int32_t compute_set(VQSObject, VQSObject) { return 0; }
inline int32_t compute_execute(VQSObject) { return 0; }
inline int32_t compute_references(VQSObject, VQSObject *targets, VQSObject *paths, VQSObject **notifiers,
                                  int32_t *count, int32_t *complete) {
    *targets = *paths = nullptr;
    *notifiers = nullptr;
    *count = 0;
    *complete = -1;
    return 0;
}
inline std::vector<VQSProc> compute_slots() {
    auto none = reinterpret_cast<VQSProc>(&compute_none), set = reinterpret_cast<VQSProc>(&compute_set);
    return {none, set, none, set, none, set, none, set, nullptr, reinterpret_cast<VQSProc>(&compute_execute),
            reinterpret_cast<VQSProc>(&compute_references), nullptr};
}

// The classes, registered once for the test program.
inline void register_compute_classes() {
    static bool done = false;
    if (done) return;
    std::vector<VQSProc> system(10, nullptr);
    system[0] = reinterpret_cast<VQSProc>(&system_add);
    system[3] = reinterpret_cast<VQSProc>(&system_remove_all);
    system[4] = reinterpret_cast<VQSProc>(&system_event);
    system[7] = reinterpret_cast<VQSProc>(&system_execute);
    ASSERT_EQ(register_test_class(u"test.compute.RecordingSystem", system), 0);
    ASSERT_EQ(register_test_class(u"test.compute.XfdlEngine", {reinterpret_cast<VQSProc>(&engine_name),
                                                                reinterpret_cast<VQSProc>(&engine_parse)}),
              0);
    ASSERT_EQ(register_test_class(u"test.compute.Compute", compute_slots()), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListenerW(u"test.compute.Compute", kV, &compute_gone, 0), 0);
    done = true;
}

// The "XFDL" engine that the compute module files at start-up, taken out of the compute
// manager while this lives and filed again afterwards.
class EngineAside {
  public:
    EngineAside() {
        ComputeManager_GetSingleton(manager_.out());
        EXPECT_NE(manager_.o, nullptr);
        if (manager_) ComputeManager_GetComputeEngineW(manager_, u"XFDL", filed_.out());
        if (filed_) {
            EXPECT_EQ(ComputeManager_RemoveComputeEngine(manager_, filed_), 0);
        }
    }
    ~EngineAside() {
        if (filed_) ComputeManager_AddComputeEngine(manager_, filed_);
    }

  protected:
    Ref manager_, filed_;
};

// The stand-in engine filed with the compute manager, in place of the module's, while it
// lives.
class FiledEngine : EngineAside {
  public:
    FiledEngine() {
        register_compute_classes();
        engine_.o = VQSObject_AllocateObjectW(u"test.compute.XfdlEngine", kV, 0, 0);
        EXPECT_NE(engine_.o, nullptr);
        if (manager_ && engine_) {
            EXPECT_EQ(ComputeManager_AddComputeEngine(manager_, engine_), 0);
        }
    }
    ~FiledEngine() {
        if (manager_ && engine_) ComputeManager_RemoveComputeEngine(manager_, engine_);
    }

  private:
    Ref engine_;
};

// A reference that can be dropped early.
struct OwnedRoot : Ref {
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
};

// ---- listeners that run a model handler ----

inline VQSObject handler_listener(TBStatus (*handler)(VQSObject, VQSObject)) {
    VQSObject l = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", kV, -1, 0);
    if (l) EventListener_SetObjectProcW(l, reinterpret_cast<VQSProc>(handler), 118111);
    return l;
}

// Adds a listener running `handler` on `target` for each type (XFDL 6.0 namespace).
inline void listen(VQSObject target, TBStatus (*handler)(VQSObject, VQSObject),
                   std::initializer_list<const char16_t *> types, int32_t order, int32_t group = 0) {
    Ref l(handler_listener(handler));
    ASSERT_NE(l.o, nullptr);
    for (const char16_t *t : types) ASSERT_EQ(Node_AddEventListenerW(target, kXfdl60, t, l, order, group), 0);
}

// A parsed form with a record attached (compute system off, no read flags).
class FormWithRecord : public BuilderTest {
  protected:
    explicit FormWithRecord(const char *form) : form_(form) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuilderTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(load(form_));
    }
    void TearDown() override { drop(); }
    // Parses `form` into a new document with a new record (the previous one is dropped).
    void load(const char *form) {
        drop();
        parsed = std::make_unique<Result>();
        parse_with(builder, form, *parsed);
        ASSERT_EQ(parsed->status, 0);
        document = parsed->document.o;
        ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
        globals = TBFormGlobals{};
        globals.computeState = TB_COMPUTE_OFF;
        ASSERT_NO_FATAL_FAILURE(attach_record(document, &globals));
        g_log.clear();
        g_systemStatus = 0;
        clear_errors();
    }
    void drop() {
        root.reset();
        parsed.reset();
        document = nullptr;
        if (globals.computeSystem) VQSObject_ReleaseRef(globals.computeSystem);
        globals.computeSystem = nullptr;
    }
    // Gives the form a recording compute system in `state`.
    void use_compute_system(int32_t state) {
        ASSERT_NO_FATAL_FAILURE(register_compute_classes());
        if (!globals.computeSystem)
            globals.computeSystem = VQSObject_AllocateObjectW(u"test.compute.RecordingSystem", kV, 0, 0);
        ASSERT_NE(globals.computeSystem, nullptr);
        globals.computeState = state;
    }
    // The item of that sid on the page of that sid (a new reference), or none.
    VQSObject item(const char16_t *page, const char16_t *sid) {
        Ref p;
        VQSObject found = nullptr;
        Element_GetElementBySIDW(root, page, p.out());
        if (p) Element_GetElementBySIDW(p, sid, &found);
        return found;
    }
    // The option of that name of an item (a new reference), or none.
    static VQSObject option(VQSObject item, const char16_t *name) {
        VQSObject found = nullptr;
        if (item) Element_GetSingleByReferenceW(item, u"xfdl", name, 0, item, &found);
        return found;
    }
    TBFormGlobals globals{};
    std::unique_ptr<Result> parsed;
    VQSObject document = nullptr; // the parsed document (held by `parsed`)
    OwnedRoot root;

  private:
    const char *form_;
};

} // namespace computetest
