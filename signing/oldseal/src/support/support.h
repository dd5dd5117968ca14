// What the adapter's classes share: counted references that release themselves, the
// object locks, wide texts and lists from the one heap, and the error records of the
// module's source units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"
#include "vqxkit/report.h"

namespace tb::oldseal {

using W = char16_t;

inline constexpr const char16_t *kSrcModule = u"src/signengines/ds_support/oldseal";
inline constexpr const char16_t *kSrcFactory = u"src/signengines/ds_support/SEDSSupportSecurityEngineFactory";
inline constexpr const char16_t *kSrcEngine = u"src/signengines/ds_support/SEDSSupportSecurityEngine";
inline constexpr const char16_t *kSrcStore = u"src/signengines/ds_support/SEDSSupportStore";
inline constexpr const char16_t *kSrcCertificate = u"src/signengines/ds_support/SEDSSupportCertificate";
inline constexpr const char16_t *kSrcSignature = u"src/signengines/ds_support/SEDSSupportSignature";
inline constexpr const char16_t *kSrcUtils = u"src/signengines/ds_support/SEDSSupportUtils";

// A counted reference released when the holder ends.
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject o) : o_(o) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    VQSObject get() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    VQSObject *out() {
        reset();
        return &o_;
    }
    void reset(VQSObject o = nullptr) {
        VQSObject old = o_;
        o_ = o;
        if (old) VQSObject_ReleaseRef(old);
    }
    VQSObject release() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }

  private:
    VQSObject o_ = nullptr;
};

// A wide string of the one heap, freed when the holder ends.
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
    void reset() {
        if (p_) cp_freeW(p_);
        p_ = nullptr;
    }

  private:
    TBWChar *p_ = nullptr;
};

// A list of wide strings of the one heap, freed when the holder ends.
struct WList {
    TBWChar **items = nullptr;
    int32_t count = 0;
    WList() = default;
    ~WList() { reset(); }
    WList(const WList &) = delete;
    WList &operator=(const WList &) = delete;
    void reset() {
        if (items) {
            for (int32_t i = 0; i < count; ++i)
                if (items[i]) cp_freeW(items[i]);
            cp_freeW(items);
        }
        items = nullptr;
        count = 0;
    }
};

// The object's read or write lock for one scope; `status()` is the lock's result.
class Lock {
  public:
    enum Mode { Read, Write };
    Lock(VQSObject o, Mode m) : o_(o), m_(m) {
        st_ = m == Read ? VQSObject_LockForRead(o, -1) : VQSObject_LockForWrite(o, -1);
    }
    ~Lock() {
        if (st_ != 0) return;
        if (m_ == Read)
            VQSObject_ReleaseReadLock(o_);
        else
            VQSObject_ReleaseWriteLock(o_);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    int32_t status() const { return st_; }

  private:
    VQSObject o_;
    Mode m_;
    int32_t st_;
};

// A new copy of `s` on the one heap for a caller (null when out of memory).
TBWChar *dup_wide(const std::u16string &s);
// A new list of new copies for a caller; false when out of memory (nothing handed out).
bool list_out(const std::vector<std::u16string> &items, TBWChar ***out, int32_t *count);

// A callee failure passed on: kind 32, message 118; the status to return.
int32_t call_failed(const char16_t *src, int32_t location, int32_t status);

// Writes "Calling <name>" before and "Finished <name>" after each call of the old engine.
class OldCall {
  public:
    explicit OldCall(const char *name);
    ~OldCall();
    OldCall(const OldCall &) = delete;
    OldCall &operator=(const OldCall &) = delete;

  private:
    const char *name_;
};

} // namespace tb::oldseal

