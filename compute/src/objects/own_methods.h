// Calls between this module's own objects without the API library's call frame.
//
// The compute system asks each compute for its references, each compute asks each of its
// references, and evaluation resolves references: all through the generated C functions,
// whose frame checks the object, asks the pre-function hook and records a failure, and
// whose node lists are objects made, filled and read through further frames for every
// call. When the object still answers with this module's own implementation and carries
// no pre-function hook, the frame does nothing but call that implementation, so the
// module calls the implementation's internal form directly and hands nodes over in plain
// vectors. A failure is recorded as the frame records it (its source, kind, cause and
// location), so the caller's error chain reads the same.
#pragma once

#include <cstdint>

#include "Compute_impl.h"
#include "Reference_impl.h"
#include "modulekit/direct_calls.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// Whether calling method `m` on `object` would run `own` with nothing before it: no
// pre-function hook on the object's root table, and the slot holding `own`.
template <class F> bool RunsOwnMethod(VQSObject object, const modulekit::FrameMethod &m, F own) {
    return modulekit::plain_slot<VQSProc>(object, m) == reinterpret_cast<VQSProc>(own);
}

// The methods called directly, as the interfaces' definitions give them; a failure is
// recorded with modulekit::failed_as_frame, as the generated function records it.
inline constexpr modulekit::FrameMethod kReferenceResolve = TB_FRAME_METHOD(Reference, Resolve);
inline constexpr modulekit::FrameMethod kReferenceBuildReferences = TB_FRAME_METHOD(Reference, BuildReferences);
inline constexpr modulekit::FrameMethod kComputeBuildReferences = TB_FRAME_METHOD(Compute, BuildReferences);
inline constexpr modulekit::FrameMethod kComputeGetComputeSystem = TB_FRAME_METHOD(Compute, GetComputeSystem);
inline constexpr modulekit::FrameMethod kComputeSetComputeSystem = TB_FRAME_METHOD(Compute, SetComputeSystem);
inline constexpr modulekit::FrameMethod kComputeGetContextNode = TB_FRAME_METHOD(Compute, GetContextNode);
inline constexpr modulekit::FrameMethod kComputeGetResultNode = TB_FRAME_METHOD(Compute, GetResultNode);
inline constexpr modulekit::FrameMethod kComputeGetNotifier = TB_FRAME_METHOD(Compute, GetNotifier);

} // namespace tb::compute
