// The schema classes: the standard schema (verification by parsing the schema's bytes,
// the reference and the target namespace), the file schema (a file of the schema folder,
// whose verdict is kept while the file is unchanged) and the DOM schema (a schema written
// inside a form).
#define FM_SOURCE u"src/formmodel/schema/Schemas"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "DOMBuilder.h"
#include "DOMError.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Schema.h"
#include "Schema_impl.h"
#include "module/classes.h"
#include "schema/schema_compile.h"
#include "schema/schema_folder.h"
#include "support/classes.h"
#include "support/parse_util.h"
#include "support/private_record.h"
#include "support/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_printf.h"
#include "tamberly/datapool_functions.h"

using namespace tb::formmodel;
namespace fs = std::filesystem;

namespace {

// Implements three schema classes over one shared record and one verification routine. A listener
// fills the record from the creation arguments; Verify then leads to standard_verify_into, which
// asks the object itself for its bytes, so a file schema delivers its file and a DOM schema its
// serialized element. A verdict travels as an optional text: none means valid, a text tells what
// is wrong, and a non-zero status means that no verdict was reached. The name getters verify first
// and refuse an invalid schema. The record's mutex is not held while a schema is parsed or
// compiled.
constexpr const char16_t *kInterfaceName = u"com.Tamberly.schema.Schema";
constexpr const char16_t *kStandardClass = u"com.Tamberly.schema.StandardSchema";
constexpr const char16_t *kFileClass = u"com.Tamberly.schema.FileSchema";
constexpr const char16_t *kDOMClass = u"com.Tamberly.schema.DOMSchema";
// Every schema keeps its record under this one name, whatever its class.
constexpr const char16_t *kRecordName = kStandardClass;
constexpr uint32_t kVersion = 0x01000300u;

// These numbers are passed as the location of a report. Since file and DOM schemas run the
// standard verification too, a failure inside it is reported at kLocStandardVerify, and
// file_verify then reports it again at its own location.
constexpr int32_t kLocStandardRegister = 6464;
constexpr int32_t kLocStandardInScope = 6465;
constexpr int32_t kLocStandardGetTargetNamespace = 6467;
constexpr int32_t kLocStandardGetReference = 6468;
constexpr int32_t kLocStandardVerify = 6469;
constexpr int32_t kLocFileRegister = 6456;
constexpr int32_t kLocFileVerify = 6459;
constexpr int32_t kLocFileGetDataPool = 6460;
constexpr int32_t kLocDOMRegister = 6451;
constexpr int32_t kLocDOMInScope = 6452;
constexpr int32_t kLocDOMGetDataPool = 6455;

constexpr int32_t kMsgSchemaFileMissing = 6657;
constexpr int32_t kMsgNoText = 1001;
constexpr const char16_t *kXmlSchemaNamespace = u"http://www.w3.org/2001/XMLSchema";

// What a file schema's last full verification found, with the file's state then.
struct Verdict {
    // Modification time and size are compared together: a change in either one makes the stored
    // verdict stale.
    fs::file_time_type modified;
    uintmax_t size = 0;
    std::optional<std::u16string> text; // none: valid
};

// One record type serves all three classes, because the file and DOM listeners first run the
// standard one on the same object. The fields of the other classes simply stay empty.
struct SchemaRecord {
    std::mutex lock; // guards the fields below
    std::u16string reference;
    // None until a verification has found the schema valid, and also when a valid schema declares
    // no target namespace.
    std::optional<std::u16string> targetNamespace;
    std::u16string fileName;            // file schemas
    // None until a verification has run to its end; a failing status stores nothing here.
    std::optional<Verdict> verdict;     // file schemas
    VQSObject rootElement = nullptr;    // DOM schemas; the form's, no reference of its own
};

ClassGuard g_standardGuard, g_fileGuard, g_domGuard;

SchemaRecord *record_of(VQSObject schema) { return tb::formmodel::record_of<SchemaRecord>(schema, kRecordName); }

// The record of a schema, made on first need (the creation listeners of the classes run
// in an order of the object system's choosing).
SchemaRecord *ensure_record(VQSObject schema, int32_t location) {
    SchemaRecord *rec = record_of(schema);
    // attach_record leaves `rec` null when it fails, so a null result is the callers' sign of
    // failure.
    if (!rec) attach_record<SchemaRecord>(schema, kRecordName, {FM_SOURCE, location}, &rec);
    return rec;
}

// Takes over the text passed as an integer: it is copied and then freed, so the caller must own it
// and must not use it afterwards. Null gives an empty string.
std::u16string take_text(intptr_t value) {
    auto *p = reinterpret_cast<TBWChar *>(value);
    std::u16string s = p ? p : u"";
    if (p) cp_freeW(p);
    return s;
}

int32_t standard_in_scope(VQSObject schema, uintptr_t, AMArgsMap *args) {
    SchemaRecord *rec = ensure_record(schema, kLocStandardInScope);
    if (!rec) return -1;
    // A reference that is already set is kept, so running the listener again does not replace it.
    // The argument is fetched only when it will be stored, since take_text frees what it is given.
    if (args && rec->reference.empty()) rec->reference = take_text(AM_Get(args, u"reference", AM_CLASS_WSTRING));
    return 0;
}

int32_t file_in_scope(VQSObject schema, uintptr_t token, AMArgsMap *args) {
    if (standard_in_scope(schema, token, args) != 0) return -1;
    // Needs no null check: standard_in_scope returned 0, which it does only with a record in
    // place.
    SchemaRecord *rec = record_of(schema);
    if (args && rec->fileName.empty()) rec->fileName = take_text(AM_Get(args, u"fileName", AM_CLASS_WSTRING));
    return 0;
}

int32_t dom_in_scope(VQSObject schema, uintptr_t token, AMArgsMap *args) {
    if (standard_in_scope(schema, token, args) != 0) return -1;
    SchemaRecord *rec = record_of(schema);
    if (args && !rec->rootElement)
        rec->rootElement = reinterpret_cast<VQSObject>(AM_Get(args, u"rootElement", AM_CLASS_OBJECT | AM_OPT_NOREF));
    // Unlike a missing reference or file name, a missing root element makes the creation listener
    // fail, as dom_get_data_pool would have nothing to write.
    if (!rec->rootElement) {
        FM_INVALID(kLocDOMInScope);
        return -1;
    }
    return 0;
}

TBStatus standard_out_of_scope(VQSObject schema) {
    // The returned owner is dropped at once, which deletes the record. The root element is not
    // released here because the record holds no reference to it. A second run would find no record
    // and do nothing.
    detach_record<SchemaRecord>(schema, kRecordName);
    return 0;
}

// The bytes of a pool from its start, at most kSchemaBytesMax of them.
int32_t read_all(VQSObject pool, std::string *bytes) {
    // The parser has already read from this pool, so reading must go back to the start to get the
    // whole schema.
    if (DPSeek(pool, 0, 0) != 0) return -1;
    char buffer[8192];
    for (;;) {
        int32_t n = DPRead(buffer, 1, static_cast<int32_t>(sizeof buffer), pool);
        if (n <= 0) return 0;
        // Checked before appending, so `bytes` never grows past the limit. A schema of exactly
        // kSchemaBytesMax bytes still passes; one byte more gives -1, which ends the verification
        // with a status and not with a verdict.
        if (bytes->size() + static_cast<size_t>(n) > kSchemaBytesMax) return -1;
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

// Parses the schema's bytes (from the most derived GetDataPool) and collects the
// validation errors, then compiles the schema (its includes and imports read from
// `includes`, none when empty): the texts of the errors joined by spaces in `text`, none
// when there are none; then the declared target namespace is stored.
int32_t standard_verify_into(VQSObject schema, const fs::path &includes, std::optional<std::u16string> *text) {
    text->reset();
    SchemaRecord *rec = record_of(schema);
    if (!rec) {
        FM_INVALID(kLocStandardVerify);
        return -1;
    }
    OwnedRef builder, document, root;
    int32_t st = new_dom_builder(kLocStandardVerify, builder.out());
    if (st != 0) return st;
    VQSObject pool = nullptr;
    st = Schema_GetDataPool(schema, &pool);
    // A success without a pool is turned into a failure here, so the parser is called only with a
    // real one.
    if (st == 0 && !pool) st = -1;
    if (st == 0) st = DOMBuilder_ParsePool(builder, pool, document.out());
    std::string bytes;
    if (st == 0 && document) st = read_all(pool, &bytes);
    // The pool is closed before the status is looked at, so the failing paths below need no
    // cleanup of their own for it.
    if (pool) DPClose(&pool);
    builder.reset();
    if (st == 0 && !document) st = -1;
    if (st != 0) {
        FM_CALL(kLocStandardVerify, st);
        return st;
    }
    VQSObject *errors = nullptr;
    int32_t count = 0;
    if ((st = Document_GetValidationErrors(document, &errors, &count)) != 0) {
        FM_CALL(kLocStandardVerify, st);
        return st;
    }
    std::u16string joined;
    for (int32_t i = 0; i < count; ++i) {
        OwnedText t;
        // An error without a readable text is skipped. If that holds for all of them, `joined`
        // stays empty and the schema goes on to be compiled.
        if (errors[i] && DOMError_GetErrorTextW(errors[i], t.out()) == 0 && t.p) {
            if (!joined.empty()) joined += u' ';
            joined += t.p;
        }
    }
    // The list belongs to this function after the call and is released even when it gave no text.
    if (errors) VQSObject_ReleaseRefListW(errors, count);
    // Compilation runs only when parsing gave no error text, so a verdict holds either validation
    // errors or the compiler's text, not both.
    if (joined.empty()) {
        std::u16string location;
        {
            std::lock_guard<std::mutex> g(rec->lock);
            // A file schema is located by its file name, the others by their reference. The copy
            // is made under the lock so that compile_schema can run without it.
            location = rec->fileName.empty() ? rec->reference : rec->fileName;
        }
        if (std::optional<std::u16string> compiled = compile_schema(bytes, location, includes)) joined = *compiled;
    }
    // An invalid schema is a successful call with a text. Returning here leaves the stored target
    // namespace as it was, which does no harm to the getters, since they give no name after an
    // invalid verdict.
    if (!joined.empty()) {
        *text = joined;
        return 0;
    }
    OwnedText ns;
    st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && root) {
        st = Element_GetAttributeByNameW(root, nullptr, u"targetNamespace", ns.out());
        // The attribute without a namespace comes first; the one qualified with the XML Schema
        // namespace is asked for only when the first is absent or empty. The swap moves the found
        // text into `ns` and leaves the old pointer to the other owner.
        if (st == 0 && ns.empty()) {
            OwnedText qualified;
            st = Element_GetAttributeByNameW(root, kXmlSchemaNamespace, u"targetNamespace", qualified.out());
            std::swap(ns.p, qualified.p);
        }
    }
    if (st != 0) {
        FM_CALL(kLocStandardVerify, st);
        return st;
    }
    std::lock_guard<std::mutex> g(rec->lock);
    // Clearing matters for a file that changed: a namespace from an earlier verification must not
    // outlive its declaration.
    if (ns.empty()) rec->targetNamespace.reset();
    else rec->targetNamespace = std::u16string(ns.p);
    return 0;
}

// With no text it returns 0 and does not touch `out`, so callers must set `*out` to null
// beforehand. A null text with status 0 thus means "valid" or "none".
int32_t give_text(const std::optional<std::u16string> &text, TBWChar **out, int32_t location) {
    if (!text) return 0;
    if (!(*out = new_text(*text))) {
        FM_NO_MEMORY(location);
        return -1;
    }
    return 0;
}

int32_t standard_verify(VQSObject schema, TBWChar **text) {
    if (text) *text = nullptr;
    if (!schema || !text) {
        FM_INVALID(kLocStandardVerify);
        return -1;
    }
    std::optional<std::u16string> verdict;
    // The empty path means that includes and imports are not read for schemas verified this way;
    // file_verify passes the schema folder instead.
    int32_t st = standard_verify_into(schema, fs::path(), &verdict);
    if (st != 0) return st;
    return give_text(verdict, text, kLocStandardVerify);
}

// Verifies through the most derived Verify, then copies a stored name.
int32_t verified_name(VQSObject schema, TBWChar **out, bool wantNamespace, int32_t location) {
    if (out) *out = nullptr;
    SchemaRecord *rec = record_of(schema);
    if (!schema || !out || !rec) {
        FM_INVALID(location);
        return -1;
    }
    OwnedText text;
    // Must run before the lock is taken: the verification locks the same mutex, which is not
    // recursive, so calling it under the lock would deadlock.
    int32_t st = Schema_VerifyW(schema, text.out());
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    if (!text.empty()) {
        FM_REPORT(TB_ERRKIND_CALL, 0, location, kMsgNoText, text.p);
        return -1;
    }
    std::lock_guard<std::mutex> g(rec->lock);
    // The reference is wrapped as a present value, so an empty one is given as an empty text,
    // whereas an undeclared namespace leaves `out` null with status 0.
    const std::optional<std::u16string> value =
        wantNamespace ? rec->targetNamespace : std::optional<std::u16string>(rec->reference);
    return give_text(value, out, location);
}

int32_t standard_get_target_namespace(VQSObject schema, TBWChar **ns) {
    return verified_name(schema, ns, true, kLocStandardGetTargetNamespace);
}

int32_t standard_get_reference(VQSObject schema, TBWChar **reference) {
    return verified_name(schema, reference, false, kLocStandardGetReference);
}

std::u16string missing_file_text(const std::u16string &fileName) {
    TBWChar *formatted = cp_csmprintfW(kMsgSchemaFileMissing, fileName.c_str());
    if (formatted) {
        std::u16string s = formatted;
        cp_freeW(formatted);
        // The formatted message is used only if it names the file; otherwise, or when formatting
        // gave nothing, the built-in English sentence is returned.
        if (s.find(fileName) != std::u16string::npos) return s;
    }
    return u"The schema file " + fileName + u" does not exist.";
}

// A file schema parses its file at the first verification and again only after the file
// changed (another modification time or size); in between it gives the verdict of that
// last parse, an invalid file staying invalid.
int32_t file_verify(VQSObject schema, TBWChar **text) {
    if (text) *text = nullptr;
    SchemaRecord *rec = record_of(schema);
    if (!schema || !text || !rec) {
        FM_INVALID(kLocFileVerify);
        return -1;
    }
    std::u16string fileName;
    {
        std::lock_guard<std::mutex> g(rec->lock);
        fileName = rec->fileName;
    }
    std::error_code ec;
    const fs::path path{fileName};
    // A missing file is a verdict, not a failure: status 0 with a text. It is not stored, so the
    // file is looked for again at the next call.
    if (!fs::exists(path, ec)) return give_text(missing_file_text(fileName), text, kLocFileVerify);
    // Time and size are taken before parsing. If the file changes while it is read, the stored
    // state is the older one, and the next call sees the difference and parses again.
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    // The size is asked for only after the time succeeded, because a successful file_size would
    // clear the error in `ec`.
    const uintmax_t size = ec ? 0 : fs::file_size(path, ec);
    if (ec) {
        FM_REPORT(TB_ERRKIND_OS, ec.value(), kLocFileVerify, TB_MSG_CALL_FAILED, fileName.c_str());
        return -1;
    }
    {
        // The lock is released again before the parse below, so two threads may both parse; the
        // verdict stored last stays.
        std::lock_guard<std::mutex> g(rec->lock);
        if (rec->verdict && rec->verdict->modified == modified && rec->verdict->size == size)
            return give_text(rec->verdict->text, text, kLocFileVerify);
    }
    fs::path folder;
    int32_t st = schema_folder(kLocFileVerify, &folder);
    if (st != 0) return st;
    std::optional<std::u16string> found;
    // Valid and invalid results are both stored below, but a failing status returns first, so the
    // next call tries again.
    st = standard_verify_into(schema, folder, &found);
    if (st != 0) {
        FM_CALL(kLocFileVerify, st);
        return st;
    }
    {
        std::lock_guard<std::mutex> g(rec->lock);
        rec->verdict = Verdict{modified, size, found};
    }
    return give_text(found, text, kLocFileVerify);
}

// The opened pool passes to the caller, which has to close it, as standard_verify_into does after
// reading.
int32_t file_get_data_pool(VQSObject schema, VQSObject *pool) {
    if (pool) *pool = nullptr;
    SchemaRecord *rec = record_of(schema);
    if (!schema || !pool || !rec) {
        FM_INVALID(kLocFileGetDataPool);
        return -1;
    }
    std::u16string fileName;
    {
        std::lock_guard<std::mutex> g(rec->lock);
        fileName = rec->fileName;
    }
    *pool = DPOpenFileW(fileName.c_str(), u"rb");
    if (!*pool) {
        FM_CALL(kLocFileGetDataPool, 0);
        return -1;
    }
    return 0;
}

// The standard routine suffices, because it obtains the bytes through the object's own
// GetDataPool, here dom_get_data_pool.
int32_t dom_verify(VQSObject schema, TBWChar **text) { return standard_verify(schema, text); }

int32_t dom_get_data_pool(VQSObject schema, VQSObject *pool) {
    if (pool) *pool = nullptr;
    SchemaRecord *rec = record_of(schema);
    if (!schema || !pool || !rec || !rec->rootElement) {
        FM_INVALID(kLocDOMGetDataPool);
        return -1;
    }
    VQSObject temp = nullptr;
    int32_t st = DPOpenTemporaryW(u"wb", &temp);
    if (st == 0 && !temp) st = -1;
    // The order matters: the element is written while the pool is open for writing, then the pool
    // is switched to reading and set back to its start, where the parser begins.
    if (st == 0) st = Element_WriteToPoolW(rec->rootElement, temp, nullptr, 0, nullptr, 0);
    if (st == 0) st = DPChangeAccessModeW(temp, u"rb");
    if (st == 0) st = DPSeek(temp, 0, 0);
    if (st != 0) {
        FM_CALL(kLocDOMGetDataPool, st);
        // On failure the temporary pool is closed here and `*pool` is still null, so the caller
        // has nothing to close.
        if (temp) DPClose(&temp);
        return st;
    }
    *pool = temp;
    return 0;
}

Schema_EPV g_standard{}, g_file{}, g_dom{};

// The cast hides the procedure's type from the compiler, so a procedure whose signature differs
// from its slot would go unnoticed until it is called.
template <typename Slot, typename Proc> Slot slot(Proc p) { return reinterpret_cast<Slot>(p); }

int32_t register_schema_class(const char16_t *name, Schema_EPV &table, const char16_t *base,
                              VQSDeleteListenerProc onDestruction, VQSInScopeListenerProc inScope, int32_t location,
                              ClassGuard &guard) {
    ClassDefinition def{};
    def.name = name;
    def.version = kVersion;
    def.interfaceName = kInterfaceName;
    def.levelCount = 2;
    // The definition takes the table's address, not a copy, which is why the tables are globals.
    // `base` is null for the standard class and names it for the other two.
    def.levels[1] = {reinterpret_cast<EPV *>(&table), base};
    def.onDestruction = onDestruction;
    def.inScope = inScope;
    def.location = location;
    def.source = FM_SOURCE;
    return register_class(def, guard);
}

} // namespace


int32_t VQS_StandardSchema_RegisterClass() {
    // A guard whose `done` is 0 ends the call with success before the table, which may be in use
    // by then, is written again.
    if (g_standardGuard.done == 0) return 0;
    // The table is initialised before the slots are set, so that initialising cannot undo them.
    Schema_InitTable(reinterpret_cast<EPV *>(&g_standard), kVersion);
    g_standard.GetTargetNamespace = slot<Schema_GetTargetNamespace_SlotA>(&standard_get_target_namespace);
    g_standard.GetReference = slot<Schema_GetReference_SlotA>(&standard_get_reference);
    g_standard.Verify = slot<Schema_Verify_SlotA>(&standard_verify);
    return register_schema_class(kStandardClass, g_standard, nullptr, &standard_out_of_scope, &standard_in_scope, kLocStandardRegister, g_standardGuard);
}

int32_t VQS_FileSchema_RegisterClass() {
    if (g_fileGuard.done == 0) return 0;
    Schema_InitTable(reinterpret_cast<EPV *>(&g_file), kVersion);
    // Only these two slots differ from the standard class; verified_name reaches this Verify
    // through Schema_VerifyW.
    g_file.Verify = slot<Schema_Verify_SlotA>(&file_verify);
    g_file.GetDataPool = slot<Schema_GetDataPool_SlotA>(&file_get_data_pool);
    return register_schema_class(kFileClass, g_file, kStandardClass, &standard_out_of_scope, &file_in_scope, kLocFileRegister, g_fileGuard);
}

int32_t VQS_DOMSchema_RegisterClass() {
    if (g_domGuard.done == 0) return 0;
    Schema_InitTable(reinterpret_cast<EPV *>(&g_dom), kVersion);
    g_dom.Verify = slot<Schema_Verify_SlotA>(&dom_verify);
    g_dom.GetDataPool = slot<Schema_GetDataPool_SlotA>(&dom_get_data_pool);
    return register_schema_class(kDOMClass, g_dom, kStandardClass, &standard_out_of_scope, &dom_in_scope, kLocDOMRegister, g_domGuard);
}
