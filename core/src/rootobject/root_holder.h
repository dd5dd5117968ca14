// The root-object holder: a root object held by identity and the code of the language
// in which it was made, settable once.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kRootObjectHolderClass = u"com.Tamberly.RootObjectHolder";
inline constexpr uint32_t kRootObjectHolderVersion = 0x01000300u;
// The source-language codes a holder accepts.
inline constexpr int32_t kSourceLanguageC = 2;
inline constexpr int32_t kSourceLanguageJava = 4;
// "The source language has already been set"
inline constexpr int32_t kMsgSourceLanguageSet = 6450;

// Registers "com.Tamberly.RootObjectHolder" (once per object system).
TBStatus VQS_RootObjectHolder_RegisterClass();

int32_t VQS_RootObjectHolder_GetSourceLanguage(VQSObject holder, int32_t *language);
int32_t VQS_RootObjectHolder_SetSourceLanguage(VQSObject holder, int32_t language);
// The flat functions reached through the procedure table: the root object is stored and
// handed back as it is, without references taken or given up.
int32_t RootObjectHolder_GetRootObjectImpl(VQSObject holder, VQSObject *root);
int32_t RootObjectHolder_SetRootObjectImpl(VQSObject holder, VQSObject root);

} // namespace tb::core
