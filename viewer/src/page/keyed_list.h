// The viewer's keyed list: one thread-safe hash list of the core's list library holding
// pointers to T under item names or under pointer-sized numbers (node addresses, request
// numbers), walked in insertion order with a caller's cursor. The list owns its elements
// and deletes them when it goes; a list that only borrows them empties itself with clear()
// first. Failures are registered on the thread's error stack.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "platform/utf.h"
#include "tamberly/legacy_lists.h"

namespace tb::viewer {

namespace keyed_list {
// Statuses of the list library.
inline constexpr int16_t kNoList = 149;
inline constexpr int16_t kNoEntry = 150;
// Viewer messages of the failures, under the viewer's error location.
inline constexpr int32_t kLocation = 7020;
inline constexpr int32_t kMsgListNotFound = 8060;
inline constexpr int32_t kMsgGetEntry = 8064;
inline constexpr int32_t kMsgAddEntry = 8070;
inline constexpr int32_t kKindNewError = 8;
inline void report(int32_t message, int32_t line) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, line, kKindNewError, 0, kLocation, message,
                         nullptr);
}
inline ZULList *create() {
    ZULList *list = ZULCreateHashW(0, nullptr, ZULStringKeyHashW);
    // The list lock guards every call (2: no per-entry locks, which each call would have to take).
    if (list) ZULSetOptionW(list, 0, u"threadsafe", 2);
    return list;
}
} // namespace keyed_list

using ListCursor = ZULCursor *;

template <class T> class KeyedList {
  public:
    KeyedList() : list_(keyed_list::create()) {}
    ~KeyedList() { destroy(true); }
    KeyedList(const KeyedList &) = delete;
    KeyedList &operator=(const KeyedList &) = delete;

    // False when the hash list could not be made.
    bool valid() const { return list_ != nullptr; }
    // Drops every entry without deleting an element.
    void clear() {
        destroy(false);
        list_ = keyed_list::create();
    }
    T *get_by_key(const std::string &name) const {
        intptr_t value = 0;
        const std::u16string key = tb::platform::utf8_to_utf16(name);
        const int16_t st = ZULGetByKeyW(list_, 0, key.c_str(), 0, &value, nullptr);
        return checked(st, value, __LINE__);
    }
    T *get_by_data(intptr_t number) const {
        intptr_t value = 0;
        const int16_t st = ZULGetByKeyW(list_, 0, nullptr, number, &value, nullptr);
        return checked(st, value, __LINE__);
    }
    // Enters the element under the name; an existing entry is replaced in its place.
    bool add(T *element, const std::string &name) {
        const std::u16string key = tb::platform::utf8_to_utf16(name);
        if (ZULSetByKeyW(list_, 0, key.c_str(), 0, reinterpret_cast<intptr_t>(element), nullptr) == 0) return true;
        keyed_list::report(keyed_list::kMsgAddEntry, __LINE__);
        return false;
    }
    bool set(T *element, intptr_t number) {
        if (ZULSetByKeyW(list_, 0, nullptr, number, reinterpret_cast<intptr_t>(element), nullptr) == 0) return true;
        keyed_list::report(keyed_list::kMsgAddEntry, __LINE__);
        return false;
    }
    // Removes an entry without deleting its element.
    void remove(const std::string &name) {
        const std::u16string key = tb::platform::utf8_to_utf16(name);
        ZULDestroyByKeyW(list_, 0, key.c_str(), 0);
    }
    void remove(intptr_t number) { ZULDestroyByKeyW(list_, 0, nullptr, number); }
    // One step of a walk; null at the end, where the cursor is released and null again.
    T *get_next(ListCursor &cursor) const {
        for (;;) {
            const TBWChar *key = nullptr; // the list's own
            intptr_t number = 0, value = 0;
            const int16_t st = list_ ? ZULGetNextW(list_, 0, &cursor, &key, &number, &value, nullptr) : -1;
            if (st != 0) break;
            if (value) return reinterpret_cast<T *>(value); // entries without an element are passed
        }
        release_cursor(cursor);
        return nullptr;
    }
    void release_cursor(ListCursor &cursor) const {
        if (list_ && cursor) ZULReleaseCursor(list_, 0, &cursor);
        cursor = nullptr;
    }
    bool empty() const {
        ListCursor c = nullptr;
        T *first = get_next(c);
        release_cursor(c);
        return first == nullptr;
    }
    size_t count() const {
        size_t n = 0;
        ListCursor c = nullptr;
        while (get_next(c)) ++n;
        return n;
    }

  private:
    T *checked(int16_t st, intptr_t value, int32_t line) const {
        if (st == keyed_list::kNoEntry) return nullptr;
        if (st == keyed_list::kNoList) {
            keyed_list::report(keyed_list::kMsgListNotFound, line);
            return nullptr;
        }
        if (st == -1) {
            keyed_list::report(keyed_list::kMsgGetEntry, line);
            return nullptr;
        }
        return reinterpret_cast<T *>(value);
    }
    void destroy(bool deleteElements) {
        if (!list_) return;
        if (deleteElements) {
            ListCursor c = nullptr;
            for (;;) {
                const TBWChar *key = nullptr;
                intptr_t number = 0, value = 0;
                if (ZULGetNextW(list_, 0, &c, &key, &number, &value, nullptr) != 0) break;
                delete reinterpret_cast<T *>(value);
            }
            if (c) ZULReleaseCursor(list_, 0, &c);
        }
        ZULDestroyList(list_, 0);
        list_ = nullptr;
    }

    ZULList *list_ = nullptr;
};

} // namespace tb::viewer
