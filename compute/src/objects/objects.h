// Compute objects (com.Tamberly.compute.FormCompute), the engine "XFDL"
// (com.Tamberly.compute.FormComputeEngine) and the parameter objects that carry values into
// and out of form functions (com.Tamberly.compute.ComputeParameter).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

struct ResolutionMemos;

// What the values written by the computes of one form hold together, in UTF-16 units: the
// compute system keeps one and shares it with each compute it holds (XCUShareComputedText);
// a compute counts the last value it wrote there.
struct ComputedText {
    std::atomic<uint64_t> units{0};
};

// The private record of a compute object, fields in order.
struct ComputeRecord {
    ComputeNode *tree;       // owned; null for the empty compute
    VQSObject computeSystem; // not counted: the system holds the compute
    VQSObject contextNode;   // not counted
    VQSObject resultNode;    // not counted; may be null
    VQSObject notifier;      // one count held; may be null
    char16_t *computeText;   // owned; empty for a toggle's nested compute
    ComputeNode *toggles;    // chain of the tree's toggle nodes (part of the tree)
    ComputedText *shared;    // the system's count of computed text, or null; not owned
    uint64_t held;           // the units of the last value written, counted in `shared`
};

// The record of a com.Tamberly.compute.FormCompute object (null for null); the object must
// be of that class.
ComputeRecord *XCUComputeRecord(VQSObject compute);

// Whether the compute answers BuildReferences with this module's own method and no
// pre-function hook (objects/own_methods.h): then XCUCollectReferences stands for it.
bool XCURunsOwnBuildReferences(VQSObject compute);

// The compute's BuildReferences with the nodes in vectors instead of node lists: the named
// nodes and the nodes passed through are appended with one count each (the caller
// releases them, also after a failure); the notifiers, their count and the completeness
// flag are handed out as BuildReferences hands them. Failures are recorded as the method
// records them.
// With `memos`, the references keep the nodes they found for their next resolution there.
int32_t XCUCollectReferences(VQSObject compute, std::vector<VQSObject> &targets, std::vector<VQSObject> &pathNodes,
                             VQSObject **notifiers, int32_t *notifierCount, int32_t *complete,
                             ResolutionMemos *memos = nullptr);

// What GetComputeSystem, GetContextNode, GetResultNode and GetNotifier hand out (one count
// for the caller), and SetComputeSystem: through this module's own method when the compute
// answers with it and has no pre-function hook (objects/own_methods.h; a failure recorded
// as the method's frame records it), else through the C function.
enum class ComputeLink { System, Context, Result, Notifier };
int32_t XCUComputeLink(VQSObject compute, ComputeLink link, VQSObject *out);
// The four links without counts, for a caller that keeps none: true when each of the
// compute's own getters would answer (no pre-function hook, the slots unchanged) and its
// read lock was had; false with nothing recorded otherwise, and the caller asks through
// XCUComputeLink.
struct ComputeLinks {
    VQSObject system;
    VQSObject result;
    VQSObject context;
    VQSObject notifier;
};
bool XCUPeekComputeLinks(VQSObject compute, ComputeLinks *out);
int32_t XCUSetComputeSystem(VQSObject compute, VQSObject system);
// Makes the compute count the values it writes in `tally` (null: in none), taking what it
// held out of the count it had. A compute of another class counts nothing.
void XCUShareComputedText(VQSObject compute, ComputedText *tally);

int32_t VQS_FormComputeEngine_RegisterClass();
int32_t VQS_ComputeParameter_RegisterClass();
int32_t VQS_FormCompute_RegisterClass();

// A new compute over `tree` (which it owns on success; on failure the tree stays the
// caller's). A null text is stored as the empty string. `mayHoldToggles` false says that the
// tree has no toggle node (its parse built none), so that the walk chaining them is skipped.
int32_t XCUNewCompute(ComputeNode *tree, bool mayHoldToggles, VQSObject contextNode, VQSObject resultNode,
                      VQSObject notifier, const char16_t *computeText, VQSObject *compute);

} // namespace tb::compute
