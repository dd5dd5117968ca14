// What the files of the object model manager share: its class, its private record, the
// XFDL version table and small helpers for references and typed values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/typed_values.h"
#include "formmodel/xfdl_versions.h"
#include "tamberly/form_globals.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel::manager {

inline constexpr const char16_t *kManagerClass = u"com.Tamberly.formmodel.ObjectModelManager";
inline constexpr uint32_t kManagerVersion = 0x01000300u;
inline constexpr const char16_t *kGlobalsKey = u"com.Tamberly.formmodel.ObjectModelManager";
inline constexpr int32_t kOwnLevel = 1;

// Vote groups.
inline constexpr const char16_t *kStreamTranslatorVote = u"StreamTranslator.vote";
inline constexpr const char16_t *kFormParserVote = u"FormParser.vote";
inline constexpr const char16_t *kCanonicalizerVote = u"Canonicalizer.vote";
inline constexpr const char16_t *kFormTransformerVote = u"FormTransformer.vote";

// Message of a content type that no parser understands.
inline constexpr int32_t kMsgNoParser = 12502;

// One RegisterNodeFactoryRange call.
struct FactoryRange {
    VQSObject factory; // held
    std::u16string prefix;
    uint32_t minimum;
    uint32_t maximum;
};

// The manager's private record. The registries are guarded by `mutex` for their own
// consistency (short holds); the manager's read/write lock orders registrations against
// reads as a whole.
struct ManagerData {
    std::mutex mutex;
    std::vector<VQSObject> translators;
    std::vector<VQSObject> parsers;
    std::vector<VQSObject> canonicalizers;
    std::vector<VQSObject> transformers;
    // local name -> namespace URI -> factory (held)
    std::unordered_map<std::u16string, std::unordered_map<std::u16string, VQSObject>> factories;
    // local name -> ranges in order of descending minimum version
    std::unordered_map<std::u16string, std::vector<FactoryRange>> ranges;
};

ManagerData *data_of(VQSObject manager);

// The XFDL version table: 33 rows from 6.5.0 down to 1.0.0.
using tb::formmodel::VersionRow;
const VersionRow *version_table(int32_t *count);
// The namespace of the first row whose number equals `number`, or null.
const char16_t *namespace_of_version(uint32_t number);

// ---- references ----
TBStatus add_ref(VQSObject o);
// Releases a reference (none for null); the status of the release.
TBStatus release(VQSObject o);

// Runs one of the document's whole-form works that set-up needs ("UpgradeForm",
// "CreateControlledOptions") through the document's PerformWork with its one argument.
int32_t perform_document_work(VQSObject document, const char16_t *work, VQSObject argument, int32_t location);

// Largest number of nested content encodings that one read undoes, and the largest
// number of decoded bytes handed to the parser.
inline constexpr int32_t kMaxEncodingDepth = 4;
uint64_t decoded_byte_limit();
// Tests lower the byte limit to show it acts (0 restores the default).
void set_decoded_byte_limit(uint64_t bytes);

} // namespace tb::formmodel::manager

extern "C" {
// The manager's methods (slots 0 to 13 of its own table, wide strings).
int32_t VQS_ObjectModelManager_RegisterStreamTranslator(VQSObject manager, VQSObject translator);
int32_t VQS_ObjectModelManager_RegisterCanonicalizer(VQSObject manager, VQSObject canonicalizer);
int32_t VQS_ObjectModelManager_RegisterFormTransformer(VQSObject manager, VQSObject transformer);
int32_t VQS_ObjectModelManager_RegisterFormParser(VQSObject manager, VQSObject parser);
int32_t VQS_ObjectModelManager_ReadDOMForm(VQSObject manager, VQSObject pool, const TBWChar *contentType,
                                           uint32_t flags, VQSObject *root);
int32_t VQS_ObjectModelManager_LookupCanonicalizer(VQSObject manager, const TBWChar *key, VQSObject *out);
int32_t VQS_ObjectModelManager_LookupTransformer(VQSObject manager, const TBWChar *key, VQSObject *out);
int32_t VQS_ObjectModelManager_CreateBlankDOMFormWithVersion(VQSObject manager, const TBWChar *version,
                                                             VQSObject *root);
int32_t VQS_ObjectModelManager_CreateBlankDOMForm(VQSObject manager, const TBWChar *namespaceURI, VQSObject *root);
int32_t VQS_ObjectModelManager_GetFormParserList(VQSObject manager, VQSObject **parsers, int32_t *count);
int32_t VQS_ObjectModelManager_RegisterNodeFactory(VQSObject manager, VQSObject factory, const TBWChar *namespaceURI,
                                                   const TBWChar *localName);
int32_t VQS_ObjectModelManager_RegisterNodeFactoryRange(VQSObject manager, VQSObject factory,
                                                        const TBWChar *namespacePrefix, uint32_t minimumVersion,
                                                        uint32_t maximumVersion, const TBWChar *localName);
int32_t VQS_ObjectModelManager_LookupNodeFactory(VQSObject manager, const TBWChar *namespaceURI,
                                                 const TBWChar *localName, VQSObject *factory);
int32_t VQS_ObjectModelManager_ReadDOMFormWithSchemas(VQSObject manager, VQSObject pool, const TBWChar *contentType,
                                                      uint32_t flags, const TBWChar *schemas, VQSObject *root);
// Moves every element of the subtree in the "from" namespace into the "to" namespace.
int32_t ObjectModelManager_RecursiveAddNS(VQSObject element, const TBWChar *fromNamespaceURI,
                                          const TBWChar *toNamespaceURI);
}

// The steps of set-up (module-internal).
int32_t ObjectModelManager_Upgrade(VQSObject root, uint32_t flags);
int32_t ObjectModelManager_PrepareDocument(VQSObject root);
int32_t ObjectModelManager_AddSignaturesToGlobal(VQSObject document, VQSObject root, TBFormGlobals *globals);
// The record's user-data handler: a clone is set up anew, a deleted document's record
// is freed.
TBStatus FormModel_Globals_DeleteListener(VQSObject handler, int16_t operation, const TBWChar *key, VQSObject data,
                                          VQSObject source, VQSObject destination);
