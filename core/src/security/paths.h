// Data paths of security objects ("SigningCert: Subject: CN"): the one
// evaluator that the default certificate, signature, distinguished-name and
// engine classes answer GetDataByPath with, the tables of the paths each kind
// of object answers, the distinguished-name class, and the object filters
// (DSOMFilter, DataPathFilter).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core::security {

// The kinds of objects that answer data paths, as the path tables number them.
enum class PathObject : int32_t { Engine = 0, Certificate = 1, Signature = 2, DistinguishedName = 3, CRL = 4 };

// Evaluates `path` on `object` of `kind` (Engine, Certificate, Signature or
// DistinguishedName): the answer is a new wide string (cp_freeW) or none.
// `*answer` is set to null and `*flag` (when given) to true (-1) on entry. A
// keyword that names another object hands the rest of the path to that object's
// own GetDataByPath, so a derived class's answers take part at every step.
// Object and answer are required (107 at `location`); failing calls are
// reported at `location` and their status returned.
TBStatus evaluate_data_path(VQSObject object, PathObject kind, const TBWChar *path, int32_t valueOnly, int32_t *flag,
                            TBWChar **answer, int32_t location);

// GetDataByPath of the default engine (engine data paths, location 476).
int32_t engine_data_by_path(VQSObject engine, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **answer);

// The paths of an object kind's table (0-4) whose flags share a bit with `mask`
// (every path for mask 0), with their descriptions (empty strings): two new
// lists of equal length in table order (cp_freelistW). Nothing selected:
// nothing allocated and the outputs left as they were. Another kind reports
// 488.
TBStatus data_path_info(int32_t kind, uint32_t mask, TBWChar ***paths, int32_t *pathCount, TBWChar ***descriptions,
                        int32_t *descriptionCount);

// The class registrations (once per object system; a later call returns 0).
TBStatus VQS_DistinguishedName_RegisterClass();
TBStatus VQS_DSOMFilter_RegisterClass();
TBStatus VQS_DataPathFilter_RegisterClass();

inline constexpr const char16_t *kDistinguishedNameClass = u"com.vexo.security.DistinguishedName";
inline constexpr const char16_t *kDSOMFilterClass = u"com.vexo.security.DSOMFilter";
inline constexpr const char16_t *kDataPathFilterClass = u"com.vexo.security.DataPathFilter";
inline constexpr const char16_t *kCertificateClass = u"com.vexo.security.Certificate";
inline constexpr const char16_t *kSignatureClass = u"com.vexo.security.Signature";
inline constexpr const char16_t *kSecurityEngineClass = u"com.vexo.security.SecurityEngine";

} // namespace tb::core::security
