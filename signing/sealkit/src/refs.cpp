// References, heap blocks, locks and text conversions of the engines.
#include "sealkit/refs.h"

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealkit {

// Manages ownership of object references, heap blocks, locks and wide strings, and converts
// between UTF-8 and UTF-16. The reset methods free what is held and take over the new value, if
// there is one; here the new pointer is stored before the old reference is released, so code run
// by the release does not find the old one. Memory from the cp_ functions goes back through
// cp_freeW and Heap blocks through zt_free, so the two must not be mixed.
void Ref::reset(VQSObject o) {
    VQSObject old = o_;
    o_ = o;
    if (old) VQSObject_ReleaseRef(old);
}

template <class T> void Heap<T>::reset(T *p) {
    T *old = p_;
    p_ = p;
    if (old) zt_free(old);
}
// The template body is in this file alone, so a Heap of another element type needs its own line
// here to link.
template class Heap<char>;
template class Heap<char16_t>;
template class Heap<uint8_t>;
template class Heap<char *>;
template class Heap<char16_t *>;

Lock::Lock(VQSObject object, Mode mode, int32_t timeout)
    : object_(object), mode_(mode),
      status_(mode == Read ? VQSObject_LockForRead(object, timeout) : VQSObject_LockForWrite(object, timeout)) {}

Lock::~Lock() {
    // A status of 0 means the lock was obtained. After a failed attempt there is nothing to
    // release, so callers must check the status before relying on the lock.
    if (status_ != 0) return;
    if (mode_ == Read)
        VQSObject_ReleaseReadLock(object_);
    else
        VQSObject_ReleaseWriteLock(object_);
}

void WText::reset() {
    if (p_) cp_freeW(p_);
    p_ = nullptr;
}

void WList::reset() {
    if (items) {
        for (int32_t i = 0; i < count; ++i)
            if (items[i]) cp_freeW(items[i]);
        cp_freeW(items);
    }
    items = nullptr;
    count = 0;
}

TBWChar *dup_wide(const std::u16string &s) { return cp_strdupW(s.c_str()); }

// An empty list succeeds with null and 0. Otherwise the caller owns the array and each string, in
// the layout WList::reset frees.
bool list_out(const std::vector<std::u16string> &items, TBWChar ***out, int32_t *count) {
    *out = nullptr;
    *count = 0;
    if (items.empty()) return true;
    auto **list = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *) * items.size())));
    if (!list) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!(list[i] = dup_wide(items[i]))) {
            // Only the i strings before the failed one exist; later entries are uninitialised and
            // must not be touched.
            for (size_t j = 0; j < i; ++j) cp_freeW(list[j]);
            cp_freeW(list);
            return false;
        }
    }
    *out = list;
    *count = static_cast<int32_t>(items.size());
    return true;
}

std::u16string wide(const char *s) {
    std::u16string out;
    if (!s) return out;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        if (c >= 0xF0 && c < 0xF8) c &= 0x07, more = 3;
        else if (c >= 0xE0) c &= 0x0F, more = 2;
        else if (c >= 0xC0) c &= 0x1F, more = 1;
        else if (c >= 0x80) c = 0xFFFD;
        // The loop stops at a byte that is not a continuation, including the final zero, so it
        // does not run past the text. E2 82 AC gives 0x20AC. A sequence cut short becomes one
        // U+FFFD, and the byte that stopped it is read afresh.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        if (more > 0) c = 0xFFFD;
        if (c >= 0x10000) {
            // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, giving D83D
            // and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string narrow(const char16_t *s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        uint32_t c = *s;
        // Reading s[1] is within bounds because *s is not the terminator. The pair D83D DE00 gives
        // 0x1F600 again; a surrogate without its partner is encoded alone in three bytes.
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00);
            ++s;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace tb::sealkit
