// The form-node literal functions across string kinds: a caller of one kind reaching a
// form-node (or XFDL) implementation of the other kind. "AToW" serves a narrow caller and
// a wide implementation, "WToA" a wide caller and a narrow implementation; the plain forms
// take the implementation from the object's level-2 table, the "ByProc" forms take it from
// the caller. Each converts its strings, calls the implementation with a null character
// set and converts the results back; every temporary is freed on every path.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// Level-2 slots of the implementations these functions call.
inline constexpr int32_t kFormNodeLevel = 2;
inline constexpr int32_t kSlotGetLiteralByRef = 3;
inline constexpr int32_t kSlotDereference = 11;
inline constexpr int32_t kSlotGetLiteral = 7;
inline constexpr int32_t kSlotGetLiteralByRefEx = 116;
inline constexpr int32_t kSlotGetLiteralEx = 117;
inline constexpr int32_t kSlotSetLiteralByRefEx = 118;
inline constexpr int32_t kSlotSetLiteralEx = 119;
inline constexpr int32_t kSlotGetInfoEx = 120;
inline constexpr int32_t kSlotXfdlSetLiteralsEx = 27;

// The byte text of a narrow caller is in the named character set, "ISO-8859-1" when the
// caller names none. A wide caller's text reaches a narrow implementation in the named
// set, or by the plain conversion (the system's narrow text) when it names none.
inline constexpr const char *kNarrowCallerCharSet = "ISO-8859-1";

// The literal of the node that a reference finds, read with the caller's own kind of
// form-node functions (the result is the found node's kept literal; not freed by the
// caller). No node found: 0 and the literal null, unless an error was registered
// meanwhile and none is held any more (then -1).
int16_t ZFLGetLiteralByRefAToW(VQSObject node, const char *reference, int16_t code, char **literal);
int16_t ZFLGetLiteralByRefWToA(VQSObject node, const TBWChar *reference, int16_t code, TBWChar **literal);
int16_t ZFLGetLiteralByRefAToWByProc(VQSObject node, VQSProc proc, const char *reference, int16_t code,
                                     char **literal);
int16_t ZFLGetLiteralByRefWToAByProc(VQSObject node, VQSProc proc, const TBWChar *reference, int16_t code,
                                     TBWChar **literal);

int16_t ZFLGetLiteralByRefExAToW(VQSObject node, const char *scheme, const char *reference, int16_t code,
                                 const char *charSet, VQSObject nsNode, char **literal);
int16_t ZFLGetLiteralByRefExWToA(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                                 const TBWChar *charSet, VQSObject nsNode, TBWChar **literal);
int16_t ZFLGetLiteralByRefExAToWByProc(VQSObject node, VQSProc proc, const char *scheme, const char *reference,
                                       int16_t code, const char *charSet, VQSObject nsNode, char **literal);
int16_t ZFLGetLiteralByRefExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *scheme,
                                       const TBWChar *reference, int16_t code, const TBWChar *charSet,
                                       VQSObject nsNode, TBWChar **literal);

int16_t ZFLSetLiteralByRefExAToW(VQSObject node, const char *scheme, const char *reference, int16_t code,
                                 const char *charSet, VQSObject nsNode, const char *literal);
int16_t ZFLSetLiteralByRefExWToA(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                                 const TBWChar *charSet, VQSObject nsNode, const TBWChar *literal);
int16_t ZFLSetLiteralByRefExAToWByProc(VQSObject node, VQSProc proc, const char *scheme, const char *reference,
                                       int16_t code, const char *charSet, VQSObject nsNode, const char *literal);
int16_t ZFLSetLiteralByRefExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *scheme,
                                       const TBWChar *reference, int16_t code, const TBWChar *charSet,
                                       VQSObject nsNode, const TBWChar *literal);

int16_t ZFLGetLiteralExAToW(VQSObject node, const char *charSet, char **literal);
int16_t ZFLGetLiteralExWToA(VQSObject node, const TBWChar *charSet, TBWChar **literal);
int16_t ZFLGetLiteralExAToWByProc(VQSObject node, VQSProc proc, const char *charSet, char **literal);
int16_t ZFLGetLiteralExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *charSet, TBWChar **literal);

int16_t ZFLSetLiteralExAToW(VQSObject node, const char *charSet, const char *literal);
int16_t ZFLSetLiteralExWToA(VQSObject node, const TBWChar *charSet, const TBWChar *literal);
int16_t ZFLSetLiteralExAToWByProc(VQSObject node, VQSProc proc, const char *charSet, const char *literal);
int16_t ZFLSetLiteralExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *charSet, const TBWChar *literal);

// The four outs are optional; the implementation is asked only for those given.
int16_t ZFLGetInfoExAToW(VQSObject node, char **type, char **literal, char **compute, char **identifier,
                         const char *charSet);
int16_t ZFLGetInfoExWToA(VQSObject node, TBWChar **type, TBWChar **literal, TBWChar **compute,
                         TBWChar **identifier, const TBWChar *charSet);
int16_t ZFLGetInfoExAToWByProc(VQSObject node, VQSProc proc, char **type, char **literal, char **compute,
                               char **identifier, const char *charSet);
int16_t ZFLGetInfoExWToAByProc(VQSObject node, VQSProc proc, TBWChar **type, TBWChar **literal,
                               TBWChar **compute, TBWChar **identifier, const TBWChar *charSet);

// Literal i is converted with character set i when i is below the set count and that entry
// is given, else with the caller's default; the implementation gets no character sets.
int16_t ZFLSetLiteralsExAToW(VQSObject xfdl, VQSObject *nodes, int32_t nodeCount, const char **values,
                             int32_t valueCount, const char **charSets, int32_t charSetCount);
int16_t ZFLSetLiteralsExWToA(VQSObject xfdl, VQSObject *nodes, int32_t nodeCount, const TBWChar **values,
                             int32_t valueCount, const TBWChar **charSets, int32_t charSetCount);
int16_t ZFLSetLiteralsExAToWByProc(VQSObject xfdl, VQSProc proc, VQSObject *nodes, int32_t nodeCount,
                                   const char **values, int32_t valueCount, const char **charSets,
                                   int32_t charSetCount);
int16_t ZFLSetLiteralsExWToAByProc(VQSObject xfdl, VQSProc proc, VQSObject *nodes, int32_t nodeCount,
                                   const TBWChar **values, int32_t valueCount, const TBWChar **charSets,
                                   int32_t charSetCount);
int16_t ZFLSetLiteralsExByObjectAToW(VQSObject object, VQSObject *nodes, int32_t nodeCount, const char **values,
                                     int32_t valueCount, const char **charSets, int32_t charSetCount);
int16_t ZFLSetLiteralsExByObjectWToA(VQSObject object, VQSObject *nodes, int32_t nodeCount,
                                     const TBWChar **values, int32_t valueCount, const TBWChar **charSets,
                                     int32_t charSetCount);

} // namespace tb::core
