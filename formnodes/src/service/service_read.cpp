// The form service's reading and creating methods. Every reading method ends in
// ZFLReadDocumentPoolWithSchemas: the object model parses the pool into a DOM document
// and runs its read pipeline, and the root element's form node becomes the root of the
// form tree, with its form-level record (which keeps the document alive) and a listener
// for the viewer's form-drawn event. The methods reach one another through the XFDL C
// functions, so that whatever implementation is registered serves the inner calls too.
#include <cerrno>
#include <initializer_list>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "GenericInterface.h"
#include "LocalizationManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnode/naming.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/localization.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_namespace.h"

// Turns files, in-memory text, resources and caller-supplied data pools into form trees, and
// builds new forms node by node. A method checks its own arguments, writes an error record under
// its own location id, then hands on to a more general one: a plain file read goes through the
// schema variant to the pool variant, where the parse is started. The code that opens a pool
// closes it again, while a pool passed in by the caller stays open. Blank forms skip the parse but
// share adopt_root with the reading path, so both kinds of root carry a form-level record.
// fill_read_slots puts the methods into the service table.
#define NC_SOURCE u"DOMXFDL"

namespace tb::nodecompat::service {
namespace {

constexpr int32_t kLocCreate = 1774;
constexpr int32_t kLocReadForm = 1775;
constexpr int32_t kLocReadFormPool = 1779;
constexpr int32_t kLocGetFormFromResource = 1788;
constexpr int32_t kLocReadFormFromString = 1792;
constexpr int32_t kLocReadDocument = 1795;
constexpr int32_t kLocReadDocumentPool = 1796;
constexpr int32_t kLocCreateForm = 1797;
constexpr int32_t kLocReadFormWithSchemas = 6019;
constexpr int32_t kLocReadDocumentWithSchemas = 6021;
constexpr int32_t kLocReadDocumentPoolWithSchemas = 6022;
// Recorded where Node_GetOwnerDocument reports success yet gives no document. That case has no
// failing status to pass on, so this record comes first and the caller's own record follows it.
constexpr int32_t kLocMissingDocument = 114444;

constexpr int32_t kMsgResourceMissing = 12317;
constexpr int16_t kOptionVersion = 0x4037;

// The empty u"" in front joins with the base URI and the path into a single char16_t literal.
// create_empty_form passes it to the object model for a blank form.
constexpr const char16_t *kXfdl65 = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5";
// A text that older callers passed for an empty form; it is answered without parsing.
constexpr const char16_t *kEmptyFormText = u"version=\"4.3.0\"; p = new page { }";

// The default form MIME type, freed with the holder.
struct DefaultMime {
    TBWChar *text = nullptr;
    int32_t status = 0;
    // A constructor cannot return the status, so it is kept in the object; each user tests status
    // before it passes text on.
    DefaultMime() { status = ZUGetDefaultFormMIMETypeW(&text); }
    ~DefaultMime() { cp_freeW(text); }
    // Copying is ruled out because two holders of the same text would both free it.
    DefaultMime(const DefaultMime &) = delete;
    DefaultMime &operator=(const DefaultMime &) = delete;
};

// Refuses an argument of the reading function named: 107 with "<function>: <what>", the
// newest record, which the function's caller reads.
void refuse_read(int32_t location, const char16_t *function, const char16_t *what) {
    // For example, function ZFLReadForm with kNullFile gives "ZFLReadForm: the file name (its
    // first argument) is null".
    const std::u16string text = std::u16string(function) + u": " + what;
    NC_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text.c_str());
}
constexpr const char16_t *kNullFile = u"the file name (its first argument) is null";
constexpr const char16_t *kNullPool = u"the data pool (its first argument) is null";

// A file opened for reading, or null after the error record (the C library's error
// number as cause, the path as text).
VQSObject open_for_reading(const TBWChar *path, int32_t location) {
    // Library calls that succeed need not reset errno, so without this a stale number from earlier
    // work could be reported as the reason this open failed.
    errno = 0;
    VQSObject pool = DPOpenFileW(path, u"rb");
    if (!pool) {
        // The system's reason (no such file, no permission) is a record of its own, which
        // the caller's refusal carries; the passed-on record names the file.
        const int error = errno;
        // The number was copied from errno before either report, since the reporting calls may
        // change errno themselves. If it stayed zero there is no system reason to give, and only
        // the call-failed record is written.
        if (error != 0) NC_REPORT(TB_ERRKIND_OS, error, location, TB_MSG_OS_ERROR, path);
        NC_REPORT(TB_ERRKIND_CALL, error, location, TB_MSG_CALL_FAILED, path);
    }
    return pool;
}

// Closes a pool that a new form was read from; a failed close destroys the form.
int32_t close_after_read(VQSObject *pool, VQSObject *root, int32_t location) {
    // The root may already be null here, as when get_form_from_resource closes its pool after a
    // failed read; then only the pool is closed. On a failed close the caller's root pointer is
    // nulled, so callers that return the root need not look at the status.
    int32_t st = DPClose(pool);
    if (st == 0) return 0;
    NC_CALL(location, st);
    if (*root) ZFLDestroy(*root);
    *root = nullptr;
    return st;
}

// The root node of a new document: its form node with the form-level record.
int32_t adopt_root(VQSObject element, VQSObject *root, int32_t location) {
    *root = nullptr;
    VQSObject node = nullptr;
    // Success without a node counts as a failure too: the zero status then becomes -1, so a zero
    // from this function means that *root is set.
    if (int32_t st = form_node_of(element, &node, false); st != 0 || !node) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    FormGlobal *record = nullptr;
    // The record is fetched before the node is handed out. If that fails the node is deleted, so
    // no caller receives a root without its form-level record.
    if (int32_t st = get_global(node, &record); st != 0) {
        NC_CALL(location, st);
        VQSObject_DeleteObjectW(node);
        return st;
    }
    *root = node;
    return 0;
}

// ---- slot 30: the common end of every reading method ----

int32_t read_document_pool_with_schemas(VQSObject self, VQSObject pool, uint32_t flags, const TBWChar *mimeType,
                                        const TBWChar *schemas, TBWChar **header, VQSObject *form) {
    constexpr int32_t loc = kLocReadDocumentPoolWithSchemas;
    // Both outputs are cleared before any check, so a refused or failed call leaves null in them
    // rather than an old pointer that the caller might use or free.
    if (form) *form = nullptr;
    if (header) *header = nullptr;
    if (!self) {
        NC_INVALID(loc);
        return -1;
    }
    if (!pool || !form) {
        refuse_read(loc, u"ZFLReadDocumentPoolWithSchemas",
                    !pool ? kNullPool : u"the address of the form (its sixth argument) is null");
        return -1;
    }
    uint32_t modelFlags = 0;
    // The flags are translated before the object model is touched, so a failure here has nothing
    // to undo.
    if (read_flags_to_model(flags, &modelFlags, loc) != 0) return -1;
    OwnedRef element;
    {
        // The inner block gives the manager back as soon as the parse is over; the element is
        // declared outside it because the rest of the function still needs it.
        OwnedRef manager;
        if (int32_t st = ObjectModelManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
            NC_CALL(loc, st);
            return -1;
        }
        if (int32_t st = ObjectModelManager_ReadDOMFormWithSchemasW(manager.o, pool, mimeType, modelFlags, schemas,
                                                                    element.out());
            st != 0 || !element.o) {
            NC_CALL(loc, st);
            return -1;
        }
    }
    VQSObject root = nullptr;
    if (adopt_root(element.o, &root, loc) != 0) return -1;
    // From here on the root exists but the caller does not have it yet, so each failing exit must
    // go through this function, which deletes the root and clears a header already copied. It
    // returns -1 whatever the status; the status itself goes into the error record.
    auto fail = [&](int32_t status) {
        NC_CALL(loc, status);
        VQSObject_DeleteObjectW(root);
        if (header) cp_clearW(header);
        return -1;
    };
    {
        // One listener object serves both event types, and this function's own reference to it
        // ends with the block. It is registered on this path and not in create_empty_form, so a
        // form made there does not get it from this code.
        OwnedRef listener(new_listener(handle_root_node_event, loc));
        if (!listener.o) return fail(0);
        for (uint32_t type : {kEventFormDrawn, kEventSignatureChanged})
            if (int32_t st = GIRegisterListener(root, listener.o, type, kListenerOrder); st != 0) return fail(st);
    }
    // The header line belongs to the document's globals, so the caller gets a copy. A document
    // without a header line is no error: *header stays null and the read succeeds. A caller that
    // passes no header address skips the lookup altogether.
    if (header) {
        OwnedRef document;
        if (int32_t st = Node_GetOwnerDocument(element.o, document.out()); st != 0 || !document.o) {
            if (st == 0) NC_INVALID(kLocMissingDocument);
            return fail(st);
        }
        void *raw = nullptr;
        if (int32_t st = FormModel_GetGlobals(document.o, &raw); st != 0 || !raw) return fail(st);
        const TBWChar *line = static_cast<TBFormGlobals *>(raw)->headerLine;
        if (line && !(*header = cp_strdupW(line))) {
            NC_NO_MEMORY(loc);
            return fail(0);
        }
    }
    *form = root;
    return 0;
}

// ---- the other reading methods ----

int32_t read_document_with_schemas(VQSObject self, const TBWChar *path, uint32_t flags, const TBWChar *mimeType,
                                   const TBWChar *schemas, TBWChar **header, VQSObject *form) {
    constexpr int32_t loc = kLocReadDocumentWithSchemas;
    if (form) *form = nullptr;
    if (header) *header = nullptr;
    if (!self) {
        NC_INVALID(loc);
        return -1;
    }
    if (!path || !form) {
        refuse_read(loc, u"ZFLReadDocumentWithSchemas",
                    !path ? kNullFile : u"the address of the form (its sixth argument) is null");
        return -1;
    }
    VQSObject pool = open_for_reading(path, loc);
    if (!pool) return -1;
    // The inner call goes through the C function and clears both outputs again. When it fails, the
    // pool is still this method's to close, and the result of that close is ignored so that the
    // read's own status is returned.
    if (int32_t st = ZFLReadDocumentPoolWithSchemasW(pool, flags, mimeType, schemas, header, form); st != 0) {
        // The record names the file: the layers below know only its data pool.
        NC_REPORT(TB_ERRKIND_CALL, st, loc, TB_MSG_CALL_FAILED, path);
        DPClose(&pool);
        return st;
    }
    // A failed close has already destroyed the form and nulled *form; the header is cleared as
    // well, so that the caller does not get half a result.
    if (int32_t st = close_after_read(&pool, form, loc); st != 0) {
        if (header) cp_clearW(header);
        return st;
    }
    return 0;
}

// Reads a file with the default MIME type and returns the root itself, so failure shows as null
// and the details are in the error records. No header is asked for.
VQSObject read_form_with_schemas(VQSObject self, const TBWChar *path, uint32_t flags, const TBWChar *schemas) {
    if (!self) {
        NC_INVALID(kLocReadForm);
        return nullptr;
    }
    constexpr int32_t loc = kLocReadFormWithSchemas;
    if (!path) {
        refuse_read(loc, u"ZFLReadFormWithSchemas", kNullFile);
        return nullptr;
    }
    // Fetched before the file is opened, so a failure here leaves no pool to close. The holder
    // lives to the end of the function, which keeps the text valid throughout the read.
    DefaultMime mime;
    if (mime.status != 0) {
        NC_CALL(loc, mime.status);
        return nullptr;
    }
    VQSObject pool = open_for_reading(path, loc);
    if (!pool) return nullptr;
    VQSObject root = nullptr;
    if (int32_t st = ZFLReadDocumentPoolWithSchemasW(pool, flags, mime.text, schemas, nullptr, &root); st != 0) {
        // The record names the file: the layers below know only its data pool.
        NC_REPORT(TB_ERRKIND_CALL, st, loc, TB_MSG_CALL_FAILED, path);
        DPClose(&pool);
        return nullptr;
    }
    // The status can be ignored: if the close fails, root has been nulled and the return below
    // yields null.
    close_after_read(&pool, &root, loc);
    return root;
}

// Does the same as the file variant for a pool the caller has opened. The pool is not closed on
// any path here, neither after success nor after failure.
VQSObject read_form_pool_with_schemas(VQSObject self, VQSObject pool, uint32_t flags, const TBWChar *schemas) {
    constexpr int32_t loc = kLocReadFormPool;
    if (!self) {
        NC_INVALID(loc);
        return nullptr;
    }
    if (!pool) {
        refuse_read(loc, u"ZFLReadFormPoolWithSchemas", kNullPool);
        return nullptr;
    }
    DefaultMime mime;
    if (mime.status != 0) {
        NC_CALL(loc, mime.status);
        return nullptr;
    }
    VQSObject root = nullptr;
    if (int32_t st = ZFLReadDocumentPoolWithSchemasW(pool, flags, mime.text, schemas, nullptr, &root); st != 0) {
        NC_CALL(loc, st);
        return nullptr;
    }
    return root;
}

// Checks the path here although the schema variant checks it again, so that the refusal names the
// function the caller used. Null schemas are passed on, and a null result is returned without a
// further record.
VQSObject read_form(VQSObject self, const TBWChar *path, uint32_t flags) {
    if (!self) {
        NC_INVALID(kLocReadForm);
        return nullptr;
    }
    if (!path) {
        refuse_read(kLocReadForm, u"ZFLReadForm", kNullFile);
        return nullptr;
    }
    return ZFLReadFormWithSchemasW(path, flags, nullptr);
}

VQSObject read_form_pool(VQSObject self, VQSObject pool, uint32_t flags) {
    if (!self) {
        NC_INVALID(kLocReadFormPool);
        return nullptr;
    }
    if (!pool) {
        refuse_read(kLocReadFormPool, u"ZFLReadFormPool", kNullPool);
        return nullptr;
    }
    return ZFLReadFormPoolWithSchemasW(pool, flags, nullptr);
}

// The form is the fifth argument here and the sixth in the schema variant, so the check is made
// here to give the right position. A refusal returns before either output is touched; a failure of
// the inner call keeps its status.
int32_t read_document(VQSObject self, const TBWChar *path, uint32_t flags, const TBWChar *mimeType,
                      TBWChar **header, VQSObject *form) {
    if (!self) {
        NC_INVALID(kLocReadDocument);
        return -1;
    }
    if (!path || !form) {
        refuse_read(kLocReadDocument, u"ZFLReadDocument",
                    !path ? kNullFile : u"the address of the form (its fifth argument) is null");
        return -1;
    }
    if (int32_t st = ZFLReadDocumentWithSchemasW(path, flags, mimeType, nullptr, header, form); st != 0) {
        NC_CALL(kLocReadDocument, st);
        return st;
    }
    return 0;
}

int32_t read_document_pool(VQSObject self, VQSObject pool, uint32_t flags, const TBWChar *mimeType,
                           TBWChar **header, VQSObject *form) {
    if (!self) {
        NC_INVALID(kLocReadDocumentPool);
        return -1;
    }
    if (!pool || !form) {
        refuse_read(kLocReadDocumentPool, u"ZFLReadDocumentPool",
                    !pool ? kNullPool : u"the address of the form (its fifth argument) is null");
        return -1;
    }
    // Any failing status becomes -1 here, whereas read_document returns the status it received.
    if (int32_t st = ZFLReadDocumentPoolWithSchemasW(pool, flags, mimeType, nullptr, header, form); st != 0) {
        NC_CALL(kLocReadDocumentPool, st);
        return -1;
    }
    return 0;
}

// Wraps the caller's text in a memory pool and reads it as a document with the default MIME type.
// The text has to stay unchanged until the call returns, and the pool is closed on each path that
// opened it.
VQSObject read_form_from_string(VQSObject self, const TBWChar *text, uint32_t flags) {
    constexpr int32_t loc = kLocReadFormFromString;
    if (!self) {
        NC_INVALID(loc);
        return nullptr;
    }
    if (!text) {
        refuse_read(loc, u"ZFLReadFormFromString", u"the form's text (its first argument) is null");
        return nullptr;
    }
    VQSObject root = nullptr;
    // Only an exact match takes this path: one more space and the text goes to the parser. The
    // flags are not used here, and the new form has version 4.4.0 with one page named p, although
    // the text says 4.3.0.
    if (cp_strcmpW(text, kEmptyFormText) == 0 && *text) {
        if (int32_t st = ZFLCreateFormW(u"4.4.0", u"p", &root); st != 0) {
            NC_CALL(loc, st);
            return nullptr;
        }
        return root;
    }
    void *bytes = const_cast<TBWChar *>(text);
    // The size is in bytes, two for each UTF-16 unit, without the terminating zero: a text of 100
    // units gives a pool of 200 bytes.
    VQSObject pool = DPOpenMemW(&bytes, cp_strlenW(text) * 2, u"rb");
    if (!pool) {
        NC_CALL(loc, 0);
        return nullptr;
    }
    const TBWChar *encoding = ZUIntelByteOrderW() == 0 ? u"UTF-16LE" : u"UTF-16BE";
    // The encoding has to be set before the read, because the pool holds bare UTF-16 units with
    // nothing added to tell their byte order. A zero from ZUIntelByteOrderW selects UTF-16LE, any
    // other value UTF-16BE.
    if (int32_t st = DPSetEncodingW(pool, encoding); st != 0) {
        NC_CALL(loc, st);
        DPClose(&pool);
        return nullptr;
    }
    DefaultMime mime;
    if (mime.status != 0) {
        NC_CALL(loc, mime.status);
        DPClose(&pool);
        return nullptr;
    }
    if (int32_t st = ZFLReadDocumentPoolW(pool, flags, mime.text, nullptr, &root); st != 0) {
        NC_CALL(loc, st);
        DPClose(&pool);
        return nullptr;
    }
    close_after_read(&pool, &root, loc);
    return root;
}

// Reads a form from a localized resource with no read flags. Id 0 is refused as invalid, and a
// lookup that succeeds without giving bytes is reported as a missing resource.
VQSObject get_form_from_resource(VQSObject self, int32_t id) {
    constexpr int32_t loc = kLocGetFormFromResource;
    if (!self || id == 0) {
        NC_INVALID(loc);
        return nullptr;
    }
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    if (int32_t st = LocalizationManager_GetResourceW(nullptr, static_cast<uint32_t>(id), 0, &bytes, &size);
        st != 0) {
        NC_CALL(loc, st);
        return nullptr;
    }
    if (!bytes) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgResourceMissing, nullptr);
        return nullptr;
    }
    void *buffer = bytes;
    VQSObject pool = DPOpenMemW(&buffer, size, u"rb");
    VQSObject root = nullptr;
    if (!pool) {
        NC_CALL(loc, 0);
    } else {
        root = ZFLReadFormPool(pool, 0);
        // Called even when the read gave null, because the pool must be closed either way.
        close_after_read(&pool, &root, loc);
    }
    // The bytes are freed only after the pool over them is closed, and also when the pool could
    // not be opened.
    zt_free(bytes);
    return root;
}

// ---- creating forms ----

VQSObject create_empty_form() {
    constexpr int32_t loc = kLocCreate;
    OwnedRef element;
    {
        OwnedRef manager;
        if (int32_t st = ObjectModelManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
            NC_CALL(loc, st);
            return nullptr;
        }
        if (int32_t st = ObjectModelManager_CreateBlankDOMFormW(manager.o, kXfdl65, element.out());
            st != 0 || !element.o) {
            NC_CALL(loc, st);
            return nullptr;
        }
    }
    VQSObject root = nullptr;
    if (adopt_root(element.o, &root, loc) != 0) return nullptr;
    // The form-level record keeps the document alive once the element is given back.
    if (int32_t st = release(element.release()); st != 0) {
        // The release is done by hand rather than left to the holder, so that its failure can be
        // seen; the form is then destroyed and null returned.
        NC_CALL(loc, st);
        ZFLDestroy(root);
        return nullptr;
    }
    return root;
}

// Creates a blank form when there is no reference node, otherwise a node placed relative to that
// reference. The checks run first and the creation itself is left to ZFLCreateNodeW.
VQSObject create(VQSObject self, VQSObject reference, int32_t placement, const TBWChar *type, const TBWChar *literal,
                 const TBWChar *compute, const TBWChar *identifier) {
    if (!self) {
        NC_INVALID(kLocCreate);
        return nullptr;
    }
    // Placement, type, literal, compute and identifier are ignored in this case. create_form
    // relies on it: it passes a null reference and no other values to get its root.
    if (!reference) return create_empty_form();
    // This must come before the name check, which is given the same reference and should not work
    // on a node of a destroyed form.
    if (form_was_destroyed(reference)) {
        refuse_destroyed_by("ZFLCreate", kLocCreate);
        return nullptr;
    }
    if (check_created_name(reference, static_cast<int16_t>(placement), type, identifier, "ZFLCreate", kLocCreate) != 0)
        return nullptr;
    VQSObject node = nullptr;
    if (int32_t st = ZFLCreateNodeW(reference, static_cast<int16_t>(placement), type, literal, compute, identifier,
                                    &node);
        st != 0) {
        // A refusal of what the call gives (a place before a page's global item, a name) is
        // this function's own.
        if (!pass_refusal_of("ZFLCreateNode", "ZFLCreate", kLocCreate)) NC_CALL(kLocCreate, st);
        return nullptr;
    }
    return node;
}

// Builds the smallest complete form: a root with a global page and one ordinary page, each holding
// a global item, then sets version, MIME type and encoding. *form is set only at the very end, so
// a failure at any step leaves it null.
int32_t create_form(VQSObject self, const TBWChar *version, const TBWChar *page, VQSObject *form) {
    constexpr int32_t loc = kLocCreateForm;
    if (form) *form = nullptr;
    if (!self || !version || !page || !form) {
        NC_INVALID(loc);
        return -1;
    }
    uint32_t number = 0;
    // The version is converted first, so text that cannot be converted is refused before any node
    // exists. The number is needed again only for the choice of encoding at the end.
    if (int32_t st = ZUConvertVersionStringToNumberW(version, &number); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    VQSObject root = ZFLCreateW(nullptr, kPlaceNone, nullptr, nullptr, nullptr, nullptr);
    if (!root) {
        NC_CALL(loc, 0);
        return -1;
    }
    // Destroys the unfinished form. A zero status, from a step that reported success but gave no
    // object, is turned into -1 so that the caller cannot take it for success.
    auto fail = [&](int32_t status) {
        NC_CALL(loc, status);
        ZFLDestroy(root);
        return status ? status : -1;
    };
    VQSObject globalPage = nullptr, global = nullptr, newPage = nullptr, pageGlobal = nullptr;
    // With page "p" the finished tree is root, then globalpage "global" holding global "global",
    // then page "p" holding its own global "global". The global page is added first because both
    // pages are placed as last child, which makes the call order the document order.
    if (int32_t st = ZFLCreateNodeW(root, kPlaceLastChild, u"globalpage", nullptr, nullptr, u"global", &globalPage);
        st != 0)
        return fail(st);
    if (int32_t st = ZFLCreateNodeW(globalPage, kPlaceLastChild, u"global", nullptr, nullptr, u"global", &global);
        st != 0)
        return fail(st);
    // The version is stored as the caller's text, not as the converted number, on the global item
    // of the global page.
    if (int32_t st = ZFLSetLiteralByRefW(global, nullptr, kOptionVersion, version); st != 0) return fail(st);
    if (int32_t st = ZFLCreateNodeW(root, kPlaceLastChild, u"page", nullptr, nullptr, page, &newPage); st != 0)
        return fail(st);
    if (int32_t st = ZFLCreateNodeW(newPage, kPlaceLastChild, u"global", nullptr, nullptr, u"global", &pageGlobal);
        st != 0)
        return fail(st);
    {
        DefaultMime mime;
        if (mime.status != 0) return fail(mime.status);
        if (int32_t st = ZFLSetReadMIMETypeW(root, mime.text); st != 0) return fail(st);
    }
    {
        OwnedRef element, document;
        if (int32_t st = OMUtils_ConvertToNode(root, element.out()); st != 0 || !element.o) return fail(st);
        if (int32_t st = Node_GetOwnerDocument(element.o, document.out()); st != 0 || !document.o) {
            if (st == 0) NC_INVALID(kLocMissingDocument);
            return fail(st);
        }
        // Forms of 6.0 and later are written in ISO-8859-1 (characters beyond it as
        // references), older ones in UTF-8.
        const TBWChar *encoding = number < 0x06000300u ? u"UTF-8" : u"ISO-8859-1";
        // Both encoding settings get the same name, so the document does not end up with two
        // different ones. The comparison above is strict: a version number equal to the limit
        // already gets ISO-8859-1.
        if (int32_t st = Document_SetEncodingW(document.o, encoding); st != 0) return fail(st);
        if (int32_t st = Document_SetActualEncodingW(document.o, encoding); st != 0) return fail(st);
    }
    *form = root;
    return 0;
}

} // namespace

// Each method is paired with the slot of the C function it implements, and the calls between
// methods above go through those functions. A method put into the wrong slot would therefore also
// break the others that reach it, such as read_form through ZFLReadFormWithSchemas.
void fill_read_slots(ServiceTable &table) {
    table.set(XFDL_Slot_ZFLCreate, &create);
    table.set(XFDL_Slot_ZFLReadForm, &read_form);
    table.set(XFDL_Slot_ZFLReadFormPool, &read_form_pool);
    table.set(XFDL_Slot_ZFLGetFormFromResource, &get_form_from_resource);
    table.set(XFDL_Slot_ZFLReadFormFromString, &read_form_from_string);
    table.set(XFDL_Slot_ZFLReadDocument, &read_document);
    table.set(XFDL_Slot_ZFLReadDocumentPool, &read_document_pool);
    table.set(XFDL_Slot_ZFLCreateForm, &create_form);
    table.set(XFDL_Slot_ZFLReadFormWithSchemas, &read_form_with_schemas);
    table.set(XFDL_Slot_ZFLReadDocumentWithSchemas, &read_document_with_schemas);
    table.set(XFDL_Slot_ZFLReadDocumentPoolWithSchemas, &read_document_pool_with_schemas);
    table.set(XFDL_Slot_ZFLReadFormPoolWithSchemas, &read_form_pool_with_schemas);
}

} // namespace tb::nodecompat::service
