// Transmit, save and signature filters of a triggering item, read into one record so that
// the transmit marking decides each node by exact string lookup.
//
// The bits of the per-node flags word (XFDL_NO_TRANSMIT_FLAG ... XFDL_ELEMENT_FLAG) are
// defined once, in events/hub.h, and come with this header.
//
// References are canonical strings: every component is a namespace URI, "#" and a local
// name or sid, components joined with "." (page; page.item; page.item.option). A missing
// sid or namespace is written "(null)", the text the API formatter prints for a missing
// string, so that such references still compare equal between the filters and the nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "events/hub.h"
#include "tamberly/tb_export.h"

namespace tb::xdom {
class NodeTable;
}

namespace tb::xdom::works {

// Flags of a marking run (argument 1 of "MarkTransmitFlags").
enum : uint32_t {
    kMarkTransmit = 0x02,           // transmission: transmit filters and "transmitformat"
    kMarkSave = 0x04,               // filtered save: "saveformat"
    kMarkSignature = 0x20,          // signature: the sign filters
    kMarkAnyMode = 0x26,            // one of the three
    kMarkKeepControlled = 0x100,    // controlled options are not marked left out
};

// The text of a missing sid or namespace in a reference.
inline constexpr const char16_t *kNullText = u"(null)";
// The submission format that keeps only values.
inline constexpr const char16_t *kUrlEncodedFormat = u"application/x-www-form-urlencoded";

// A sorted set of strings (ascending by UTF-16 code unit; may hold duplicates).
using StringSet = std::vector<std::u16string>;
// Sorts by UTF-16 code unit.
void sort_set(StringSet &set);
// Binary search by UTF-16 code unit.
bool set_contains(const StringSet &set, const std::u16string &value);

// One filter option of the trigger.
struct Filter {
    bool present = false; // the option was read
    bool omit = false;    // its first value is exactly "omit"; otherwise a keep filter
    StringSet set;        // resolved values, sorted

    // Whether the filter answers for `value` definitely: found takes the mode, not found
    // gives the opposite as a tentative answer. `leftOut` gets the answer either way.
    bool found(const std::u16string &value, bool *leftOut) const;
    bool operator==(const Filter &) const = default;
};

// One step of an array reference's index path: a position or a resolved name component.
struct ArrayStep {
    bool isPosition = false;
    uint32_t position = 0;
    std::u16string name;
    bool operator==(const ArrayStep &) const = default;
};

// An array reference: its option reference and index path.
struct ArrayReference {
    std::u16string option;
    std::vector<ArrayStep> path;
    bool operator==(const ArrayReference &) const = default;
};

// The filters of one marking run.
struct FilterInfo {
    xercesc::DOMElement *trigger = nullptr;

    Filter namespaces;  // values as written
    Filter items;       // item types: namespace#type
    Filter options;     // option names: namespace#name
    Filter pageRefs;    // page references
    Filter dataGroups;  // mode only; sets below
    Filter groups;      // mode only; sets below
    Filter itemRefs;    // item references (qualified)
    Filter optionRefs;  // option references (qualified)
    Filter arrayRefs;   // mode and the option references of `arrays`, sorted

    // Groups and data groups, each value resolved with and without the trigger's page.
    StringSet groupsQualified, groupsUnqualified;
    StringSet dataGroupsQualified, dataGroupsUnqualified;

    // Array references in the order of `arrayRefs.set`.
    std::vector<ArrayReference> arrays;

    bool hasFormat = false;
    std::u16string format;          // "transmitformat" or "saveformat"
    bool hasSignatureImage = false;
    std::u16string signatureImage;  // item reference of the signature's image item
};

// Whether two records hold the same filters, whatever their triggers: the references in
// them are resolved against their triggers' pages and items already.
bool same_filters(const FilterInfo &a, const FilterInfo &b);

// The component of an element: its namespace URI, "#" and its XFDL sid ("(null)" for
// either when missing). 0 or -1 after an error record at `location`.
TBStatus sid_component(const xercesc::DOMElement *element, std::u16string *out, int32_t location);
// The component of a name: namespace URI ("(null)" when none), "#" and the local name.
std::u16string name_component(const xercesc::DOMNode *node);

// The text value of an element: its text and CDATA children joined; none when a child is
// an element (comments and processing instructions are skipped). False for none.
bool text_value(const xercesc::DOMNode *element, std::u16string *out);

// Reads the trigger's filters for a run with `flags` on a form of `version`. Without a
// trigger no filter is present and only the form's global format is read. 0, or -1 after
// an error record (the record is then left empty).
TBStatus build_filter_info(xercesc::DOMElement *trigger, xercesc::DOMElement *form, uint32_t flags,
                           uint32_t version, FilterInfo *out);

// Resolution kinds of a filter value.
enum class RefKind { Name = 0, Page = 1, Item = 2, Option = 3, Group = 4, Array = 5 };

// Resolves a filter value against its context element: each "."-part's prefix is looked
// up at the context (no prefix: the context's own namespace); with `qualify`, item,
// option and group references are completed with the trigger's page and item. 0 or -1
// after an error record (a value of more than three parts is refused with 118).
TBStatus resolve_reference(const xercesc::DOMElement *trigger, const xercesc::DOMElement *context,
                           const std::u16string &value, bool qualify, RefKind kind, std::u16string *out);

} // namespace tb::xdom::works

namespace tb::xdom::works {

// One marking run: the trigger item (or none), the run's flags, the submission format
// given by the caller (or none) and the form's version.
struct MarkRequest {
    xercesc::DOMElement *trigger = nullptr;
    uint32_t flags = 0;
    bool hasFormat = false;
    std::u16string format;
    uint32_t version = 0;
    // A run that only clears (no mode, no format) may be left to the write that follows
    // when nothing listens to the event after the marking (see FoldedClearing).
    bool mayDefer = false;
};

// Marks every node of the document that the run leaves out (the work "MarkTransmitFlags"
// after its arguments are read). 0, or -1 after an error record; the marks written
// before a failure stay.
TBStatus mark_transmit(xercesc::DOMDocument *doc, const MarkRequest &request);

// Runs the clearing a plain write left owed, if any (the writer did not take it, or
// failed before its end). 0, or -1 after an error record.
TBStatus settle_transmit_marks(xercesc::DOMDocument *doc);

// The clearing of a deferred run, done by the writer of the whole document as its walk
// reaches each child list, while the nodes are in the caches: `top` before the document
// element, `element` before an element's attributes and children are read, `below` for a
// node the walk does not enter (a left-out element: everything under it). The clearing of
// a node touches only the siblings in its list and its own last children, so a list
// cleared as a whole before its children's subtrees gives the marks of the walk in
// document order. `finish` after the last node records the run; an unfinished clearing
// stays owed, for settle_transmit_marks.
class FoldedClearing {
  public:
    // The clearing owed for the document (none: null). A clearing owed from before a
    // change of the tree is run at once, whole (then null too). 0, or -1 after an error record.
    static TBStatus take(xercesc::DOMDocument *doc, std::unique_ptr<FoldedClearing> *out);
    ~FoldedClearing();
    FoldedClearing(const FoldedClearing &) = delete;
    FoldedClearing &operator=(const FoldedClearing &) = delete;
    TBStatus top(xercesc::DOMDocument *doc);
    TBStatus element(xercesc::DOMElement *e);
    TBStatus below(xercesc::DOMNode *n);
    void finish();

    struct Impl;

  private:
    explicit FoldedClearing(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Records, after a parse, that the document's marks are those of a clearing: when the
// parse made no element of a name the marking may call controlled (`controlledNames`
// false), no node is marked and no word carries a bit a clearing reads, a clearing of
// the marks changes nothing, so a run that only clears has nothing to do until the
// document changes.
void note_parsed_marks(xercesc::DOMDocument *doc, bool controlledNames);

// The marks of a read kept as a clearing would leave them through the work that makes
// the form's run-time controlled options (works/controlled.cpp), so that the first plain
// write after the read has no clearing of the whole document to do. The work starts from
// the parse's record (note_parsed_marks): no element is controlled and none is marked. It
// puts controlled options into the child lists of a few elements, its targets, and
// changes nothing else. A clearing changes only the nodes of the lists that hold a
// controlled element (the element, the white space before it, the siblings after it) and
// the subtrees of those elements (a comment closing one; below 6.0 the text in it); every
// other node is neither marked nor controlled and keeps its word. So the clearing of the
// targets' lists, each list and each option's subtree after its list, gives the marks of a
// clearing of the whole document.
//
// The work itself writes no mark: a program, a canonical writer or any other reader of
// the marks sees the document as the work leaves it, its options unmarked. What the
// clearing of the targets' lists is to write is kept with the run's record
// (ReadMarks) and written by the first run that only clears and finds the record
// standing (write_read_marks), in place of its clearing of every node. The work tells
// each change it makes (`before` with the list it changes, `after`) and any it cannot
// answer for (`spoil`); `finish` records the run only when the document's change count
// moved by the work's own changes alone since the record it started from, and the record
// (with the marks it keeps) is left behind by any change after it.
struct ReadMarks;
class ReadMarking {
  public:
    explicit ReadMarking(xercesc::DOMDocument *doc);
    ~ReadMarking();
    ReadMarking(const ReadMarking &) = delete;
    ReadMarking &operator=(const ReadMarking &) = delete;
    void before(xercesc::DOMElement *target);
    // In place of `before` for an option that the work places before the last child of
    // the target's list: whether the work may tell the placed option (`placed`), whose
    // marks are then kept as the clearing of the list would write them, when its place
    // allows (else the list is kept to be cleared as with `before`).
    bool direct(xercesc::DOMElement *target);
    // `settled`: the option's word holds the answers its place gives.
    void placed(xercesc::DOMElement *target, xercesc::DOMElement *option, bool settled);
    void after();
    void spoil() { table_ = nullptr; }
    // 0 (the marks are then left to the next run when the record could not be kept).
    TBStatus finish(xercesc::DOMElement *root);

    struct Impl;

  private:
    // Keeps the target's list to be cleared (before, once the change count is checked).
    void take(xercesc::DOMElement *target);

    NodeTable *table_ = nullptr; // null: nothing is kept
    uint64_t expected_ = 0;      // the change count after the work's last change
    std::unique_ptr<Impl> impl_; // the names a rule may call controlled, the marks kept
    const xercesc::DOMElement *lastDirect_ = nullptr; // the last target told by `direct`
    const xercesc::DOMElement *lastTaken_ = nullptr;  // the last target kept to be cleared
};

// Writes the marks a read's record keeps (ReadMarking), if any, and records that the
// document holds them. 0, or -1 after an error record (the record is then left behind).
TBStatus write_read_marks(xercesc::DOMDocument *doc, NodeTable &table);

// The XFDL item-type code of a local name (0x3FFF for a name that is no XFDL item type),
// asked of the system's XFDL library.
int32_t item_type_code(const std::u16string &localName);

// Explicit marks (the work "RecursiveMarkNodes" after its arguments are read): kind 1
// includes, 2 excludes, 3 resets the node and what is below it (without `recursive` only
// the node itself takes kinds 1 and 3, everything below it is excluded); 4 settles the
// elements around explicitly marked nodes. Other kinds do nothing.
void mark_explicitly(xercesc::DOMNode *node, int32_t kind, bool recursive);

} // namespace tb::xdom::works
