// Runs a test body on a thread with a small stack, so that a walk which recursed once per
// level of a deep tree would overflow it.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace xdomtest {

// Runs `body` on a thread of its own with a stack of `bytes`.
template <class F> void on_small_stack(size_t bytes, F body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void *p) -> void * {
        (*static_cast<F *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace xdomtest
