// MIME services: MIME type strings taken apart, checked and edited; the MIME manager
// singleton with its suffix tables; the older flat ZUMIME functions; Gopher codes and
// caller-owned suffix lists.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kMIMEManagerClass = u"com.vexo.MIMEManager";
inline constexpr uint32_t kMIMEManagerVersion = 0x01000300u;

enum : int32_t {
    kMsgMimeFormat = 1620,    // "The string is not in a valid MIME format."
    kMsgMimeSubtype = 1621,   // "The string contains an invalid MIME subtype."
    kMsgMimeParameter = 1622, // "The string contains an invalid MIME parameter."
    kMsgMimeAttribute = 1623, // "The parameter contains an invalid MIME attribute."
    kMsgMimeQuoted = 1624,    // "The parameter contains an invalid MIME quoted-string value."
    kMsgMimeValue = 1625,     // "The parameter contains an invalid MIME value."
    kMsgMimeType = 1628,      // "The string contains an invalid MIME type."
    kMsgMimeConfigLine = 1608 // "The MIME configuration line was invalid."
};

// ---- MIME type strings ----

// A string split into its parts; values without quotes and escapes.
struct MimeParts {
    std::string type, subtype;
    std::vector<std::pair<std::string, std::string>> params;
};
// True for a non-empty string of bytes that are neither controls 0x01-0x1F, space, nor
// one of ()<>@,;:\"/[]?=.
bool mime_is_token(const std::string &s);
// Splits `text`; parameters are parsed only with `withParams`. 0, or the message id of
// the first fault (1620 to 1625).
int32_t mime_split(const char *text, bool withParams, MimeParts *out);
// The check of IsValidMIME: true for a valid string.
bool mime_is_valid(const char *text);
// "; attr=\"value\"" with a backslash before every backslash, CR, LF and double quote.
std::string mime_written_param(const std::string &attribute, const std::string &value);

// ---- the manager ----
TBStatus VQS_MIMEManager_RegisterClass();
// Allocates the singleton and registers it in the global registry (core start-up).
TBStatus mime_manager_start(VQSObject registry);

int32_t VQS_MIMEManager_FindMIMEType(VQSObject manager, const char *name, char **mimeType);
int32_t VQS_MIMEManager_FindSuffix(VQSObject manager, const char *mimeType, char **suffix);
int32_t VQS_MIMEManager_BreakIntoParts(VQSObject manager, const char *text, char **type, char **subtype,
                                       char ***names, int32_t *nameCount, char ***values, int32_t *valueCount);
int32_t VQS_MIMEManager_GetParam(VQSObject manager, const char *text, const char *name, char **value);
int32_t VQS_MIMEManager_AddParam(VQSObject manager, const char *text, const char *name, const char *value,
                                 char **result);
int32_t VQS_MIMEManager_DeleteParam(VQSObject manager, const char *text, const char *name, char **result);
int32_t VQS_MIMEManager_UpdateParam(VQSObject manager, const char *text, const char *name, const char *value,
                                    char **result);
int32_t VQS_MIMEManager_IsValidMIME(VQSObject manager, const char *text, int32_t *valid);
int32_t VQS_MIMEManager_AddEntry(VQSObject manager, const char *suffix, const char *mimeType, int32_t keep);
int32_t VQS_MIMEManager_RemoveEntry(VQSObject manager, const char *suffix, const char *mimeType);
// Adds each key (suffix) and value (type) of a string dictionary, in the dictionary's
// order, keeping an earlier suffix of a type; stops at the first failure.
int32_t VQS_MIMEManager_AddEntriesByDictionary(VQSObject manager, VQSObject dictionary);

// The MIME manager found in the global registry, with a reference for the caller; null
// before the core's start-up made it or after shutdown. Code inside the core reaches the
// manager this way: the API library's MIMEManager_GetSingleton is bound only once the
// start-up returned.
VQSObject mime_manager();

// ---- flat functions ----
// A caller's suffix list entry.
struct ZUMIMESuffix {
    char *suffix;
    char *mimeType;
    char gopherType;
};

int16_t ZUMIMEInitialize();
char *ZUMIMEGetLibVersion();
const char *ZUMIMEFindMIMEType(const char *name, const ZUMIMESuffix *table, int16_t count);
const char *ZUMIMEFindMIMETypeSuffix(const char *type, const ZUMIMESuffix *table, int16_t count);
const char *ZUMIMEFindSuffixMIMEType(const char *suffix, const ZUMIMESuffix *table, int16_t count);
int16_t ZUMIMEBreakIntoParts(const char *text, char **type, char **subtype, char ***keys, char ***values,
                             int16_t *count);
void ZUMIMECleanUpParts(char **type, char **subtype, char ***keys, char ***values, int16_t count);
void ZUMIMECleanUpPartsW(TBWChar **type, TBWChar **subtype, TBWChar ***keys, TBWChar ***values, int16_t count);
char *ZUMIMEGetParam(const char *text, const char *key);
int16_t ZUMIMECreateMIME(char **text, const char *type, const char *subtype, char **keys, char **values,
                         int16_t count);
int16_t ZUMIMEAddKeyValue(char **text, const char *key, const char *value);
int16_t ZUMIMEDeleteKeyValue(char **text, const char *key);
int16_t ZUMIMEUpdateKeyValue(char **text, const char *key, const char *value);
int16_t ZUMIMEAddMA2MIME(char **text, const char *first, const char *second, const char *third);
int16_t ZUMIMEIsValidMIME(const char *text, int16_t *answer);

// ---- Gopher codes and suffix lists ----
void ZUMIMEGetGopherTypeAbbrev(char *buffer, char gopherType);
void ZUMIMEGetGopherTypeName(char *buffer, char gopherType);
char ZUMIMEGetGopherTypeByName(const char *name);
char ZUMIMEGetGopherTypeByAbbrev(const char *abbrev);
char ZUMIMEFindGopherType(const char *name, const ZUMIMESuffix *table, int16_t count);
char ZUMIMEFindSuffixGopherType(const char *suffix, const ZUMIMESuffix *table, int16_t count);
const char *ZUMIMEConvertGopher2MIME(char gopherType, const ZUMIMESuffix *table, int16_t count);
char ZUMIMEConvertMIME2Gopher(const char *type, const ZUMIMESuffix *table, int16_t count);
int16_t ZUMIMEAddSuffix(const char *text, ZUMIMESuffix **table, int16_t *count);
int16_t ZUMIMEDeleteSuffix(const char *suffix, ZUMIMESuffix **table, int16_t *count);
void ZUMIMEDestroySuffixList(ZUMIMESuffix **table, int16_t *count);
// The index of the suffix in the list (compared ignoring case), or -1.
int32_t ZUMIMEFindSuffixPos(const char *suffix, const ZUMIMESuffix *table, int16_t count);

} // namespace tb::core
