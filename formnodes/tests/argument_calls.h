// Calls of any C function with its arguments made from their C types, one argument singled
// out by its index: the tables of argument refusals (gen_argument_tables.py) name a function
// and an index, and the call gives that argument as the row wants it (an object of an earlier
// start, or null) and every other argument a harmless value of its type: each object the
// live one, each other pointer the address of zeroed room of its own (an empty text, a null
// list, an out to write), each number 0, and the count after a singled-out list 1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tamberly/vqs_object.h"

struct ZULList;

namespace argtest {

struct Given {
    size_t at = 0;             // the index of the argument singled out, as the plain function counts
    bool list = false;         // that argument is a list: its count follows it
    bool null = false;         // leave it null (otherwise: give `given` there)
    VQSObject live = nullptr;  // every other object argument
    VQSObject given = nullptr; // the object singled out
    // Where set, the object each other object argument gets by its position (in place of
    // `live`, null where none was made), so that each is an object of its own parameter's
    // interface.
    const VQSObject *byPosition = nullptr;
    // What every number argument gets (but a singled-out list's count): 0, or a size that
    // makes the call do something (moves bytes, reads a line).
    int32_t number = 0;
};
// Where set, what a list argument (a ZULList of the flat list functions) gets when it is not
// the one singled out: a real list of the process. Zeroed room is no list, and a list
// function reads it as one.
inline ZULList *(*g_list)() = nullptr;

// Room for every argument of the longest function (the mouse event's initialisers take 17).
inline constexpr size_t kPositions = 24;

// Zeroed room per argument, cleared before each call.
struct Room {
    alignas(16) unsigned char bytes[16][128];
    VQSObject holder = nullptr;      // an in-out object singled out
    VQSObject list[1] = {nullptr};   // a list singled out: one entry
    VQSObject *listHolder = nullptr; // an in-out list singled out
    int32_t one = 1;                 // its count
    // A list of objects in that is not singled out, where the numbers are a size: as many
    // entries as that size, each the position's live object.
    VQSObject live[64] = {};
};
inline Room &room() {
    static Room r;
    return r;
}
inline void clear_room(const Given &g) {
    Room &r = room();
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.holder = g.given;
    r.list[0] = g.given;
    r.listHolder = r.list;
    r.one = 1;
}

// The compiler's own record behind va_list carries an attribute that a template argument
// drops; the type is only compared and given room here, so the notes about it are quieted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wignored-attributes"
template <class T> T argument(size_t j, const Given &g) {
    Room &r = room();
    const bool here = j == g.at;
    if constexpr (std::is_same_v<T, VQSObject>) {
        if (here) return g.null ? nullptr : g.given;
        if (g.byPosition) return j < kPositions ? g.byPosition[j] : nullptr;
        return g.live;
    } else if constexpr (std::is_same_v<T, std::decay_t<va_list>>) {
        // A list of further arguments (the formatting functions): zeroed room.
        return reinterpret_cast<T>(r.bytes[j < 16 ? j : 15]);
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        if (here && g.null) return nullptr;
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<P, VQSObject>) {
            // An object list in, or an in-out object: the singled-out object there; elsewhere
            // a list in is left null (its count is 0), an out or in-out gets room.
            if (here) return g.list ? const_cast<T>(r.list) : const_cast<T>(&r.holder);
            if constexpr (std::is_const_v<std::remove_pointer_t<T>>) {
                if (g.number <= 0 || g.number > 64) return nullptr;
                VQSObject each = g.byPosition ? (j < kPositions ? g.byPosition[j] : nullptr) : g.live;
                for (int32_t k = 0; k < g.number; ++k) r.live[k] = each;
                return each ? const_cast<T>(r.live) : nullptr;
            }
        } else if constexpr (std::is_same_v<P, VQSObject *>) {
            if (here) return const_cast<T>(&r.listHolder);
        } else if constexpr (std::is_same_v<P, int32_t>) {
            if (g.list && j == g.at + 1) return const_cast<T>(&r.one);
        } else if constexpr (std::is_same_v<P, ZULList>) {
            if (g_list)
                if (ZULList *l = g_list()) return l;
        }
        return reinterpret_cast<T>(r.bytes[j < 16 ? j : 15]);
    } else if constexpr (std::is_integral_v<T>) {
        // A number as wide as a pointer (intptr_t) is a handle in disguise: 0 there.
        if constexpr (sizeof(T) > sizeof(int32_t)) return static_cast<T>(g.list && j == g.at + 1 ? 1 : 0);
        else return static_cast<T>(g.list && j == g.at + 1 ? 1 : g.number);
    } else {
        return T{};
    }
}

#pragma GCC diagnostic pop

template <class R, class... A, size_t... I>
void call_indexed(R (*f)(A...), const Given &g, size_t first, std::index_sequence<I...>) {
    clear_room(g);
    f(argument<A>(I + first, g)...);
}
// A function that takes its object first: the object is argument 0.
template <class R, class... A> void call_object(R (*f)(A...), const Given &g) {
    call_indexed(f, g, 0, std::index_sequence_for<A...>{});
}
// A singleton's own form: its first parameter is argument 0 too.
template <class R, class... A> void call_self(R (*f)(A...), const Given &g) {
    call_indexed(f, g, 0, std::index_sequence_for<A...>{});
}

struct Row {
    const char *interface;
    const char *function;
    const char *text;
    size_t at;
    bool list;
    void (*call)(const Given &);
    // The name of the location the refusal is recorded at, where the row says it (null: not
    // checked).
    const char *where = nullptr;
};

} // namespace argtest
