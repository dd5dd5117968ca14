// What the writing methods share between their files.
#pragma once

#include <cstdint>
#include <functional>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// The form writer (ZFLWriteDocumentPool), reporting under `location`.
int32_t write_document_pool(VQSObject node, VQSObject pool, VQSObject trigger, uint32_t flags,
                            const char16_t *mimeType, char16_t **writtenType, int32_t location);

// Writes the file `fileName` whole through a new file beside it that takes its place once
// complete (platform/replace_file.h): `fill` writes the content into a pool over the new
// file's descriptor and reports its own failure; the file is replaced only when `fill`
// answers 0 and the pool closes, else it is left as it was and the new file removed. A
// target that is no regular file, or one this process may not write, is refused. 0, or -1
// with an error record under `location`.
int32_t write_replacing(const char16_t *fileName, int32_t location, const std::function<int32_t(VQSObject)> &fill,
                        bool wait = true);

// Refuses the write of a form (the node is its root) that holds names the next read
// refuses: message 107 under `location` naming each node and why, before anything is
// written; 0 when the form reads back (or the node is no form's root).
// Only writes through a canonicalizer other than the system's take this walk: the system's
// writers judge a form's names as they write it.
int32_t refuse_unreadable_names(VQSObject node, int32_t location);
// The same for the node's element (a DOM element).
int32_t refuse_unreadable_element(VQSObject element, int32_t location);

// Whether the newest record is (or passes on) a writer's refusal of a form that cannot be written or
// would not be read back; if so, it is given again under `location`'s C function.
bool pass_write_refusal(int32_t location);

// The transmit marking of a write without a MIME type given (ZFLMarkTransmitFlagsEx's
// events and run), where a run that only clears may be left to the canonical writer's
// walk when nothing listens to the event after it; settle_marking runs a clearing so left
// and not done (no events). 0, or -1 after an error record.
int32_t mark_for_plain_write(VQSObject node, VQSObject trigger, uint32_t flags);
int32_t settle_marking(VQSObject node, VQSObject trigger, uint32_t flags);

// ZFLDuplicate: a copy of the node (or of the whole form) at `placement` relative to
// `target` (or to the node itself), renamed to `name` when one is given; its form node, or
// null on failure.
VQSObject duplicate_node(VQSObject node, VQSObject target, int16_t placement, const char16_t *name);

} // namespace tb::nodecompat
