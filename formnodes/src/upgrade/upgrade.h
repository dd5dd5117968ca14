// The upgrade of older forms to XFDL 6.x: the transformer class that the object model
// elects for the upgrade URIs, and the pieces it is made of (compute texts rewritten in
// the 6.0 syntax, custom items and options moved into the custom namespace, the
// Windows-1252 control range mapped to the characters it stands for).
//
// An upgrade runs in two phases. The first only reads the form: it gathers the names of
// its custom options and rewrites every compute text into a plan, checking each one (an
// unterminated string, a token that is no valid reference, an unbalanced ")" or ":"). A
// form that fails there is refused untouched. The second phase changes the DOM and
// writes the planned texts, so a form is either upgraded or left as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::upgrade {

// Location ids of the operations (each the message-bundle id of its own name).
enum Location : int32_t {
    kLocRegisterClass = 2854,
    kLocOnCreation = 2855,
    kLocOnDestruction = 2856,
    kLocRunOnStartup = 2857,
    kLocGetVotingMember = 2858,
    kLocTranslateForm = 2859,
    kLocVote = 3542,
    kLocUpgradeArrayElements = 3942,
    kLocUpdateCustomCompute = 6632,
    kLocPushUpdateStruct = 6633,
    kLocUpdateReference = 6634,
    kLocInsertCharacter = 6635,
    kLocCharMappings = 6636,
    kLocUpgradeFilters = 6637,
    kLocItemFilter = 6638,
    kLocMoveComputes = 6640,
    kLocRemoveContent = 6641,
    kLocCustomNamespace = 6642,
    kLocItemToCustom = 6643,
    kLocCustomOptions = 6645,
    kLocAllComputes = 6646,
    kLocVersionNumber = 6648,
    kLocLegacyFonts = 6649,
    kLocReplaceString = 6651,
    kLocEncoding = 6652,
    kLocUpgradeCustomItems = 6654,
    kLocXfdlAttribute = 6655,
    kLocOptionFilter = 6656,
    kLocDesignerNamespace = 6916,
};

// ---- compute texts (no DOM) ----

// Replaces `length` units at `position` by `replacement`. In spacing mode (`exact` false)
// the replacement gets a blank in front unless it starts the text or follows a blank,
// and a blank behind unless a blank follows the replaced span.
void replace_string_at_location(std::u16string &text, size_t position, size_t length,
                                std::u16string_view replacement, bool exact);

// Rewrites a compute text of a form older than 6.0 in the 6.0 syntax: "&&" and "||"
// become "and" and "or", tabs three blanks, every line feed gets a blank after it, and
// double-quoted strings become single-quoted ones. Strings and comments are found by the
// compute lexer's rules, and nothing inside a string or comment is rewritten but the
// quoting of a double-quoted string. -1 for an unterminated double-quoted string.
int32_t upgrade_compute_string(std::u16string &text);

// The character that Windows-1252 assigns to a code unit of 0x80 to 0x9F; the unit
// itself for the five positions that code page leaves undefined and for any other unit.
char16_t windows1252_unit(char16_t unit);

// Maps every unit of 0x80 to 0x9F in `text` by `windows1252_unit`; true when one changed.
bool apply_char_mappings(std::u16string &text);

// ---- custom names and compute references ----

// The custom option names of a form in the order first met; each name once.
struct CustomNames {
    std::vector<std::u16string> names;
    bool contains(std::u16string_view name) const;
    void add(std::u16string_view name);
};

// Rewrites the references of one compute text (the compute of `element`): every token
// that is a reference is parsed by the reference scheme "XFDL" with `element` as its
// context, validated and written back without the blanks inside it; with `names`,
// references and quoted option names that name a custom option get the "custom:"
// prefix, and conditionals get parentheses around their then-branch. -1 after an error
// record for an invalid reference or an unbalanced ")" or ":".
int32_t update_custom_compute(VQSObject element, std::u16string &text, const CustomNames *names);

// The keyword tests of custom names: true when the local name is no XFDL item type, or
// no XFDL option; a failing lookup answers -1 through `status`.
bool is_custom_item(const char16_t *localName, int32_t *status);
bool is_custom_option(const char16_t *localName, int32_t *status);
bool is_array_keyword(std::u16string_view localName);

// Gathers the custom option names of the items below `element` (read only).
int32_t collect_custom_options(VQSObject element, CustomNames &names);

// Moves custom items, options and array elements below `element` into the custom
// namespace and their XFDL attributes into the XFDL namespace, counting items and
// options.
int32_t upgrade_custom_items(VQSObject element, VQSObject document, int32_t *items, int32_t *options);

// Prefixes the entries of the signing and transmission filters that name custom items
// or custom options.
int32_t upgrade_xfdl_filters(VQSObject element, const CustomNames &names);

// ---- the transformer class ----

int32_t register_transformer_class();
int32_t transformer_on_startup();

} // namespace tb::nodecompat::upgrade
