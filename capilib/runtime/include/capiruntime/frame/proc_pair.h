// A (procedure, string kind) pair that is written and read as one: a reader never sees
// the new procedure with the old kind or the other way round. Readers do not block;
// writers are serialised by the sequence word (odd while a write is under way).
#pragma once

#include <atomic>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::frame {

class ProcPair {
public:
    struct Value {
        VQSProc proc;
        int32_t kind;
    };

    constexpr ProcPair() = default;
    ProcPair(const ProcPair &) = delete;
    ProcPair &operator=(const ProcPair &) = delete;

    void store(VQSProc proc, int32_t kind) {
        uint64_t s = seq_.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & 1) == 0 &&
                seq_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
                break;
            s = seq_.load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_release);
        proc_.store(proc, std::memory_order_relaxed);
        kind_.store(kind, std::memory_order_relaxed);
        seq_.store(s + 2, std::memory_order_release);
    }

    Value load() const {
        for (;;) {
            uint64_t before = seq_.load(std::memory_order_acquire);
            if (before & 1) continue;
            Value v{proc_.load(std::memory_order_relaxed), kind_.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == before) return v;
        }
    }

private:
    std::atomic<uint64_t> seq_{0};
    std::atomic<VQSProc> proc_{nullptr};
    std::atomic<int32_t> kind_{-1};
};

} // namespace tb::frame
