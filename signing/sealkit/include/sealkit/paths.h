// Reduction of data paths as the engines compare them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::sealkit {

// Blanks, tabs, carriage returns and line feeds removed.
std::u16string strip_blanks(const std::u16string &text);

// The part after the last colon (the whole path without one), blanks removed: so a prefix
// such as a signature name and a colon changes nothing.
std::u16string last_segment(const std::u16string &path);

// Splits at the first colon: `prefix` is the part before it with blanks removed, `rest`
// the part after it as written; without a colon the prefix is empty and `rest` the path.
// Returns whether there was a colon.
bool split_first(const std::u16string &path, std::u16string *prefix, std::u16string *rest);

// A comma-separated list of names, each with blanks, tabs, CR and LF removed; empty
// entries dropped. The one parser for every list the engines read.
std::vector<std::u16string> name_list(const std::u16string &text);

// Either list of a data-path answer may be left null (the frame hands it on as null): the
// paths and their texts are one table, so both are made, the one left null is dropped and
// a count given beside it stays 0.
template <class C, class F>
int32_t with_path_lists(F full, VQSObject o, uint32_t which, C ***names, int32_t *nameCount, C ***texts,
                        int32_t *textCount, void (*drop)(C ***, int32_t)) {
    C **n = nullptr, **t = nullptr;
    int32_t nn = 0, nt = 0;
    if (!names && nameCount) *nameCount = 0;
    if (!texts && textCount) *textCount = 0;
    const int32_t st = full(o, which, names ? names : &n, names ? nameCount : &nn, texts ? texts : &t,
                            texts ? textCount : &nt);
    if (n) drop(&n, nn);
    if (t) drop(&t, nt);
    return st;
}

} // namespace tb::sealkit
