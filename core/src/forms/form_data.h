// Data that callers attach to form nodes, to forms and to the process, and two lookups
// over form nodes: a node by a path of child numbers and a literal in a list. All are
// reached through the legacy procedure table.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// The property key under which a node keeps its user data, and the process-wide key whose
// value the table keeps as its own copy of a narrow string.
inline constexpr uint32_t kUserDataProperty = 12006;
inline constexpr int32_t kAppVersionKey = 12051;

// The caller's pointer kept on the node (a typed value under property 12006); null when
// the node keeps none.
void *ZFLGetUserData(VQSObject node);
void ZFLSetUserData(VQSObject node, void *data);

// The same on the top node of the node's form, under the caller's key: 0, 150 when the
// key holds nothing (the result null, no error), -1 or a callee's status on failure.
int16_t ZFLSetFormData(VQSObject node, int32_t key, void *data);
int16_t ZFLGetFormData(VQSObject node, int32_t key, void **data);

// Process-wide values by non-zero key. Key 12051 keeps a copy of the narrow string given
// (null clears it); other keys keep the pointer as given. Reading a key that holds
// nothing answers 111 without an error.
int16_t ZFLSetGlobalData(int32_t key, void *data);
int16_t ZFLGetGlobalData(int32_t key, void **data);

// Frees the copy kept under key 12051 and clears the key: the core's shutdown calls it
// before the globals table goes, since the table never owns the values it holds.
void release_global_data_copies();

// 0 when a leaf of the list node (after skipping `skip` leading entries of the top level;
// nested lists searched whole) has exactly the narrow literal, -1 otherwise. No error.
int16_t ZFLLiteralInList(VQSObject list, const char *literal, int32_t skip);

// The node reached from `node` by the child numbers in `path` (each an int, read as a
// 16-bit value; the path ends at -1): for each number n the node's first child, then n
// next siblings. Null when a child or sibling is missing.
void *ZFLVGetByNumber(void *node, va_list path);

} // namespace tb::core
