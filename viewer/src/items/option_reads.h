// The options of the items of a page read once while the page is built. Building a page asks
// every item for twenty or more options by name (fonts, colours, borders, sizes, places),
// most of which the item does not have, and asks the page's and the form's global items
// the same questions for every item. Each question by reference text is a reference look-up
// through the form library; while a build reads, each item's options are instead found by
// one walk over the item's children, kept by option code, and the answers to the other
// questions the build repeats (an item's page, a page's form, the form's version, the
// global items) are kept with them.
//
// The kept answers stand only while the form's structure stays as the build found it: every
// write the viewer makes forgets what was kept (forget_option_reads), and a change pass,
// which runs computes, reads the form itself (OptionReadPause). Literals are never kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

// While one lives on a thread, option_node, reference_literal, item_by_reference, node_type,
// parent_of and form_version_of (node_access.h) answer from what the build read (scopes
// nest: the outermost keeps, and forgets when it ends).
class OptionReadScope {
  public:
    OptionReadScope();
    ~OptionReadScope();
    OptionReadScope(const OptionReadScope &) = delete;
    OptionReadScope &operator=(const OptionReadScope &) = delete;

    // Off: the scopes keep nothing and every question goes to the form library as it
    // would without them (the tests build the same page both ways).
    static void set_enabled(bool enabled);
    static bool enabled();

  private:
    bool outermost_;
};

// While one lives, an active scope keeps nothing and answers nothing (a change pass, which
// runs computes and writes options, reads the form itself); what it kept before is
// forgotten.
class OptionReadPause {
  public:
    OptionReadPause();
    ~OptionReadPause();
    OptionReadPause(const OptionReadPause &) = delete;
    OptionReadPause &operator=(const OptionReadPause &) = delete;

  private:
    void *paused_;
};

// Whether a scope is active on this thread.
bool option_reads_active();
// Forgets everything the active scope kept (nothing without one): the form's structure may
// have changed.
void forget_option_reads();

namespace option_reads {
// The answers of an active scope; `found` tells whether it answered (false: ask the form
// library). option: the item's option node of that name (null when it has none).
VQSObject option(VQSObject item, const char *name, bool *found);
// Keeps the library's answer for an option the item has.
void keep_option(VQSObject item, const char *name, VQSObject answer);
// The literal a reference of an option name and indices ("size", "size[0]",
// "itemlocation[0][1]") names from an item.
std::optional<std::string> literal(VQSObject item, const char *reference, bool *found);
// The parent of a node, kept.
VQSObject parent(VQSObject node, bool *found);
// The type code of a node (item type or option), kept.
int16_t code(VQSObject node, bool *found);
// The packed version of a form node, kept.
uint32_t form_version(VQSObject form, bool *found);
// An item named by a reference from a node, kept by node and reference text.
VQSObject item(VQSObject node, const char *reference, bool *found);
// Keeps an item look-up's answer.
void keep_item(VQSObject node, const char *reference, VQSObject answer);
} // namespace option_reads

} // namespace tb::viewer
