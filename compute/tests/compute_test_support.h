// Test support shared by the compute tests: expression trees built by hand, whether the
// core's edit-check manager is there, and the frame of a form document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "Config.h"
#include "ConfigManager.h"
#include "VQX.h"
#include "language/tree.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "tamberly/legacy_objects.h"

namespace computetest {

// Sets `name` in the current configuration (the empty text takes it back to its default).
inline void set_setting(const char16_t *name, const char16_t *value) {
    VQSObject configs = nullptr, current = nullptr;
    ASSERT_EQ(ConfigManager_GetSingleton(&configs), 0);
    EXPECT_EQ(ConfigManager_GetCurrentConfig(configs, &current), 0);
    VQSObject_ReleaseRef(configs);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Config_SetW(current, name, value), 0);
    VQSObject_ReleaseRef(current);
}

// Nodes owned by the test (never handed to ComputeNodeFree). Tests that need more kinds of
// node derive from it.
struct TestTrees {
    std::deque<tb::compute::ComputeNode> nodes;
    tb::compute::ComputeNode *make(uint16_t kind) {
        nodes.emplace_back();
        tb::compute::ComputeNode *n = &nodes.back();
        *n = tb::compute::ComputeNode{};
        n->kind = kind;
        return n;
    }
    tb::compute::ComputeNode *literal(const char16_t *text) {
        tb::compute::ComputeNode *n = make(tb::compute::kNodeString);
        n->str.text = const_cast<char16_t *>(text);
        return n;
    }
    tb::compute::ComputeNode *op(uint16_t kind, tb::compute::ComputeNode *l, tb::compute::ComputeNode *r) {
        tb::compute::ComputeNode *n = make(kind);
        n->op.left = l;
        n->op.right = r;
        return n;
    }
    tb::compute::ComputeNode *cond(tb::compute::ComputeNode *c, tb::compute::ComputeNode *t,
                                   tb::compute::ComputeNode *e) {
        tb::compute::ComputeNode *n = make(tb::compute::kNodeConditional);
        n->cond.condition = c;
        n->cond.thenBranch = t;
        n->cond.elseBranch = e;
        return n;
    }
};

// Whether the core published its edit-check manager (the form types' conversions).
inline bool edit_check_manager_published() {
    int16_t match = 0;
    VQSObject manager = nullptr;
    if (VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.vexo.editchecking.FTManager", 0x01000300u, 0, nullptr, 0, &match,
                            &manager) != 0)
        return false;
    if (manager) VQSObject_ReleaseRef(manager);
    return manager != nullptr;
}

// A form document in the namespace given (as its default and as "xfdl"): the global page
// with its global item, then the pages' text (each page starts with its own global item).
inline std::string xfdl_form(const char *ns, const std::string &pages) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + ns + "\" xmlns:xfdl=\"" + ns +
           "\">\n  <globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n" + pages + "</XFDL>\n";
}

} // namespace computetest
