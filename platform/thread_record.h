// A record of the calling thread that serves for the thread's whole life, its very end
// included, and is freed when the thread ends.
//
// A C++ `thread_local` of a type with a destructor ends before the thread's
// thread-specific data destructors (pthread_key_create) run, and on the process's first
// thread before the exit handlers (atexit) run; a program may call the library from either,
// or from a destructor of a `thread_local` of its own. Read then, an ended thread_local is
// freed memory; one first used then is made anew and never destroyed. A ThreadRecord is a
// plain pointer in the thread's storage (nothing ends it) to a record freed by a
// thread-specific data destructor: a record made during the thread's last destructors sets
// its key again, and the C library runs the destructors once more for it. The process's
// first thread keeps its record until the process ends, as its exit handlers may use it.
//
// `T` is default-constructible; `Tag` tells apart two records of one type.
#pragma once

#include <pthread.h>

#include <new>

namespace tb::platform {

template <typename T, typename Tag = T> class ThreadRecord {
  public:
    // The calling thread's record, made at its first use; null only when no memory or no
    // key is left for it.
    static T *get() {
        if (T *r = t_record) return r;
        return make();
    }
    // The calling thread's record when it has one, without making it.
    static T *find() { return t_record; }

  private:
    static void end(void *p) {
        T *r = static_cast<T *>(p);
        if (t_record == r) t_record = nullptr;
        delete r;
    }
    // Made once and never deleted: a module that uses records stays loaded.
    static bool key(pthread_key_t *out) {
        struct Key {
            pthread_key_t key{};
            bool made = false;
        };
        static const Key k = [] {
            Key made;
            made.made = ::pthread_key_create(&made.key, &end) == 0;
            return made;
        }();
        *out = k.key;
        return k.made;
    }
    static T *make() {
        pthread_key_t k;
        if (!key(&k)) return nullptr;
        T *r = new (std::nothrow) T();
        if (!r) return nullptr;
        if (::pthread_setspecific(k, r) != 0) {
            delete r;
            return nullptr;
        }
        t_record = r;
        return r;
    }
    static inline thread_local T *t_record = nullptr;
};

} // namespace tb::platform
