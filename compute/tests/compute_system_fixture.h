// The compute system's tests with the system started: stand-in computes of the test (a
// class on the Compute method table) whose references, result node and outcome each test
// sets, and whose executions go to one log. An execution that writes a result node raises
// the value-change event on its compute system, as the forms object model's change listener
// does when a compute writes its value. The nodes are elements of a parsed document.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComputeSystem.h"
#include "Compute.h"
#include "SimpleNodeList.h"
#include "compute_classes.h"
#include "system_dom.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace cstest {

using namespace xdomtest;

inline constexpr uint32_t kV = 0x01000300u;
inline constexpr const char16_t *kFakeClass = u"test.compute.StandInCompute";

// What one stand-in compute does.
struct Fake {
    std::string name;
    VQSObject system = nullptr; // as told by SetComputeSystem
    VQSObject context = nullptr, result = nullptr, notifier = nullptr;
    std::vector<VQSObject> targets, paths; // what its references read (not counted)
    int32_t complete = -1;                  // 0: a reference did not resolve
    int32_t failWith = 0;                   // what Execute answers
    std::atomic<int32_t> builds{0}, runs{0};
};

// The stand-ins by object; the log of executions (names in order) of the test's thread.
inline std::mutex g_fakesLock;
inline std::map<VQSObject, std::shared_ptr<Fake>> g_fakes;
inline thread_local std::vector<std::string> t_log;

inline std::shared_ptr<Fake> fake_of(VQSObject o) {
    std::lock_guard<std::mutex> g(g_fakesLock);
    auto it = g_fakes.find(o);
    return it == g_fakes.end() ? nullptr : it->second;
}

inline int32_t give(VQSObject o, VQSObject *out) {
    *out = o;
    return o ? VQSObject_AddRef(o) : 0;
}

inline int32_t fake_get_system(VQSObject o, VQSObject *s) { return give(fake_of(o)->system, s); }
inline int32_t fake_set_system(VQSObject o, VQSObject s) {
    fake_of(o)->system = s;
    return 0;
}
inline int32_t fake_get_context(VQSObject o, VQSObject *n) { return give(fake_of(o)->context, n); }
inline int32_t fake_set_context(VQSObject o, VQSObject n) {
    fake_of(o)->context = n;
    return 0;
}
inline int32_t fake_get_result(VQSObject o, VQSObject *n) { return give(fake_of(o)->result, n); }
inline int32_t fake_set_result(VQSObject o, VQSObject n) {
    fake_of(o)->result = n;
    return 0;
}
inline int32_t fake_get_notifier(VQSObject o, VQSObject *n) { return give(fake_of(o)->notifier, n); }
inline int32_t fake_set_notifier(VQSObject o, VQSObject n) {
    fake_of(o)->notifier = n;
    return 0;
}
inline int32_t fake_execute(VQSObject o) {
    auto f = fake_of(o);
    t_log.push_back(f->name);
    ++f->runs;
    if (f->failWith != 0) return f->failWith;
    // The written value raises its change event on the same thread.
    if (f->result && f->system) return ComputeSystem_Event(f->system, 1, f->result);
    return 0;
}
inline VQSObject node_list(const std::vector<VQSObject> &nodes) {
    VQSObject list = VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kV, -1, 0);
    for (VQSObject n : nodes) SimpleNodeList_AddNode(list, n);
    return list;
}
inline int32_t fake_build(VQSObject o, VQSObject *targets, VQSObject *paths, VQSObject **notifiers, int32_t *count,
                          int32_t *complete) {
    auto f = fake_of(o);
    ++f->builds;
    *targets = node_list(f->targets);
    *paths = node_list(f->paths);
    *notifiers = nullptr;
    *count = 0;
    *complete = f->complete;
    return 0;
}

inline void register_fake_class() {
    static bool done = false;
    if (done) return;
    std::vector<VQSProc> slots = {
        reinterpret_cast<VQSProc>(&fake_get_system),   reinterpret_cast<VQSProc>(&fake_set_system),
        reinterpret_cast<VQSProc>(&fake_get_context),  reinterpret_cast<VQSProc>(&fake_set_context),
        reinterpret_cast<VQSProc>(&fake_get_result),   reinterpret_cast<VQSProc>(&fake_set_result),
        reinterpret_cast<VQSProc>(&fake_get_notifier), reinterpret_cast<VQSProc>(&fake_set_notifier),
        nullptr,                                       reinterpret_cast<VQSProc>(&fake_execute),
        reinterpret_cast<VQSProc>(&fake_build),        nullptr};
    std::vector<unsigned char> table(sizeof(EPV) + sizeof(VQSProc) * slots.size());
    auto *epv = reinterpret_cast<EPV *>(table.data());
    epv->slotCount = static_cast<int32_t>(slots.size());
    epv->version = kV;
    for (size_t i = 0; i < slots.size(); ++i) epv->slots[i] = slots[i];
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = 2;
    desc->levels[0] = nullptr;
    desc->levels[1] = epv;
    ASSERT_EQ(VQSObject_RegisterClassW(kFakeClass, kV, kV, u"com.vexo.VQSObject", VQS_ROOT_VERSION, 0x402, desc), 0);
    done = true;
}

// A new stand-in (one reference for the caller) with its description.
inline VQSObject new_fake(const std::string &name, VQSObject result, std::vector<VQSObject> targets,
                          std::shared_ptr<Fake> *described = nullptr) {
    VQSObject o = VQSObject_AllocateObjectW(kFakeClass, kV, -1, 0);
    auto f = std::make_shared<Fake>();
    f->name = name;
    f->result = result;
    f->context = result;
    f->targets = std::move(targets);
    {
        std::lock_guard<std::mutex> g(g_fakesLock);
        g_fakes[o] = f;
    }
    if (described) *described = f;
    return o;
}

// Plain objects standing for nodes, one reference each, released together.
struct Nodes {
    std::vector<VQSObject> v;
    explicit Nodes(size_t count) {
        for (size_t i = 0; i < count; ++i)
            v.push_back(VQSObject_AllocateObjectW(u"com.Tamberly.dom.SimpleNodeList", kV, -1, 0));
    }
    ~Nodes() {
        for (VQSObject o : v) VQSObject_ReleaseRef(o);
    }
    Nodes(const Nodes &) = delete;
    Nodes &operator=(const Nodes &) = delete;
    VQSObject operator[](size_t i) const { return v[i]; }
};

inline VQSObject new_compute_system() {
    return VQSObject_AllocateObjectW(tb::compute::kComputeSystemClass, tb::compute::kComputeVersion, -1, 0);
}

inline std::string option_of(VQSObject system, const char16_t *name) {
    TBWChar *value = nullptr;
    if (ComputeSystem_GetOptionW(system, name, &value) != 0) return "<error>";
    return take(value);
}

} // namespace cstest
