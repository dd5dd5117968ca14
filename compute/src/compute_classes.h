// Names and versions of the classes and interfaces the compute module registers or uses.
#pragma once

#include <cstdint>

namespace tb::compute {

inline constexpr uint32_t kComputeVersion = 0x01000300u;
inline constexpr const char16_t *kEngineName = u"XFDL";

inline constexpr const char16_t *kFormComputeEngineClass = u"com.Tamberly.compute.FormComputeEngine";
inline constexpr const char16_t *kComputeEngineInterface = u"com.Tamberly.compute.ComputeEngine";
inline constexpr const char16_t *kFormComputeClass = u"com.Tamberly.compute.FormCompute";
inline constexpr const char16_t *kComputeInterface = u"com.Tamberly.compute.Compute";
inline constexpr const char16_t *kComputeSystemClass = u"com.Tamberly.compute.ComputeSystem";
inline constexpr const char16_t *kComputeParameterClass = u"com.Tamberly.compute.ComputeParameter";
inline constexpr const char16_t *kToggleNotifierClass = u"com.Tamberly.compute.XFDLToggleComputeNotifier";
inline constexpr const char16_t *kComputeNotifierInterface = u"com.Tamberly.compute.ComputeNotifier";
inline constexpr const char16_t *kXFDLReferenceClass = u"com.Tamberly.xmlutils.XFDLReference";
inline constexpr const char16_t *kReferenceInterface = u"com.Tamberly.xmlutils.Reference";
inline constexpr const char16_t *kVQSObjectClass = u"com.vexo.VQSObject";
inline constexpr uint32_t kVQSObjectVersion = 0x02011300u;

// XFDL versions that change the language: references with blanks and no toggle before 6.0,
// no forLoop/noDeps and "\n" as CR LF before 6.5.
inline constexpr uint32_t kVersion60 = 0x06000000u;
inline constexpr uint32_t kVersion65 = 0x06050000u;

} // namespace tb::compute
