// Hand-built objects for driving generated C functions: a header, a set of method
// tables and the tables themselves, laid out as the frame reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "capiruntime/frame/seam.h"
#include "tamberly/cp_string.h"

namespace frametest {

using tb::frame::KindCell;

// An object with `Levels` method tables of room for `Slots` slots each; level 0 is the
// root. Each table's kind holder is the object's own; kinds recorded there are freed
// with the object.
template <int Levels, int Slots> struct FakeObject {
    struct Table {
        KindCell **kindHolder;
        int32_t slotCount;
        uint32_t version;
        VQSProc slots[Slots];
    };
    struct Header {
        VQSInstanceRecord *instance;
        VEPV *vepv;
        uint16_t flags;
        uintptr_t words[Levels];
    } header{};
    struct Set {
        int32_t levelCount;
        char *className;
        EPV *levels[Levels];
    } set{};
    Table tables[Levels]{};
    KindCell *kinds[Levels]{};

    // `levels` of the tables in the set; every table with all its slots, the root at the
    // root's version and the others at `version`.
    FakeObject(int32_t levels, uint32_t version, uint16_t flags = 0) : FakeObject(levels, flags) {
        for (int i = 0; i < Levels; ++i) {
            tables[i].slotCount = Slots;
            tables[i].version = i == 0 ? VQS_ROOT_VERSION : version;
        }
    }
    // `levels` of the tables in the set; the tables, from the root up, with the given
    // slot counts and versions.
    FakeObject(int32_t levels, std::initializer_list<std::pair<int32_t, uint32_t>> shape,
               uint16_t flags = 0)
        : FakeObject(levels, flags) {
        int i = 0;
        for (auto [count, version] : shape) {
            tables[i].slotCount = count;
            tables[i].version = version;
            ++i;
        }
    }
    ~FakeObject() {
        for (KindCell *k : kinds) cp_freeA(k);
    }
    FakeObject(const FakeObject &) = delete;
    FakeObject &operator=(const FakeObject &) = delete;

    VQSObject get() { return reinterpret_cast<VQSObject>(&header); }
    template <class F> void fill(int level, int slot, F f) {
        if constexpr (std::is_same_v<F, std::nullptr_t>) tables[level].slots[slot] = nullptr;
        else tables[level].slots[slot] = reinterpret_cast<VQSProc>(f);
    }
    // The kind recorded in the table's own holder: -1 narrow, 0 wide, 1 nothing recorded.
    int mark(int level, int slot) const { return kinds[level] ? kinds[level][slot] : 1; }

private:
    FakeObject(int32_t levels, uint16_t flags) {
        header.vepv = reinterpret_cast<VEPV *>(&set);
        header.flags = flags;
        set.levelCount = levels;
        for (int i = 0; i < Levels; ++i) {
            tables[i].kindHolder = &kinds[i];
            set.levels[i] = reinterpret_cast<EPV *>(&tables[i]);
        }
    }
};

} // namespace frametest
