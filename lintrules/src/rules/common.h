// What the default lint handlers share: the handler procedure's shape, reporting a finding
// with its message and severity, keyword lists, the identifier alphabet, numbers and the
// test for computed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

#define LR_SOURCE u"src/zidad/lintrules"
#define LR_INVALID(loc) VK_INVALID(LR_SOURCE, loc)
#define LR_CALL(loc, cause) VK_CALL(LR_SOURCE, loc, cause)

namespace tb::lintrules {

// The handler procedure installed as ZidadHandler.Run (method 106261).
using HandlerProc = int16_t (*)(VQSObject handler, VQSObject node, uint32_t level, VQSObject dictionary,
                                uint32_t version, VQSObject **errors, int32_t *count);

inline constexpr int32_t kRunMethodId = 106261;
inline constexpr const char16_t *kDefaultSet = u"DefaultZidadSet";
inline constexpr const char16_t *kIdentifierAlphabet =
    u"1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
inline constexpr int32_t kLocAddError = 6509;
inline constexpr int32_t kLocCheckList = 6528;
inline constexpr int32_t kLocComputed = 949;
inline constexpr int32_t kMsgNoDetails = 858;

// A keyword list: fixed wide strings and their count.
struct KeywordList {
    const char16_t *const *words;
    int32_t count;
};

// The run a handler reports into: its node, level, version and the run's error list.
struct Run {
    VQSObject node;
    uint32_t level;
    uint32_t version;
    VQSObject **errors;
    int32_t *count;
    int32_t location; // the handler's location
};

// Reports the message with the severity on `node` (the run's node when null), filtered
// by the reporting level (1 drops severity 0, 2 drops 0 and 1). 0, or a negative status
// after a record at the handler's location.
int32_t report(const Run &run, int32_t message, uint32_t severity, VQSObject node = nullptr);

// The reporting itself (LintRules_AddErrorToList).
int32_t add_error_to_list(int32_t message, VQSObject node, uint32_t level, uint32_t severity, VQSObject **errors,
                          int32_t *count);

// 0 when the value is in the list (exactly, or ignoring case with the flag -1), -1 otherwise.
int32_t check_list(const char16_t *value, const KeywordList &list, int32_t ignoreCase);
bool in_list(std::u16string_view value, const KeywordList &list);

// Whether every character belongs to the identifier alphabet.
bool identifier_chars(std::u16string_view value);

// Whether the text is a number (an optional "-" and at least one digit, digits only), and
// its value saturated to the 64-bit range.
bool is_number(std::u16string_view text);
int64_t number_value(std::u16string_view text);

// Whether the node or anything below it carries a compute (0 for yes in *flag, -1 for no
// when it returns 0). A failure gives a negative status after a record at 949.
int32_t check_for_computed_nodes(VQSObject node, int32_t *flag);
// The same as a boolean; *failed is set after a failure.
bool computed(VQSObject node, bool *failed);

// The node's literal (empty for none); the node keeps its text.
std::u16string literal_of(VQSObject node);

// The node's elements (its children), in order.
std::vector<VQSObject> elements_of(VQSObject node);

// The item type name of an item node (empty for none).
std::u16string item_type_of(VQSObject item);

} // namespace tb::lintrules
