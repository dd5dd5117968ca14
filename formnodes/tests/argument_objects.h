// The live objects the argument tables' calls run on: each made as a program makes it, through
// the C functions of the installed headers. A row names the class of every object argument by
// its position (gen_argument_tables.py), and `Objects::of` gives an object of that class: the
// base ones (a form read anew, its field NAME, that field's DOM element and document, a text
// node, an attribute and its map, a child list, the DOM implementation, a processing
// instruction, a temporary pool, the registry) made at once, every other one by its family's
// maker the first time a row asks for it. Each row gets objects of its own, so a call that
// changes them leaves the next row its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace argtest {

struct Objects;

// Makes an object of one class from what `o` already holds (asking it for others), handing
// what it makes to `o` to release: a counted object through `o.keep`, anything ended
// otherwise through `o.at_end`. Null where it cannot.
using Maker = VQSObject (*)(Objects &o);
using Makers = std::map<std::string, Maker>;

// The makers of each family, by the class name without its company prefix
// ("dom.TreeWalker"); each family's file fills its own (argument_objects_<family>.cpp).
void add_dom_makers(Makers &m);
void add_dom_more_makers(Makers &m);
void add_om_makers(Makers &m);
void add_security_makers(Makers &m);
void add_vqs_makers(Makers &m);
void add_vqs_more_makers(Makers &m);
void add_xfdl_makers(Makers &m);

// A class name without its company prefix: both prefixes name one interface.
std::string short_class(const std::string &c);

struct Objects {
    VQSObject root = nullptr;                   // the form read anew
    std::map<std::string, VQSObject> byClass;   // made so far (null: its maker could not)
    std::vector<VQSObject> counted;             // released at the end
    std::vector<std::function<void()>> ends;    // run at the end, newest first
    VQSObject pool = nullptr;

    Objects() = default;
    Objects(const Objects &) = delete;
    Objects &operator=(const Objects &) = delete;
    ~Objects();

    // Makes the base objects; false when one of them cannot be made.
    bool make();
    // An object of the class `cls` (either company prefix), made on first asking; null when
    // no maker makes one.
    VQSObject of(const std::string &cls);
    // Takes a counted reference to release at the end; gives `x` back.
    VQSObject keep(VQSObject x) {
        if (x) counted.push_back(x);
        return x;
    }
    void at_end(std::function<void()> f) { ends.push_back(std::move(f)); }
    // The object a singleton interface's GetSingleton gives, its reference kept to the end;
    // null when it gives none.
    VQSObject singleton(int32_t (*get)(VQSObject *)) {
        VQSObject x = nullptr;
        return get(&x) == 0 ? keep(x) : nullptr;
    }
};

} // namespace argtest
