// Small owners the form-node methods keep on the stack: each gives back what it holds
// (an object reference, a wide or narrow string of the API library, a data pool) when it
// goes out of scope, so every early return of a method leaves nothing behind.
#pragma once

#include "formnode/node.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// An object reference released (through `release`) when it goes out of scope.
struct Held {
    VQSObject p = nullptr;
    Held() = default;
    explicit Held(VQSObject o) : p(o) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    Held(Held &&o) noexcept : p(o.p) { o.p = nullptr; }
    ~Held() { release(p); }
};

// A wide string freed when it goes out of scope.
struct WText {
    char16_t *p = nullptr;
    WText() = default;
    WText(const WText &) = delete;
    WText &operator=(const WText &) = delete;
    ~WText() { cp_freeW(p); }
};

// A narrow string freed when it goes out of scope.
struct AText {
    char *p = nullptr;
    AText() = default;
    AText(const AText &) = delete;
    AText &operator=(const AText &) = delete;
    ~AText() { cp_freeA(p); }
};

// A data pool closed when it goes out of scope.
struct Pool {
    VQSObject p = nullptr;
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool() {
        if (p) DPClose(&p);
    }
    int16_t close() { return p ? DPClose(&p) : 0; }
};

// Two wide strings, both present and equal.
inline bool same(const char16_t *a, const char16_t *b) { return a && b && cp_strcmpW(a, b) == 0; }

} // namespace tb::nodecompat
