// References, heap blocks, locks and text conversions of the engines.
#include "sealkit/refs.h"

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::sealkit {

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
template class Heap<char>;
template class Heap<char16_t>;
template class Heap<uint8_t>;
template class Heap<char *>;
template class Heap<char16_t *>;

Lock::Lock(VQSObject object, Mode mode)
    : object_(object), mode_(mode),
      status_(mode == Read ? VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE)
                           : VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)) {}

Lock::~Lock() {
    if (status_ != 0) return;
    if (mode_ == Read)
        VQSObject_ReleaseReadLock(object_);
    else
        VQSObject_ReleaseWriteLock(object_);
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
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        if (more > 0) c = 0xFFFD;
        if (c >= 0x10000) {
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
