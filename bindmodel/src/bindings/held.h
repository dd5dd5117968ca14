// Holders that give back what the binding units obtain on every path: an object reference
// and a string of the system heap.
#pragma once

#include <utility>

#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel::bindings {

// Owns one object reference or one heap string and gives it back when the holder goes out of
// scope, so early returns need no cleanup. The constructor and reset take over a reference already
// held without adding one; get only lends it, while release hands it to the caller.
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject o) : o_(o) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    ~Ref() { reset(); }
    VQSObject *out() {
        reset();
        return &o_;
    }
    VQSObject get() const { return o_; }
    operator VQSObject() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    VQSObject release() { return std::exchange(o_, nullptr); }
    void reset(VQSObject o = nullptr) {
        if (o_) VQSObject_ReleaseRef(o_);
        o_ = o;
    }

  private:
    VQSObject o_ = nullptr;
};

// Same ownership rules for a string. Calling out() frees the old string first, so a pointer
// obtained earlier from get is then dangling.
class Text {
  public:
    Text() = default;
    explicit Text(TBWChar *p) : p_(p) {}
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { cp_freeW(p_); }
    TBWChar **out() {
        reset();
        return &p_;
    }
    const TBWChar *get() const { return p_; }
    TBWChar *release() { return std::exchange(p_, nullptr); }
    void reset(TBWChar *p = nullptr) {
        cp_freeW(p_);
        p_ = p;
    }

  private:
    TBWChar *p_ = nullptr;
};

} // namespace tb::bindmodel::bindings
