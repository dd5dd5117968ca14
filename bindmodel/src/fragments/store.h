// The per-user store of data fragments: one file per package and fragment name under
// <application data>/Tamberly/DataFragments/<package>/<name>. Package and name are turned
// into single path components (see encode_component), every folder the store makes is
// private to the user (0700) and every file it writes is too (0600). The store is reached
// only through descriptors opened below its root without following symbolic links, so a
// stored file is never read or written outside the root, whatever the names hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::bindmodel::fragments {

// The namespace of a stored document and of the storage-identifier element in a form.
inline constexpr const char16_t *kFragmentNamespace = u"" TB_NAMESPACE_BASE_URI "/DataFragment/1.0";

// The store's root folder (no trailing '/').
std::string store_root();

// A package or fragment name as one path component: UTF-8 where "%", "/", "\", NUL,
// control characters (below U+0020 and U+007F) and a leading "." are written as "%XX", so
// that no name can be "." or "..", hold a separator or hide a file; different names give
// different components. False for a name that cannot be a component (empty, or not
// well-formed UTF-16).
bool encode_component(std::u16string_view name, std::string *component);

// Where the fragment of that package and name is stored (for messages and tests): the
// root, the two components and '/' between. False when a name cannot be a component.
bool stored_path(std::u16string_view package, std::u16string_view name, std::string *path);

// Whether a file or folder is stored for the package and name (false when a name cannot
// be a component or a folder on the way is a link).
bool stored_exists(std::u16string_view package, std::u16string_view name);

// Reads the whole stored file. 0, or a failure registered at `location` (107 for names
// that cannot be components; 118 with the system's error number when the file cannot be
// opened or read).
int32_t read_stored(std::u16string_view package, std::u16string_view name, std::string *bytes, int32_t location);

// Writes `bytes` as the stored file, making the root and the package folder when missing
// (0700). The bytes go to a new file (0600) beside the old one, which replaces it only
// when every byte is written: a failed write leaves the old copy as it was. 0 or the
// failure registered at `location`.
int32_t write_stored(std::u16string_view package, std::u16string_view name, const std::string &bytes,
                     int32_t location);

// Parses the bytes of a stored document with the DOM module's builder (no external entity
// or DTD is opened) and picks its parts: among the element children of the document
// element, the first in the fragment namespace with local name "storageid" and the first
// with local name "content"; both must be there. `storageId` receives the XFDL value of
// the first (a new string, never null on success); `node` (when given) the first element
// child of the second (a reference, null when the content is empty). 0, or a failure
// registered at `location`.
int32_t parse_stored(const std::string &bytes, TBWChar **storageId, VQSObject *node, int32_t location);

} // namespace tb::bindmodel::fragments
