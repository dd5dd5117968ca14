// Form references (com.Tamberly.xmlutils.XFDLReference): reference texts parsed into
// segments, validated against their context node, rebuilt as text, and resolved to the
// pages, items, options, elements, attributes, searches and preferences they name.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamberly/reference_walk.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// The reference type: the upper 16 bits are the kind, the lower 16 bits flags.
inline constexpr uint32_t kRefKindMask = 0xFFFF0000u;
inline constexpr uint32_t kRefOption = 0;
inline constexpr uint32_t kRefItem = 0x10000;
inline constexpr uint32_t kRefGroupSearch = 0x20000;
inline constexpr uint32_t kRefDatagroupSearch = 0x30000;
inline constexpr uint32_t kRefItemTypeSearch = 0x40000;
inline constexpr uint32_t kRefPage = 0x50000;
inline constexpr uint32_t kRefFormRooted = 0x60000;
inline constexpr uint32_t kRefElement = 0x70000;
// Flags: walks create what the last segment names, searches start at the page; the item
// filter of the group search; the group and datagroup matching of forms up to XFDL 4.4.
inline constexpr uint32_t kRefFlagCreate = 0x0001;
inline constexpr uint32_t kRefFlagItemFilter = 0x0006;
inline constexpr uint32_t kRefFlagOldStyle = 0x0010;

// State bits of a reference record.
inline constexpr uint32_t kRefValidated = 0x1;
inline constexpr uint32_t kRefParsed = 0x2;

// The highest array position that resolution creates elements up to: a formula that names
// "value[999999999]" must not fill the form with a billion elements.
inline constexpr int32_t kMaxCreatedPosition = 65535;

struct BracketEntry {
    bool isName = false;
    std::u16string name; // when isName
    int32_t number = 0;  // when not
};

// One part of the text between "->" separators.
struct ReferenceSegment {
    std::vector<std::u16string> ids;
    std::vector<BracketEntry> brackets;
    uint16_t moveUps = 0;
    std::optional<std::u16string> attribute; // the text after "@", possibly empty
    VQSObject reached = nullptr;              // node the last resolution reached; not owned
};

// The node the dependencies' resolution found, for the next resolution to take instead of
// walking again (ResolutionMemos). Not counted: the memos' owner holds the count.
struct ResolvedNode {
    VQSObject node = nullptr;
    const std::atomic<uint64_t> *changes = nullptr; // the document's element change count
    uint64_t at = 0;    // *changes when the node was found
    uint64_t epoch = 0; // ResolutionMemos epoch when the node was found
};

// The private data of each reference object.
struct ReferenceRecord {
    std::optional<std::u16string> text;
    VQSObject context = nullptr; // not owned
    VQSObject nsNode = nullptr;  // not owned
    uint32_t code = 0;
    uint32_t type = 0;
    uint32_t state = 0;
    std::vector<ReferenceSegment> segments;
    uint32_t kind = 0;  // the type's kind, taken at each validation
    uint32_t flags = 0; // the type's flags, taken at each validation (validation may add kRefFlagCreate)
    ResolvedNode resolved; // cleared by every change of the reference
};

// The nodes that references found when a compute system built its computes' dependencies,
// kept for the computes' first runs: a reference walking a single segment without creating
// anything reads only elements, their places, names, namespaces, sids and attributes, so
// while the document's element change count stands where it stood, the walk would find
// the same node again. The memos hold one count on each node, all found under one value of
// the count (`heldAt`); they are released together (`clear`) when the compute system has
// run its computes (ExecuteCompute, Event, the option "active" turned on), when a compute
// is added after the count moved (`drop_stale`), and at the system's end. Releasing them
// moves the epoch on, and a reference takes its node only while the epoch is the one it
// was found in, so a reference never reads a node whose count went. A compute that could
// not be parsed or made lets go of the nodes kept on its thread (clear_this_threads).
//
// A node whose counts are the object system's own untraced methods is kept without a count
// of the memos' own (`keep_owed`): the collection that found it holds the walk's count on
// it and hands that count over when it is done with the node (`hand_over`), instead of the
// memos taking one and the collection giving its own back, which nothing but the two calls
// would tell apart. A node owed a count that is not handed over lets the memos go. Until
// the hand-over, the nodes kept after the first one owed wait beside it, so that `held`
// keeps the order in which they were found (and gives them back in it).
struct ResolutionMemos {
    struct Waiting {
        VQSObject node;
        bool counted; // holds the memos' own count already (keep), else owed one (keep_owed)
    };
    const std::atomic<uint64_t> *changes = nullptr; // the document's count, or null: no memos
    std::vector<VQSObject> held;                    // one count each
    std::vector<Waiting> waiting;                   // kept, in `held` once the counts came
    uint64_t heldAt = 0;                            // *changes when they were found
    // The DOM module's walk of plain references in the document, or null: each is walked
    // by the separate steps.
    TBReferenceWalkProc walk = nullptr;
    bool keep(VQSObject node); // false when it could not be kept (nothing is then held)
    // Keeps `node` without a count: the caller holds one and hands it over (hand_over)
    // before anything may resolve the node again. False when it could not be kept.
    bool keep_owed(VQSObject node);
    // Takes the counts owed to the memos from `nodes` (each entry holding one count): an
    // entry whose count the memos took is set to null, the others are left for the caller
    // to give back. The nodes owed are matched in the order they were kept; when one is
    // not among `nodes` the memos let go of everything (clear).
    void hand_over(std::vector<VQSObject> &nodes);
    void clear();
    void drop_stale();
    // Lets go of every node the memos kept on this thread hold: a compute that could not be
    // made ends the start it belonged to (the reader stops there, and no run of the computes
    // follows to let them go; the nodes would keep their document).
    static void clear_this_threads();
    ~ResolutionMemos() { clear(); }
    static uint64_t epoch();
};

// ---- the text grammar (pure: no system needed) ----

// Character classes of reference identifiers, over UTF-16 code units.
bool RefIdStart(char16_t c);
bool RefIdChar(char16_t c);
bool RefBracketNameChar(char16_t c);

// Parses a reference text into segments. `loose` selects the identifiers of the group and
// datagroup searches (any run of characters other than "."). Returns 0 and fills `out`, or
// -1 when the text is not a reference (`out` is then empty). Throws std::bad_alloc only.
int32_t ParseReferenceText(std::u16string_view text, bool loose, std::vector<ReferenceSegment> &out);

// Reads a dereferenced value with the strict rules: 0 with its identifiers when the whole
// value is a list of one or two identifiers, -1 otherwise.
int32_t ParseDereferencedValue(std::u16string_view value, std::vector<std::u16string> &ids);

// The text of the segments: "->" between segments, ".." per move up, identifiers joined
// by ".", bracket entries as "[n]" or "[name]", and the attribute part "@name".
std::u16string ComposeReferenceText(const std::vector<ReferenceSegment> &segments);

// Applies the validation rule of `kind` for a context at level `level` (Element_GetXFDLType,
// 1 form to 6 anything else). `flags` may gain kRefFlagCreate. Returns 0 when valid, 1 when
// the reference is invalid there, 2 when the kind is unknown.
int32_t CheckReferenceRule(uint32_t kind, uint32_t &flags, bool hasCode, uint32_t level,
                           const std::vector<ReferenceSegment> &segments);

// ---- the class ----

int32_t VQS_XFDLReference_RegisterClass();

// Makes the reference that ComputeManager_CreateReferenceW(manager, "XFDL", text,
// contextNode, nsNode) would make, without the manager, when the manager answers that its
// own CreateReference would make this class for "XFDL" and do nothing else
// (VQSObject_ComputeManagerSchemeStamp): the object allocated by the class's token, and its
// string, context node and namespace node (the context node when null) written as this
// class's own setters write them, when the object answers with those. 1: made (*out, one
// count); 0: not made, nothing recorded, and the caller asks the manager.
bool XFDLReference_NewAsManager(VQSObject manager, const char16_t *text, VQSObject contextNode, VQSObject nsNode,
                                VQSObject *out);

// The record of a reference object, or null (with an error at `location`) when the object
// is not a reference of this class.
ReferenceRecord *ReferenceRecordOf(VQSObject reference, int32_t location);

// Parses (when needed) and validates the reference against its context node.
int32_t XFDLReference_VerifyReference(VQSObject reference, ReferenceRecord *record);

// ---- resolution (resolve.cpp) ----

// The node a validated reference names, with a reference for the caller, or null.
int32_t XFDLReference_ResolveReference(ReferenceRecord *record, VQSObject *node);

// The methods Resolve and BuildReferences of the class (the slots of its method table).
int32_t XFDLReference_Resolve(VQSObject self, VQSObject *nodes);
int32_t XFDLReference_BuildReferences(VQSObject self, VQSObject *target, VQSObject *dereferenced,
                                      VQSObject *visited, int32_t *resolved);

// Resolve without its node list: the one node the reference names (with a count for the
// caller), or null; the same checks and failure records as Resolve.
int32_t XFDLReference_ResolveFirst(VQSObject self, VQSObject *node);

// BuildReferences without its node lists and without the visited nodes: the named node
// and the nodes of the earlier segments are appended to the vectors with one count each
// (the caller releases them, also after a failure); `resolved` as BuildReferences gives it.
// With `memos` (whose count is set), the node a walk that may be taken again found is kept
// there for the reference's next resolution, possibly owed the count `targets` holds on it:
// the caller passes `targets` to the memos' hand_over before it gives the counts back.
int32_t XFDLReference_CollectReferences(VQSObject self, std::vector<VQSObject> &targets,
                                        std::vector<VQSObject> &earlierNodes, int32_t *resolved,
                                        ResolutionMemos *memos = nullptr);

// The key a preference dialog field name stands for, and the value a radio field stands
// for (null for fields that are not radios). Names outside the map have no key (null): a
// reference cannot read configuration keys of its own choosing.
const char16_t *PreferenceKeyOf(std::u16string_view field, const char16_t **radioValue);

} // namespace tb::compute
