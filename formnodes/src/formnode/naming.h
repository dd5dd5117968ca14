// The names a node may be given: the checks that every function that names a page, an
// item or an option runs before it changes anything, so that no form it leaves is one that
// the next read refuses (a name of characters the read refuses, or one that another node of
// the same scope holds).
#pragma once

#include <cstdint>
#include <string_view>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// The version whose rules judge the names of the form that the DOM node `element` belongs
// to, as the read judges them: the version of its root's XFDL namespace, else the root's
// "version"; the newest rules for a null element or what cannot be asked.
uint32_t naming_version(VQSObject element);

// The scope of names that `element` belongs to: its parent element, or null (no record) when
// it stands at the top of its document or outside any. The caller releases it.
int32_t name_scope(VQSObject element, VQSObject *scope, int32_t location);

// Whether a page or an item (`kind`) may take the sid `sid` among the element children of
// `scope` (the form's root for a page, its page for an item; null when the node has no
// scope yet). `self` is the node's own element, which may keep its name; null for a node
// that is being made. Answers 0; a refused name answers -1 after message 107 at
// `location` with the text "<function>: <why>", a failed DOM call -1 after its record.
int32_t check_sid(VQSObject scope, VQSObject self, uint32_t kind, const char16_t *sid, uint32_t version,
                  const char *function, int32_t location);

// The same for an option of `item` (null when it has none) whose element will be named
// `local` in the namespace `ns`; `given` is the name as the caller wrote it.
int32_t check_option_name(VQSObject item, VQSObject self, const char16_t *given, const char16_t *ns,
                          std::u16string_view local, uint32_t version, const char *function, int32_t location);

// Whether the node that ZFLCreateNode would make relative to `node` (`placement`, `type`,
// `identifier` as it takes them) may take its name, refused under `function`'s name; a
// request that makes no page, item or option passes, for the creation to judge.
int32_t check_created_name(VQSObject node, int16_t placement, const char16_t *type, const char16_t *identifier,
                           const char *function, int32_t location);

} // namespace tb::nodecompat
