// The characters that come into a tree: every text the module's changes put into a node
// (a value, an attribute's value, a comment, a processing instruction's data, a text or
// CDATA section made or changed) is made of XML characters (platform/xml_chars.h), so that
// what the tree holds can always be written and read again. A text holding another unit
// is refused before anything changes, with message 107 naming the function, the node and
// the character (names::Refused, reported by the guard of every method).
#pragma once

#include <cstddef>
#include <string>

#include <xercesc/dom/DOM.hpp>

namespace tb::xdom::chars {

// Throws names::Refused when `value` (none: empty) holds a unit that begins no XML
// character; `into` is the node the text goes into (the attribute, the text, the comment,
// the processing instruction, or the element whose text it becomes).
void check(const xercesc::DOMNode *into, const XMLCh *value);
// The same for the attribute `name` of `element` set to `value`.
void check_attribute(const xercesc::DOMElement *element, const XMLCh *name, const XMLCh *value);
// The same for a new node of `kind` (a text, a CDATA section, a comment, a processing
// instruction) made for `parent` (none: in no tree yet).
void check_new(short kind, const XMLCh *value, const xercesc::DOMNode *parent = nullptr);
// The same for an edit of the node's data: `count` units from `offset` replaced by `value`.
void check_edit(const xercesc::DOMCharacterData *node, XMLSize_t offset, XMLSize_t count, const XMLCh *value);

// The same for the new qualified name of an element or attribute renamed.
void check_name(const xercesc::DOMNode *node, const XMLCh *qualifiedName);
// The same for a text node split at `offset`: refused between the halves of a surrogate
// pair.
void check_split(const xercesc::DOMCharacterData *node, XMLSize_t offset);

// The node as a refusal names it: "the element value (PAGE1.NAME.value)", "the attribute
// \"note\" of the element field (PAGE1.NAME)", "the text of the element value (…)", "a new
// comment".
std::string node_words(const xercesc::DOMNode *node);

} // namespace tb::xdom::chars
