// How much longer a program's own waits on another process last in a build instrumented
// by a sanitizer. Such a build runs every program several times slower (ThreadSanitizer
// most), so a peer that starts within a wait's limit in a plain build may not in an
// instrumented one, and a limit met in use would fail only because of the instrument.
// Plain builds keep every limit as it is.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace tb::platform {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kInstrumentedWaitScale = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kInstrumentedWaitScale = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kInstrumentedWaitScale = 8;
#elif __has_feature(address_sanitizer)
inline constexpr int kInstrumentedWaitScale = 3;
#else
inline constexpr int kInstrumentedWaitScale = 1;
#endif
#else
inline constexpr int kInstrumentedWaitScale = 1;
#endif

// Whether the address checker watches the heap: what is kept outside the C library's heap
// for the sake of the allocator stays in it then, where the checker sees its bounds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressChecked = true;
#else
inline constexpr bool kAddressChecked = false;
#endif
#else
inline constexpr bool kAddressChecked = false;
#endif

// Whether the C library's count of heap in use tells what a call left behind. The address
// checker keeps freed memory aside (and so do the thread and memory checkers where the
// compiler names them), so there that count says nothing of a call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kHeapInUseTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kHeapInUseTells = false;
#else
inline constexpr bool kHeapInUseTells = true;
#endif
#else
inline constexpr bool kHeapInUseTells = true;
#endif

// The bytes the C library's heap gives the program, after giving its free pages back: what
// its arenas hold in use and the blocks it maps apart. A block above the mapping threshold
// (a growing document's heap takes such blocks) is in use all the same, and the threshold
// rises as mapped blocks are freed, so the same calls move one count or the other by what
// ended before them: only the sum tells what calls left. Where kHeapInUseTells, a figure
// taken before and after some calls is what they kept.
inline size_t heap_in_use() {
    ::malloc_trim(0);
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace tb::platform
