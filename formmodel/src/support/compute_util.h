// Small owners used by the compute and format handling: one reference of an object and
// one wide string of the API library, given back when the owner goes out of scope.
#pragma once

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// Holds one reference (or none); releases it at the end of its scope.
class OwnedRef {
  public:
    OwnedRef() = default;
    explicit OwnedRef(VQSObject object) : o_(object) {}
    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    ~OwnedRef() { reset(); }
    VQSObject *out() {
        reset();
        return &o_;
    }
    VQSObject get() const { return o_; }
    operator VQSObject() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    // Gives the reference up to the caller.
    VQSObject release() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }
    void reset(VQSObject object = nullptr) {
        if (o_) VQSObject_ReleaseRef(o_);
        o_ = object;
    }

  private:
    VQSObject o_ = nullptr;
};

// Holds a wide string of the API library (or none); frees it at the end of its scope.
class OwnedText {
  public:
    OwnedText() = default;
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    ~OwnedText() { cp_freeW(s_); }
    TBWChar **out() {
        cp_freeW(s_);
        s_ = nullptr;
        return &s_;
    }
    const TBWChar *get() const { return s_; }
    // True when the text is present and not empty.
    bool filled() const { return s_ && s_[0] != 0; }

  private:
    TBWChar *s_ = nullptr;
};

} // namespace tb::formmodel
