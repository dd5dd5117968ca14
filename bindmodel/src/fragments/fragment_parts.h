// What the data fragment and its container share: class names and versions, location
// ids, the fields of a fragment, and the helpers that find a fragment's data and write its
// stored document.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::bindmodel::fragments {

inline constexpr uint32_t kFragmentVersion = 0x01010300u;
inline constexpr uint32_t kFragmentsVersion = 0x01000300u;
inline constexpr uint32_t kStandardVersion = 0x01000300u;
inline constexpr uint32_t kFirstXFDL = 0x06010300u;
inline constexpr uint32_t kActiveFirstXFDL = 0x06020300u;
inline constexpr uint32_t kLastXFDL = 0x06050300u;
inline constexpr const char16_t *kXFDLBase = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
inline constexpr const char16_t *kStandardOMNode = u"com.Tamberly.formmodel.StandardOMNode";
inline constexpr const char16_t *kStandardContainer = u"com.Tamberly.formmodel.StandardContainer";
inline constexpr const char16_t *kListName = u"DataFragments";
inline constexpr const char16_t *kMemoriaKey = u"memoriaEnabled";

// Location ids of the reporting routines.
enum : int32_t {
    kLocRegister = 7040,
    kLocParse = 7041,
    kLocGet = 7042,
    kLocSet = 7043,
    kLocSetStorageID = 7044,
    kLocLoad = 7045,
    kLocSave = 7046,
    kLocQuestion = 7047,
    kLocDereference = 7049,
    kLocIsUnsigned = 7050,
    kLocWriteToPool = 7051,
    kLocReadFile = 7052,
    kLocStartup = 7053,
    kLocWriteFile = 7054,
    kLocContainerRegister = 7060,
    kLocContainerParse = 7061,
    kLocContainerLoad = 7062,
    kLocContainerSave = 7063,
    kLocContainerStartup = 7064,
    // Named when there is no property monitor to update.
};

// A fragment's private data. Strings are wide and owned; `snapshot` holds the canonical
// bytes of the fragment taken by Load (null before Load and after a store).
struct FragmentRecord {
    TBWChar *active;
    TBWChar *name;
    TBWChar *package;
    TBWChar *description;
    TBWChar *instanceid;
    TBWChar *ref;
    TBWChar *storageid;
    std::string *snapshot;
    bool hadStorageID;
    bool eligible;
};

// The node of the fragment's instance that its reference names (a reference, null when
// the fragment has no reference: then message 6668 is registered and 0 returned). 0 or
// the failure.
int32_t dereference(VQSObject fragment, const FragmentRecord &rec, VQSObject *node);

// Whether no signature locks `node` or anything below it: *unlocked true when none does.
int32_t is_unsigned(VQSObject node, bool *unlocked);

// The canonical bytes of the fragment's stored document, with `storageId` as its storage
// identifier (the text that the stored file holds when the fragment is saved now).
int32_t write_document(VQSObject fragment, const FragmentRecord &rec, const TBWChar *storageId, std::string *bytes);

// The configuration value of "memoriaEnabled" is exactly "off".
bool memoria_disabled(int32_t location, int32_t *status);

} // namespace tb::bindmodel::fragments
