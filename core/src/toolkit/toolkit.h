// The toolkit interface "com.vexo.VOD" (a handful of core services as methods of one
// object) and the escape service "com.vexo.APIUtils", with their singletons.
//
// VOD's methods take wide strings; statuses are 32-bit, 0 for success, -1 after a
// registered failure. APIUtils' methods take narrow strings (kinds of escapes: see
// util/util_escape.h).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr uint32_t kVODVersion = 0x01040300u;
inline constexpr uint32_t kVODMinVersion = 0x01000300u;
inline constexpr uint32_t kAPIUtilsVersion = 0x01000300u;

// ---- VOD (slots in this order; the class takes wide strings) ----
int32_t VQS_VOD_AllocateObject(VQSObject vod, const TBWChar *className, uint32_t version, int32_t ownTables,
                               uint32_t extraBytes, VQSObject *object);
int32_t VQS_VOD_GetGlobalVQX(VQSObject vod, VQSObject *registry); // no reference added
int32_t VQS_VOD_DebugString(VQSObject vod, const TBWChar *text);
int32_t VQS_VOD_InstallSecurityManager(VQSObject vod);
int32_t VQS_VOD_GetProgramName(VQSObject vod, TBWChar **text);
int32_t VQS_VOD_GetProgramVersion(VQSObject vod, TBWChar **text);
int32_t VQS_VOD_GetMinimumAPIVersion(VQSObject vod, TBWChar **text);
// Accept the strings of the exported initialisation functions (null ones too) and do nothing.
int32_t VQS_VOD_VQSInitialize(VQSObject vod, const TBWChar *programName, const TBWChar *programVersion,
                              const TBWChar *apiVersion);
int32_t VQS_VOD_VQSInitializeWithLocale(VQSObject vod, const TBWChar *programName, const TBWChar *programVersion,
                                        const TBWChar *apiVersion, const TBWChar *locale);
int32_t VQS_VOD_OnDebugString(VQSObject vod, const TBWChar *text);
// Message 6204 of the strings manager, with line feeds; null (status 0) while no bundle
// holds it.
int32_t VQS_VOD_GetLicenseAttributions(VQSObject vod, TBWChar **text);
// The colour as red << 16 | green << 8 | blue. The numeric form refuses a number above 255.
int32_t VQS_VOD_FindRGB(VQSObject vod, const TBWChar *name, uint32_t *colour);

// ---- APIUtils (narrow strings) ----
int32_t VQS_APIUtils_AddEscapes(VQSObject utils, const char *text, int32_t kind, char **out);
int32_t VQS_APIUtils_RemoveEscapes(VQSObject utils, const char *text, int32_t kind, char **out);

// Registers both classes; registered classes are left as they are.
TBStatus register_toolkit_classes();
// Start-up: the singletons "com.vexo.VOD" and "com.vexo.APIUtils" in the registry.
TBStatus vod_start(VQSObject registry);
TBStatus api_utils_start(VQSObject registry);

} // namespace tb::core
