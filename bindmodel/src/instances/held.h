// Small owners for the instance and submission classes: an object reference given back
// when the owner goes, and a wide string freed the same way.
#pragma once

#include <cstdint>
#include <string>

#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel::held {

// One reference to an object (null: none).
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject object) : object_(object) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : object_(other.take()) {}
    Ref &operator=(Ref &&other) noexcept {
        if (this != &other) reset(other.take());
        return *this;
    }
    ~Ref() { reset(); }
    VQSObject get() const { return object_; }
    VQSObject *out() {
        reset();
        return &object_;
    }
    VQSObject take() {
        VQSObject o = object_;
        object_ = nullptr;
        return o;
    }
    void reset(VQSObject object = nullptr) {
        if (object_) tb::modulekit::release(object_);
        object_ = object;
    }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    VQSObject object_ = nullptr;
};

// A wide string owned by the caller of a getter (null: none).
class Text {
  public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { cp_freeW(text_); }
    TBWChar **out() {
        cp_freeW(text_);
        text_ = nullptr;
        return &text_;
    }
    const TBWChar *get() const { return text_; }
    bool empty() const { return !text_ || !text_[0]; }
    std::u16string str() const { return text_ ? std::u16string(text_) : std::u16string(); }
    TBWChar *take() {
        TBWChar *t = text_;
        text_ = nullptr;
        return t;
    }

  private:
    TBWChar *text_ = nullptr;
};

} // namespace tb::bindmodel::held
