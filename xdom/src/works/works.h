// The named whole-form works that a document runs through its PerformWork method: the
// calling contract (typed-value arguments read by position, results as a new array of new
// typed values) and one routine per work. The registry (registry.cpp) compares the name
// with the table, runs the work and then dispatches the document's queued events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom::works {

// Location of the dispatcher in error records.
inline constexpr int32_t kLocPerformWork = 3464;

// One call of a work: the document (object and Xerces node), the arguments and the
// result pointers (either may be null).
struct Call {
    VQSObject document;
    xercesc::DOMDocument *doc;
    const char16_t *name;
    const VQSObject *params;
    int32_t count;
    VQSObject **results;
    int32_t *resultCount;

    // The document element (the form's root); may be null.
    xercesc::DOMElement *root() const { return doc ? doc->getDocumentElement() : nullptr; }
};

// ---- arguments, read by position ----
// Each reports 107 at `location` when the typed value at `i` is missing (or `i` is past
// the count) and passes a failing accessor on (kind 32, 118); 0 or -1.

// A node argument: the Xerces node held by the interface value; an interface value that
// holds no object gives null with status 0.
TBStatus arg_node(const Call &call, int32_t i, xercesc::DOMNode **out, int32_t location);
TBStatus arg_unsigned(const Call &call, int32_t i, uint32_t *out, int32_t location);
TBStatus arg_long(const Call &call, int32_t i, int32_t *out, int32_t location);
// Booleans travel as 16-bit values: -1 (or any non-zero value) for yes, 0 for no.
TBStatus arg_boolean(const Call &call, int32_t i, bool *out, int32_t location);
// A string argument; `isNull` (optional) tells a value holding no string from "".
TBStatus arg_string(const Call &call, int32_t i, std::u16string *out, bool *isNull, int32_t location);

// ---- results ----
// Hands the values (each one new reference, given over to the caller) back as a new
// array allocated with zt_malloc; with no result pointers the values are released.
// 0, or 108 after releasing them.
TBStatus give_results(const Call &call, std::vector<VQSObject> &&values, int32_t location);
// New typed values (null after an error record at `location`).
VQSObject make_string_value(const char16_t *text, int32_t location);
VQSObject make_node_value(VQSObject node, int32_t location);
VQSObject make_octet_value(const uint8_t *bytes, int32_t length, int32_t location);
// A typed value holding a raw integer (an address the caller reads in place).
VQSObject new_raw_value(intptr_t raw, int32_t location);

// ---- the works, in the registry's order of comparison ----
TBStatus duplicate_sids(const Call &call);            // sids.cpp
TBStatus name_faults(const Call &call);               // sids.cpp
TBStatus mark_transmit_flags(const Call &call);       // marking.cpp
TBStatus add_namespaces(const Call &call);            // namespaces.cpp
TBStatus normalize_text_nodes(const Call &call);      // duplication.cpp
TBStatus create_controlled_options(const Call &call); // controlled.cpp
TBStatus lay_out_signed_targets(const Call &call);    // controlled.cpp
TBStatus end_signed_layout(const Call &call);         // controlled.cpp
// Gives a whole-form copy (`copy`, made by deep imports of the source's top-level nodes)
// the source's record of what the signing's layout step must look at: where the source's
// targets but those on record have the step's layout, so have the copy's, and the copy's
// counterparts of the source's entries go on its record. Otherwise the copy's record is
// off, and its first step goes over every target. Never fails. controlled.cpp
void carry_layout_watch(const xercesc::DOMDocument *source, xercesc::DOMDocument *copy);
TBStatus disable_all_events(const Call &call);        // registry.cpp
TBStatus upgrade_form(const Call &call);              // upgrade.cpp
TBStatus duplicate_form(const Call &call);            // duplication.cpp
TBStatus calculate_inherited_visible_namespaces(const Call &call); // namespaces.cpp
TBStatus format_child_nodes(const Call &call);        // registry.cpp
TBStatus recursive_mark_nodes(const Call &call);      // explicit_marks.cpp
TBStatus signature_subset(const Call &call);          // locks.cpp
TBStatus apply_signature_locks(const Call &call);     // locks.cpp
// The elements of a subtree (argument 0, a node; none: the document element) that carry
// an XFDL "transient" attribute of a version that has transients: the nodes the compute
// pass's transient records can be made for, by a read-only walk.
TBStatus transient_candidates(const Call &call);      // scan.cpp
// The first element in an XFDL namespace with a given local name (argument 1, a string)
// among the siblings after a node (argument 0), or among its children when argument 2 (a
// boolean) says so: one result, a value holding the element or no node. A read-only walk
// by the Xerces links, with a wrapper made for the answer alone; the form references'
// search for an item of a type runs on it.
TBStatus element_of_type(const Call &call);           // scan.cpp
// The first element (document order) of a subtree (argument 0, a node; none: the document
// element) in an XFDL namespace whose local name is "format": one result, a value holding
// the element or no node. Every format option the format records are made for is such an element, so a
// subtree without one needs no walk for them. A read-only walk by the Xerces links.
TBStatus first_format_candidate(const Call &call);    // scan.cpp
// The children of an item (argument 0, a node) that are elements of a namespace (argument
// 1, a string; empty: none) and a local name (argument 2, a string), the first two in
// order: a value holding each element, none when no child has the name. A local name the
// document never held needs no walk; a read-only walk by the Xerces links otherwise. The
// form nodes' check of a new option's name runs on it: a creation among many options costs
// no call per option.
TBStatus options_named(const Call &call);             // scan.cpp
// Where the document's count of element changes lies (NodeTable::elements_changed: an
// element or attribute coming, going or renamed, an attribute's value, a node released;
// not character data inside an element) and of the generation of the document's table:
// two results, raw values each holding the address of a std::atomic<uint64_t>. Both stay
// readable for the process's life (they lie in the table's stamp, which is never freed);
// the count grows once more at the document's end and the generation then grows too,
// before the stamp serves another document's table. The document's table is made when it has none, so that changes are counted
// from here on. A caller that found nodes by their sids, names and places may take them
// again without a search while the count stands where it stood.
TBStatus element_change_count(const Call &call);      // scan.cpp
// The first construct through which two documents could share signed bytes in the nodes
// a signature covers (argument 0, the signature's index; argument 1, a long: non-zero for
// a form in the old layout of forms below 6.0): none, or one result, a string value
// "<what> in <element name>". The covered nodes are those whose lock sets hold the
// signature's bit. A read-only walk by the Xerces links.
TBStatus signed_content_check(const Call &call);      // signed_content.cpp
// The elements whose values a signing's normalisation changes before the signature's
// bytes are written (argument 0, the signature's index; argument 1, a long: non-zero for a
// form in the old layout), in document order: none, or an octet list of what each needs
// (1: its attribute values trimmed, 2: its mime data packed) and a value holding each
// element. A read-only walk by the Xerces links.
TBStatus signed_content_to_normalize(const Call &call); // signed_content.cpp
// Where the document's counts of the signature look-ups' work lie (nodes/node_forms.cpp:
// the look-ups of a node's index, the reference texts they made, the signature table
// entries they compared a text with): three results, raw values each holding the address of a std::atomic<uint64_t>, readable
// for the process's life (they lie in the table's stamp, which is never freed). They only grow; a caller reads the
// difference over what it measures.
TBStatus signature_lookup_counts(const Call &call);   // scan.cpp
// The address of the DOM module's walk of a plain reference (tamberly/reference_walk.h):
// one result, a raw value holding a TBReferenceWalkProc, valid while the module is loaded.
TBStatus reference_walk(const Call &call);            // scan.cpp
// The address of the DOM module's reading of a format option's elements without an object
// per element (tamberly/format_tree.h): one result, a raw value holding a
// TBFormatTreeProc, valid while the module is loaded.
TBStatus format_tree_read(const Call &call);          // scan.cpp
// The address of the DOM module's step of a form-node walk (tamberly/form_node_step.h): one
// result, a raw value holding a TBFormNodeStepProc, valid while the module is loaded.
TBStatus form_node_step(const Call &call);            // scan.cpp
// The address of its reading and watching of a formatted item's value without an object
// for the value (tamberly/format_tree.h): one result, a raw value holding a pointer to a
// TBFormatValueCalls, valid while the module is loaded.
TBStatus format_value_read(const Call &call);         // scan.cpp

// Runs the named work on the document and then dispatches its queued events. A name
// outside the table runs nothing and succeeds. 0 or the work's status.
TBStatus perform(VQSObject document, xercesc::DOMDocument *doc, const char16_t *name, const VQSObject *params,
                 int32_t count, VQSObject **results, int32_t *resultCount);

// The same for a document object of this module (its Xerces document taken from it); a
// failure is passed on with 118 at `location`.
TBStatus perform_object(VQSObject document, const char16_t *name, const VQSObject *params, int32_t count,
                        VQSObject **results, int32_t *resultCount, int32_t location);

} // namespace tb::xdom::works
