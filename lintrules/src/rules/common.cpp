/*
 * Turns a rule's finding into an entry of the run's error list and answers the questions rules ask
 * about values and nodes. A finding passes from report to add_error_to_list, which filters it by
 * level, looks up its text and hands it to the lint manager. The text helpers work on views and
 * keep no state, while the node helpers walk the form tree and return copies of its texts or
 * borrowed node pointers.
 */
#include "rules/common.h"

#include <limits>

#include "LocalizationManager.h"
#include "ZidadManager.h"
#include "formNodeP.h"
#include "platform/ascii.h"
#include "tamberly/formnode_functions.h"

namespace tb::lintrules {

// The filter runs before the manager and the text are fetched, so a dropped finding costs nothing
// and returns 0 like a reported one. For example, level 2 with severity 1 is dropped and severity
// 2 goes on; levels other than 1 and 2 drop nothing.
int32_t add_error_to_list(int32_t message, VQSObject node, uint32_t level, uint32_t severity, VQSObject **errors,
                          int32_t *count) {
    if (!node) {
        LR_INVALID(kLocAddError);
        return -1;
    }
    if (level == 1 && severity == 0) return 0;
    if (level == 2 && severity <= 1) return 0;
    VQSObject manager = nullptr;
    if (int32_t st = ZidadManager_GetSingleton(&manager); st != 0 || !manager) {
        LR_CALL(kLocAddError, st ? st : -1);
        return -1;
    }
    TBWChar *text = nullptr;
    // A message without a text falls back to kMsgNoDetails, so the finding is still reported; only
    // when that lookup fails too does the call fail.
    if (LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(message), &text) != 0 || !text) {
        cp_freeW(text);
        text = nullptr;
        if (LocalizationManager_GetStringW(nullptr, kMsgNoDetails, &text) != 0 || !text) {
            cp_freeW(text);
            VQSObject_ReleaseRef(manager);
            LR_CALL(kLocAddError, -1);
            return -1;
        }
    }
    int32_t st = ZidadManager_AddErrorToListW(manager, text, node, severity, 0, 0, errors, count);
    cp_freeW(text);
    VQSObject_ReleaseRef(manager);
    if (st != 0) {
        LR_CALL(kLocAddError, st);
        return -1;
    }
    return 0;
}

int32_t report(const Run &run, int32_t message, uint32_t severity, VQSObject node) {
    if (add_error_to_list(message, node ? node : run.node, run.level, severity, run.errors, run.count) != 0) {
        LR_CALL(run.location, -1);
        return -1;
    }
    return 0;
}

namespace {
bool same(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    return ignoreCase ? platform::same_ignoring_case(a, b) : a == b;
}
} // namespace

// A value that is not listed and an invalid argument both give -1; only the invalid argument also
// leaves a record.
int32_t check_list(const char16_t *value, const KeywordList &list, int32_t ignoreCase) {
    if (!value || !list.words || (ignoreCase != 0 && ignoreCase != -1)) {
        LR_INVALID(kLocCheckList);
        return -1;
    }
    for (int32_t i = 0; i < list.count; ++i)
        if (same(value, list.words[i], ignoreCase == -1)) return 0;
    return -1;
}

bool in_list(std::u16string_view value, const KeywordList &list) {
    for (int32_t i = 0; i < list.count; ++i)
        if (value == list.words[i]) return true;
    return false;
}

bool identifier_chars(std::u16string_view value) {
    const std::u16string_view alphabet(kIdentifierAlphabet);
    for (char16_t c : value)
        if (alphabet.find(c) == std::u16string_view::npos) return false;
    return true;
}

bool is_number(std::u16string_view text) {
    // Skips one leading minus. A lone "-" then leaves i equal to the size and is refused, as is
    // the empty text.
    size_t i = !text.empty() && text[0] == u'-' ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return true;
}

// Expects text that is_number accepted, as the characters are not checked again here.
int64_t number_value(std::u16string_view text) {
    const bool negative = !text.empty() && text[0] == u'-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t v = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        const int d = text[i] - u'0';
        if (negative) {
            // Negative values are built downwards because the minimum has no positive counterpart.
            // The test comes before the multiplication, which could overflow: at v =
            // -922337203685477580 a digit 8 gives exactly the minimum, and a 9 returns it
            // saturated.
            if (v < (kMin + d) / 10) return kMin;
            v = v * 10 - d;
        } else {
            if (v > (kMax - d) / 10) return kMax;
            v = v * 10 + d;
        }
    }
    return v;
}

int32_t check_for_computed_nodes(VQSObject node, int32_t *flag) {
    if (!node || !flag) {
        VK_INVALID(LR_SOURCE, kLocComputed);
        return -1;
    }
    *flag = -1;
    TBWChar *compute = nullptr;
    if (int32_t st = ZFLGetComputationW(node, &compute); st != 0) {
        cp_freeW(compute);
        LR_CALL(kLocComputed, st);
        return -1;
    }
    const bool has = compute && compute[0];
    cp_freeW(compute);
    if (has) {
        *flag = 0;
        return 0;
    }
    // Depth first, stopping at the first compute found. A failure below returns at once without a
    // second record, as the level where it happened has already made one.
    for (VQSObject child = ZFLGetChildren(node); child; child = ZFLGetNext(child)) {
        int32_t below = -1;
        if (check_for_computed_nodes(child, &below) != 0) return -1;
        if (below == 0) {
            *flag = 0;
            return 0;
        }
    }
    return 0;
}

// A failure also answers true, so look at *failed before relying on the result. It is never
// cleared here: the caller starts it at false and can share it over several calls.
bool computed(VQSObject node, bool *failed) {
    int32_t flag = -1;
    if (check_for_computed_nodes(node, &flag) != 0) {
        *failed = true;
        return true;
    }
    return flag == 0;
}

std::u16string literal_of(VQSObject node) {
    TBWChar *literal = nullptr; // kept by the node
    if (!node || ZFLGetLiteralW(node, &literal) != 0 || !literal) return {};
    return literal;
}

// The pointers are borrowed: no reference is added, so they are good only while the tree keeps the
// nodes.
std::vector<VQSObject> elements_of(VQSObject node) {
    std::vector<VQSObject> out;
    for (VQSObject child = node ? ZFLGetChildren(node) : nullptr; child; child = ZFLGetNext(child)) out.push_back(child);
    return out;
}

// A null item, a failed query and a missing type all come back as empty, without a record.
std::u16string item_type_of(VQSObject item) {
    TBWChar *type = nullptr; // kept by the node
    if (!item || ZFLGetInfoW(item, &type, nullptr, nullptr, nullptr) != 0 || !type) return {};
    return type;
}

} // namespace tb::lintrules
