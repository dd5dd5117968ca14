// References, heap strings and object locks that release themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/tb_export.h"

#include "tamberly/vqs_object.h"

namespace tb::sealkit {

// A counted reference dropped when the holder ends (null is fine).
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject o) : o_(o) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    VQSObject get() const { return o_; }
    VQSObject *out() {
        reset();
        return &o_;
    }
    explicit operator bool() const { return o_ != nullptr; }
    void reset(VQSObject o = nullptr);
    VQSObject release() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }

  private:
    VQSObject o_ = nullptr;
};

// A block of the API library's heap (zt_free / cp_freeA / cp_freeW by kind).
template <class T> class Heap {
  public:
    Heap() = default;
    explicit Heap(T *p) : p_(p) {}
    ~Heap() { reset(); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    T *get() const { return p_; }
    T **out() {
        reset();
        return &p_;
    }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr);

  private:
    T *p_ = nullptr;
};

// The object's read or write lock, waited for without limit unless a time-out is given;
// `status()` is not 0 when it could not be taken (nothing is released then).
class Lock {
  public:
    enum Mode { Read, Write };
    Lock(VQSObject object, Mode mode, int32_t timeout = VQS_TIMEOUT_INFINITE);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    int32_t status() const { return status_; }

  private:
    VQSObject object_;
    Mode mode_;
    int32_t status_;
};

// A wide string of the one heap (freed by cp_freeW) when the holder ends.
class WText {
  public:
    WText() = default;
    ~WText() { reset(); }
    WText(const WText &) = delete;
    WText &operator=(const WText &) = delete;
    TBWChar **out() {
        reset();
        return &p_;
    }
    const TBWChar *get() const { return p_; }
    bool empty() const { return !p_ || !p_[0]; }
    std::u16string str() const { return p_ ? std::u16string(p_) : std::u16string(); }
    void reset();

  private:
    TBWChar *p_ = nullptr;
};

// A list of wide strings of the one heap, freed with its strings when the holder ends.
struct WList {
    TBWChar **items = nullptr;
    int32_t count = 0;
    WList() = default;
    ~WList() { reset(); }
    WList(const WList &) = delete;
    WList &operator=(const WList &) = delete;
    void reset();
};

// A new copy of `s` on the one heap for a caller (null when out of memory).
TBWChar *dup_wide(const std::u16string &s);
// A new list of new copies for a caller (null and 0 for an empty list); false when out of
// memory, with nothing handed out.
bool list_out(const std::vector<std::u16string> &items, TBWChar ***out, int32_t *count);

// UTF-8 / UTF-16 conversions of the engines' texts (null gives an empty text).
std::u16string wide(const char *s);
std::string narrow(const char16_t *s);

} // namespace tb::sealkit
