// Functions that C code calls never let an allocation failure escape as a C++
// exception: with every allocation of the calling thread failing, they answer with
// their failure value and an out-of-memory record. This program replaces the global
// allocation functions to make that failure happen on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "core_report.h"
#include "objects/object_system.h"

namespace {
thread_local bool t_fail_new = false;

void *allocate(std::size_t n) {
    if (t_fail_new) throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return t_fail_new ? nullptr : std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return t_fail_new ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

using namespace tb::core;

namespace {

std::vector<int32_t> g_messages;
void sink(const ErrorRecordArgs &r) {
    // Recorded without allocating while allocations fail.
    if (g_messages.size() < g_messages.capacity()) g_messages.push_back(r.message);
}

// Turns allocation failure on for the calling thread while it lives.
struct FailingAllocations {
    FailingAllocations() { t_fail_new = true; }
    ~FailingAllocations() { t_fail_new = false; }
};

class CBoundaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        g_messages.reserve(64);
        set_error_sink(&sink);
        ASSERT_EQ(VQSObject_Initialize(), 0);
    }
    void TearDown() override {
        VQSObject_Shutdown();
        set_error_sink(nullptr);
    }
};

TEST_F(CBoundaryTest, ClassRegistryCallsAnswerOutOfMemoryInsteadOfThrowing) {
    static const char16_t *const names[] = {u"m0"};
    struct Case {
        const char *what;
        bool (*call)();
    } cases[] = {
        {"find a method", [] {
             char16_t *decl = nullptr;
             uint32_t v = 0;
             return VQSObject_FindClassMethod(u"t.Unknown", 0x01000300u, u"m0", &decl, &v) == -1;
         }},
        {"register a method map", [] {
             return VQSObject_RegisterFunctionMap(u"t.Unknown", 0x01000300u, names, 1) == -1;
         }},
        {"look up a method", [] {
             return VQSObject_LookupClassFunction(reinterpret_cast<VQSObject>(1), u"m0", u"t.Unknown",
                                                  0x01000300u) == nullptr;
         }},
        {"ask for the base class", [] {
             char16_t *base = nullptr;
             uint32_t v = 0;
             return VQSObject_GetSuperClass(u"t.Unknown", 0x01000300u, &base, &v) == -1;
         }},
    };
    for (auto &c : cases) {
        g_messages.clear();
        bool answered = false;
        {
            FailingAllocations failing;
            answered = c.call();
        }
        EXPECT_TRUE(answered) << c.what;
        ASSERT_FALSE(g_messages.empty()) << c.what;
        EXPECT_EQ(g_messages.back(), 108) << c.what;
    }
}

} // namespace
