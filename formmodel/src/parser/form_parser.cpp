// The standard form parser: votes for XFDL namespaces and form MIME types, reads a form's
// bytes into a DOM document through the DOM module's builder (validating against the
// caller's schemas when asked), makes blank XFDL forms, and hands every new document to
// the form set-up.
#define FM_SOURCE u"src/formmodel/StandardFormParser"

#include <cstdlib>
#include <string>
#include <vector>

#include "DOMBuilder.h"
#include "DOMConfiguration.h"
#include "DOMError.h"
#include "DOMImplementation.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Element.h"
#include "FormParser.h"
#include "FormParser_impl.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "SchemaManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "module/classes.h"
#include "module/model.h"
#include "support/classes.h"
#include "support/parse_util.h"
#include "support/private_record.h"
#include "support/typed_values.h"
#include "support/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"

using namespace tb::formmodel;

namespace {

// The same name registers the class, allocates the parser at start-up and is passed with every
// private record call, so these uses must stay in step.
constexpr const char16_t *kClassName = u"com.Tamberly.formmodel.StandardFormParser";
constexpr const char16_t *kInterfaceName = u"com.Tamberly.formmodel.FormParser";
constexpr uint32_t kVersion = 0x01000300u;

constexpr int32_t kLocRegister = 3349;
constexpr int32_t kLocCreation = 3350;
constexpr int32_t kLocDestruction = 3351;
constexpr int32_t kLocStartup = 3352;
constexpr int32_t kLocGetVotingMember = 3353;
constexpr int32_t kLocParse = 3354;
constexpr int32_t kLocBlank = 3355;
constexpr int32_t kLocVote = 3356;
constexpr int32_t kLocRegisterFormParser = 108620;

// Parse flags the parser reads.
constexpr uint32_t kFlagNoComputeSystem = 0x0002;
// The two validation bits are read independently. 0x0400 alone turns validation on but returns the
// form without looking at the collected errors; 0x0800 makes any error text fail the parse but
// does not itself switch validation on. A caller who wants invalid forms rejected passes both,
// 0x0C00.
constexpr uint32_t kFlagValidate = 0x0400;
constexpr uint32_t kFlagFailOnValidation = 0x0800;
constexpr uint32_t kFlagProgress = 0x2000;

// A namespace match bids higher than a MIME type match (95 against 90); a vote of 0 means no
// match.
constexpr int32_t kVoteNamespace = 95;
constexpr int32_t kVoteMimeType = 90;
constexpr int32_t kStagesAll = 7;
constexpr int32_t kComputeRunning = 2;
constexpr int32_t kComputeOff = 4;

constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
// Xerces-C's names of the schema settings the builder's configuration takes.
constexpr const char16_t *kXercesSchema = u"http://apache.org/xml/features/validation/schema";
constexpr const char16_t *kXercesLoadSchema = u"http://apache.org/xml/features/validating/load-schema";
constexpr const char16_t *kXercesSchemaLocation = u"http://apache.org/xml/properties/schema/external-schemaLocation";
constexpr const char16_t *kXercesNoNamespaceLocation =
    u"http://apache.org/xml/properties/schema/external-noNamespaceSchemaLocation";

// The private record of a parser object: it holds nothing that an operation reads; its
// presence marks an object made as a standard parser.
struct ParserRecord {
    int32_t unused = 0;
};

ClassGuard g_classGuard;

// The qualified call is needed: inside this namespace the plain name would find this function and
// hide the template.
ParserRecord *record_of(VQSObject parser) { return tb::formmodel::record_of<ParserRecord>(parser, kClassName); }

TBStatus on_creation(VQSObject parser) {
    return attach_record<ParserRecord>(parser, kClassName, {FM_SOURCE, kLocCreation});
}

TBStatus on_destruction(VQSObject parser) {
    // Detaching is tried first, whatever the argument. A live parser that has no record still ends
    // with 0; only a null one is an error.
    if (!detach_record<ParserRecord>(parser, kClassName) && !parser) {
        FM_INVALID(kLocDestruction);
        return -1;
    }
    return 0;
}

// The return value tells only whether voting worked; the bid itself goes through `vote`. That is
// set to 0 before the criteria are looked at, so not recognising a form is a success with a bid of
// 0.
int16_t cast_vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *criteria, int32_t count,
                  int32_t *vote) {
    if (!member || !vote) {
        FM_INVALID(kLocVote);
        return -1;
    }
    *vote = 0;
    // The number of criteria selects the question: one means a namespace, three mean a MIME type.
    // Other counts get a 0 bid before `criteria` is checked, so a null list with a count of 0 is
    // no error.
    if (count != 1 && count != 3) return 0;
    if (!criteria) {
        FM_INVALID(kLocVote);
        return -1;
    }
    // With one criterion, index 0 holds the namespace; with three, index 1 holds the MIME type,
    // and the entries at 0 and 2 are not read.
    VQSObject criterion = criteria[count == 1 ? 0 : 1];
    OwnedText text;
    // A null criterion takes the same failure path as an unreadable one, without being passed to
    // the string getter.
    if (int16_t st = criterion ? VQUDGetStringW(criterion, text.out()) : -1; st != 0) {
        FM_CALL(kLocVote, st);
        return -1;
    }
    if (!text.p) return 0;
    if (count == 1) {
        // These predicates answer 0 for yes, so the comparison with 0 is the positive case.
        if (XFDLUtils_IsXFDLNamespaceW(text.p) == 0) *vote = kVoteNamespace;
    } else if (ZUIsFormMIMETypeW(text.p) == 0) {
        *vote = kVoteMimeType;
    }
    return 0;
}

int32_t get_voting_member(VQSObject parser, VQSObject *member) {
    // Cleared before the checks, so a rejected call leaves the caller with null. The record check
    // below turns away objects that were not made as standard parsers.
    if (member) *member = nullptr;
    if (!parser || !member || !record_of(parser)) {
        FM_INVALID(kLocGetVotingMember);
        return -1;
    }
    int32_t st = 0;
    *member = new_voting_member(parser, reinterpret_cast<VQSProc>(&cast_vote), {FM_SOURCE, kLocGetVotingMember}, &st);
    return st;
}

int32_t set_boolean(VQSObject config, const char16_t *name, bool value) {
    OwnedRef v(typed_boolean(value));
    if (!v) {
        FM_CALL(kLocParse, 0);
        return -1;
    }
    int32_t st = DOMConfiguration_SetParameterW(config, name, v);
    if (st != 0) FM_CALL(kLocParse, st);
    return st;
}

int32_t set_text(VQSObject config, const char16_t *name, const std::u16string &value) {
    OwnedRef v(typed_text(value.c_str()));
    if (!v) {
        FM_CALL(kLocParse, 0);
        return -1;
    }
    int32_t st = DOMConfiguration_SetParameterW(config, name, v);
    if (st != 0) FM_CALL(kLocParse, st);
    return st;
}

// The schema locations of a schema list: "namespace reference " pairs, and the last
// schema without a target namespace. A "#" reference (a schema inside a form) cannot
// serve a form that is still to be read.
int32_t schema_locations(const TBWChar *schemas, std::u16string *located, std::u16string *noNamespace) {
    // Both results are built in the caller's strings, which are expected to start empty. For
    // example, entry r1 with target namespace urn:a and r2 with urn:b give "urn:a r1 urn:b r2 ",
    // the flat list of pairs that Xerces-C takes as external schema locations.
    OwnedRef manager;
    int32_t st = SchemaManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    TBWChar **entries = nullptr;
    int32_t count = 0;
    st = SchemaManager_ParseSchemaListW(manager, schemas, &entries, &count);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // Errors inside the loop leave it by `break` and not by `return`, so that the entry list is
    // still freed below. After an error the strings may hold part of the list, and the caller must
    // not use them.
    for (int32_t i = 0; i < count && st == 0; ++i) {
        if (entries[i][0] == u'#') {
            FM_REPORT(TB_ERRKIND_CALL, 0, kLocParse, TB_MSG_CALL_FAILED, entries[i]);
            st = -1;
            break;
        }
        OwnedText ns;
        st = SchemaManager_GetTargetNamespaceW(manager, entries[i], nullptr, ns.out());
        if (st != 0) {
            FM_CALL(kLocParse, st);
            break;
        }
        // Xerces-C takes a single location for schemas without a namespace, so a later such entry
        // replaces an earlier one.
        if (ns.empty()) {
            *noNamespace = entries[i];
        } else {
            located->append(ns.p).append(u" ").append(entries[i]).append(u" ");
        }
    }
    cp_freelistW(&entries, count);
    return st;
}

// The builder's schema settings: a schema location that the form names
// (xsi:schemaLocation) is never loaded; with validation, validation is on and the
// caller's schemas are the builder's only schema locations.
int32_t configure_schemas(VQSObject builder, bool validate, const TBWChar *schemas) {
    OwnedRef config;
    int32_t st = DOMBuilder_GetConfig(builder, config.out());
    if (st == 0 && !config) st = -1;
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // Set before the test of `validate`, so it also holds for parses that do not validate.
    if ((st = set_boolean(config, kXercesLoadSchema, false)) != 0) return st;
    // Without validation the caller's schema list is ignored and not even parsed, so a bad list
    // cannot fail such a parse.
    if (!validate) return 0;
    for (const char16_t *name : {u"validation", u"validate-if-schema", kXercesSchema})
        if ((st = set_boolean(config, name, true)) != 0) return st;
    // Validation stays on here with no location given. The plain parse takes this path when its
    // flags ask for validation, since it passes null for the schemas.
    if (!schemas) return 0;
    std::u16string located, noNamespace;
    if ((st = schema_locations(schemas, &located, &noNamespace)) != 0) return st;
    // An empty result is not written, which leaves that setting of the builder as it was.
    if (!noNamespace.empty() && (st = set_text(config, kXercesNoNamespaceLocation, noNamespace)) != 0) return st;
    if (!located.empty() && (st = set_text(config, kXercesSchemaLocation, located)) != 0) return st;
    return 0;
}

// The validation errors collected in a document, their texts joined without separator.
int32_t validation_text(VQSObject document, std::u16string *text) {
    // The caller judges by the text and not by the count: an empty result means there is nothing
    // to report.
    VQSObject *errors = nullptr;
    int32_t count = 0;
    int32_t st = Document_GetValidationErrors(document, &errors, &count);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    for (int32_t i = 0; i < count; ++i) {
        OwnedText t;
        if (errors[i] && DOMError_GetErrorTextW(errors[i], t.out()) == 0 && t.p) text->append(t.p);
    }
    if (errors) VQSObject_ReleaseRefListW(errors, count);
    return 0;
}

int32_t parse_with_schemas(VQSObject parser, VQSObject pool, const TBWChar *headerLine, uint32_t flags,
                           const TBWChar *schemas, VQSObject *form) {
    if (form) *form = nullptr;
    if (!parser || !form) {
        FM_INVALID(kLocParse);
        return -1;
    }
    OwnedRef builder;
    int32_t st = new_dom_builder(kLocParse, builder.out());
    if (st != 0) return st;
    // The settings have to be in place before the pool is parsed, because validation happens while
    // the builder reads.
    if ((st = configure_schemas(builder, (flags & kFlagValidate) != 0, schemas)) != 0) return st;
    if (flags & kFlagProgress) {
        OwnedRef v(typed_boolean(true));
        if (!v) {
            FM_CALL(kLocParse, 0);
            return -1;
        }
        // Progress reporting is a property of the builder object itself, unlike the schema
        // settings, which go through its configuration.
        if ((st = VQSObject_SetPropertyW(builder, u"report-progress", v)) != 0) {
            FM_CALL(kLocParse, st);
            return st;
        }
    }
    ActualOnDebugStringf("API: Parsing data");
    OwnedRef document;
    st = DOMBuilder_ParsePool(builder, pool, document.out());
    // The builder has done its work once the document exists, so it is dropped before the status
    // check, on success and failure alike, and is not held during the form set-up.
    builder.reset();
    if (st == 0 && !document) st = -1;
    if (st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // Checked before the set-up, so a document rejected for its errors is never set up as a form.
    if (flags & kFlagFailOnValidation) {
        std::u16string text;
        if ((st = validation_text(document, &text)) != 0) return st;
        if (!text.empty()) {
            FM_REPORT(TB_ERRKIND_CALL, 0, kLocParse, TB_MSG_CALL_FAILED, text.c_str());
            return -1;
        }
    }
    // Flag 0x0002 selects mode 4 (off); without it the form starts in mode 2 (running).
    const int32_t computeMode = (flags & kFlagNoComputeSystem) ? kComputeOff : kComputeRunning;
    st = ObjectModelManager_SetupForm(document, parser, flags, headerLine, computeMode, kStagesAll, form);
    if (st != 0) {
        FM_CALL(kLocParse, st);
        // The set-up may have filled `form` before it failed. The reference is given back and
        // cleared, so an error status never comes with a form.
        if (*form) VQSObject_ReleaseRef(*form);
        *form = nullptr;
        return st;
    }
    // Released by hand so that the status can be seen; `release()` first takes the reference from
    // its holder, which would otherwise release it a second time. A failure here also withdraws
    // the form.
    if ((st = VQSObject_ReleaseRef(document.release())) != 0) {
        FM_CALL(kLocParse, st);
        if (*form) VQSObject_ReleaseRef(*form);
        *form = nullptr;
    }
    return st;
}

int32_t parse_form(VQSObject parser, VQSObject pool, const TBWChar *headerLine, uint32_t flags, VQSObject *form) {
    // Through the C function, so that a class derived from this one that replaces the
    // schema-aware parse serves this one too.
    return FormParser_ParseDOMFormWithSchemasW(parser, pool, headerLine, flags, nullptr, form);
}

int32_t create_blank_form(VQSObject parser, const TBWChar *ns, VQSObject *form) {
    if (form) *form = nullptr;
    if (!parser || !form) {
        FM_INVALID(kLocBlank);
        return -1;
    }
    OwnedRef registry, impl, document, lineFeed, first, inserted, root;
    // A missing registry needs no test of its own: the lookup is skipped, `impl` stays null and
    // the check below turns that into -1.
    int32_t st = DOMImplementationRegistry_GetSingleton(registry.out());
    if (st == 0 && registry) st = DOMImplementationRegistry_GetDOMImplementationW(registry, u"core", impl.out());
    registry.reset();
    if (st == 0 && !impl) st = -1;
    if (st != 0) {
        FM_CALL(kLocBlank, st);
        return st;
    }
    ActualOnDebugStringf("API: Creating a blank document");
    st = DOMImplementation_CreateDocumentW(impl, ns, u"XFDL", nullptr, document.out());
    if (st == 0 && !document) st = -1;
    if (st == 0) st = Document_SetEncodingW(document, u"ISO-8859-1");
    if (st == 0) st = Document_SetActualEncodingW(document, u"ISO-8859-1");
    if (st == 0) st = Document_CreateTextNodeW(document, u"\n", lineFeed.out());
    // The new document's first child is fetched so that the line feed goes in front of it, ahead
    // of the root element. Each step runs only while the status is 0, so the first failure skips
    // the rest and is the one reported.
    if (st == 0) st = Node_GetFirstChild(document, first.out());
    if (st == 0) st = Node_InsertBefore(document, lineFeed, first, inserted.out());
    if (st == 0) st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && !root) st = -1;
    // Both the xfdl prefix and the default namespace are declared on the root, bound to the
    // namespace the document was created with.
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns:xfdl", ns);
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns", ns);
    if (st != 0) {
        FM_CALL(kLocBlank, st);
        return st;
    }
    // Unlike a parsed form, a blank one is set up with no flags, no header line and stages 0. No
    // form is asked back, because the root element already held here is the result; it is handed
    // over only once the set-up has succeeded.
    st = ObjectModelManager_SetupForm(document, parser, 0, nullptr, kComputeRunning, 0, nullptr);
    if (st != 0) {
        FM_CALL(kLocBlank, st);
        return st;
    }
    *form = root.release();
    return 0;
}

// Needs static lifetime: the class definition points to this table, while the definition itself is
// a local of the registering function.
FormParser_EPV g_table{};

} // namespace

int32_t VQS_StandardFormParser_RegisterClass() {
    // A `done` of 0 means the class is already registered, so a repeated call succeeds without
    // touching the table again.
    if (g_classGuard.done == 0) return 0;
    // The table is initialised first and the parser's own functions are put in afterwards, so that
    // they are what remains in their slots.
    FormParser_InitTable(reinterpret_cast<EPV *>(&g_table), kVersion);
    g_table.GetVotingMember = reinterpret_cast<FormParser_GetVotingMember_SlotA>(&get_voting_member);
    g_table.ParseDOMForm = reinterpret_cast<FormParser_ParseDOMForm_SlotA>(&parse_form);
    g_table.CreateDOMBlankForm = reinterpret_cast<FormParser_CreateDOMBlankForm_SlotA>(&create_blank_form);
    // This is the slot that the plain parse reaches through the C function, so replacing it
    // changes both ways of parsing.
    g_table.ParseDOMFormWithSchemas =
        reinterpret_cast<FormParser_ParseDOMFormWithSchemas_SlotA>(&parse_with_schemas);
    ClassDefinition def{};
    def.name = kClassName;
    def.version = kVersion;
    def.interfaceName = kInterfaceName;
    // Level 0 stays zeroed from the initialiser, level 1 names the generic interface and level 2
    // carries this class's own table.
    def.levelCount = 3;
    def.levels[1] = {nullptr, u"com.vexo.GenericInterface", 0x01010300u};
    def.levels[2] = {reinterpret_cast<EPV *>(&g_table), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.location = kLocRegister;
    def.source = FM_SOURCE;
    return register_class(def, g_classGuard);
}

// The class must be registered before this runs, since the parser is allocated by its class name.
int32_t VQS_StandardFormParser_RunOnStartup() {
    OwnedRef manager;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st != 0 || !manager) {
        // Nothing to register with: told, and the later start-up steps still run.
        FM_INVALID(kLocRegisterFormParser);
        return 0;
    }
    OwnedRef parser(VQSObject_AllocateObjectW(kClassName, kVersion, 0, 0));
    if (!parser) {
        // Told, and the later start-up steps still run: reads then find no parser.
        FM_CALL(kLocStartup, 0);
        return 0;
    }
    st = ObjectModelManager_RegisterFormParser(manager, parser);
    // Unlike the two cases above, a refused registration is passed on to the caller as a failure.
    if (st != 0) FM_CALL(kLocStartup, st);
    return st;
}
