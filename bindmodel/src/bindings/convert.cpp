// Value conversion of a binding. The text of a form option is what the user sees, shaped
// by the item's format (its type, presentation and field templates); the instance holds a
// plain form of the same value. Form text is checked against the item's edit-check
// record, stripped of the static characters of its field template and brought into the
// plain form of its type; instance text gets the template's static characters back.
#include "FTCheckRec.h"
#include "FTManager.h"
#include "Node.h"
#include "NodeTracker.h"
#include "bindings/binding_record.h"
#include "bindings/convert.h"
#include "bindings/held.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

#define BM_SOURCE u"src/bindmodel/bindings/XFDL60Binding"
#include "support/report.h"

namespace tb::bindmodel::bindings {
namespace {

enum : int32_t {
    kLocBoundToInstance = 4237,
    kLocInstanceToBound = 4238,
    kLocRemoveTemplates = 4239,
    kLocAddTemplates = 4240,
    kLocStripStatic = 4241,
    kLocAddStatic = 4242,
};

constexpr int32_t kMsgNoTemplateMatched = 4243;

int32_t failed(int32_t location, int32_t status) {
    BM_CALL(location, status);
    return status != 0 ? status : -1;
}

bool is_digit(TBWChar c) { return c >= u'0' && c <= u'9'; }
bool is_letter(TBWChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_placeholder(TBWChar c) { return c == u'#' || c == u'?' || c == u'@'; }

// Whether a placeholder takes the character.
bool takes(TBWChar placeholder, TBWChar c) {
    switch (placeholder) {
    case u'#': return is_digit(c);
    case u'@': return is_letter(c);
    default: return true;
    }
}

// A template with a run wildcard ("*", "!", "%") cannot be laid over a text position by
// position: its static characters are left as they stand.
bool any_run_template(TBWChar *const *templates, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        for (const TBWChar *p = templates[i]; p && *p; ++p)
            if (*p == u'*' || *p == u'!' || *p == u'%') return true;
    return false;
}

// A new copy of `text` (null stays null); false when the heap fails.
bool copy_of(const TBWChar *text, TBWChar **out, int32_t location) {
    *out = nullptr;
    if (!text) return true;
    *out = cp_strdupW(text);
    if (*out) return true;
    BM_NO_MEMORY(location);
    return false;
}

// The description that loads a record with the plain form of a type (null: none), the
// type name alone or followed by a tab and one format keyword.
const char16_t *plain_description(int16_t type) {
    switch (type) {
    case 1: return u"integer";
    case 2: return u"string";
    case 3: return u"dollar";
    case 4: return u"float";
    case 5: return u"month\tnumeric";
    case 6: return u"day_of_week\tnumeric";
    case 7: return u"year\tnumeric";
    case 8: return u"time\tshort";
    case 9: return u"day_of_month\tnumeric";
    case 10: return u"date\tnumeric";
    default: return nullptr;
    }
}

// The edit-check record of the item whose `value` option the binding's tracker follows
// (borrowed from the item), or null when there is none to convert through.
int32_t item_record(BindingRecord *rec, bool valueOnly, VQSObject *record, int32_t location) {
    *record = nullptr;
    Ref node;
    if (int32_t st = NodeTracker_GetDOMNode(rec->boundTracker, node.out()); st != 0) return failed(location, st);
    if (!node) return 0;
    if (valueOnly) {
        int32_t inXFDL = -1, isValue = -1;
        if (int32_t st = Node_IsInXFDLNamespace(node, &inXFDL); st != 0) return failed(location, st);
        if (inXFDL != 0) return 0;
        if (int32_t st = Node_CheckLocalNameW(node, u"value", &isValue); st != 0) return failed(location, st);
        if (isValue != 0) return 0;
    }
    void *found = nullptr;
    if (int32_t st = FormModel_GetCheckRec(node, &found); st != 0) return failed(location, st);
    *record = static_cast<VQSObject>(found);
    return 0;
}

// The field templates of a record (a list for the caller to free with cp_freelistW).
struct Templates {
    TBWChar **list = nullptr;
    int32_t count = 0;
    Templates() = default;
    Templates(const Templates &) = delete;
    Templates &operator=(const Templates &) = delete;
    ~Templates() {
        if (list) cp_freelistW(&list, count);
    }
};

// A fresh record destroyed with its holder.
struct FreshRecord {
    VQSObject p = FTNewRec();
    FreshRecord() = default;
    FreshRecord(const FreshRecord &) = delete;
    FreshRecord &operator=(const FreshRecord &) = delete;
    ~FreshRecord() {
        if (p) FTDestroy(&p);
    }
};

} // namespace

int32_t MatchTemplate(const TBWChar *templ, const TBWChar *text) {
    if (!templ || !text) return kNo;
    for (; *templ; ++templ, ++text) {
        if (!*text) return kNo;
        if (is_placeholder(*templ) ? !takes(*templ, *text) : *templ != *text) return kNo;
    }
    return *text ? kNo : kYes;
}

int32_t FitsTemplate(const TBWChar *templ, const TBWChar *text) {
    if (!templ || !text) return kNo;
    for (; *templ; ++templ) {
        if (!is_placeholder(*templ)) continue;
        if (!*text || !takes(*templ, *text)) return kNo;
        ++text;
    }
    return *text ? kNo : kYes;
}

int32_t StripStaticChars(const TBWChar *templ, const TBWChar *text, TBWChar **out) {
    if (!templ || !text || !out) {
        BM_INVALID(kLocStripStatic);
        return -1;
    }
    *out = nullptr;
    bool anyPlaceholder = false;
    for (const TBWChar *p = templ; *p; ++p) anyPlaceholder = anyPlaceholder || is_placeholder(*p);
    if (!anyPlaceholder) return copy_of(text, out, kLocStripStatic) ? 0 : -1;
    // The text has the template's shape: the characters at the placeholders are the value.
    TBWChar *kept = cp_mallocW(cp_strlenW(text) + 1);
    if (!kept) {
        BM_NO_MEMORY(kLocStripStatic);
        return -1;
    }
    int32_t n = 0;
    for (const TBWChar *t = templ, *c = text; *t && *c; ++t, ++c)
        if (is_placeholder(*t)) kept[n++] = *c;
    kept[n] = 0;
    *out = kept;
    return 0;
}

int32_t AddStaticChars(const TBWChar *templ, const TBWChar *text, TBWChar **out) {
    if (!templ || !text || !out) {
        BM_INVALID(kLocAddStatic);
        return -1;
    }
    *out = nullptr;
    TBWChar *built = cp_mallocW(cp_strlenW(templ) + 1);
    if (!built) {
        BM_NO_MEMORY(kLocAddStatic);
        return -1;
    }
    int32_t n = 0;
    for (const TBWChar *t = templ, *c = text; *t; ++t) {
        if (is_placeholder(*t)) {
            if (!*c) break; // a text that fits the template does not run out
            built[n++] = *c++;
        } else {
            built[n++] = *t;
        }
    }
    built[n] = 0;
    *out = built;
    return 0;
}

int32_t RemoveTemplates(VQSObject binding, const TBWChar *, const TBWChar *text, TBWChar *const *templates,
                        int32_t count, TBWChar **out) {
    if (out) *out = nullptr;
    if (!binding || !templates || count < 0 || !out) {
        BM_INVALID(kLocRemoveTemplates);
        return -1;
    }
    const TBWChar *t = text ? text : u"";
    if (any_run_template(templates, count)) return copy_of(t, out, kLocRemoveTemplates) ? 0 : -1;
    for (int32_t i = 0; i < count; ++i)
        if (MatchTemplate(templates[i], t) == kYes) {
            int32_t st = StripStaticChars(templates[i], t, out);
            return st != 0 ? failed(kLocRemoveTemplates, st) : 0;
        }
    BM_REPORT(TB_ERRKIND_NEW, 0, kLocRemoveTemplates, kMsgNoTemplateMatched, nullptr);
    return -1;
}

int32_t AddTemplates(VQSObject, const TBWChar *, const TBWChar *text, TBWChar *const *templates, int32_t count,
                     TBWChar **out) {
    if (out) *out = nullptr;
    if (!templates || count < 1 || !out) {
        BM_INVALID(kLocAddTemplates);
        return -1;
    }
    if (!any_run_template(templates, count)) {
        const TBWChar *t = text ? text : u"";
        for (int32_t i = 0; i < count; ++i)
            if (FitsTemplate(templates[i], t) == kYes) {
                int32_t st = AddStaticChars(templates[i], t, out);
                return st != 0 ? failed(kLocAddTemplates, st) : 0;
            }
    }
    // No template fits (or none can be laid over the text): the text stays as it is.
    return copy_of(text, out, kLocAddTemplates) ? 0 : -1;
}

namespace {

// The start both directions share: the answer cleared, the text copied as the answer when
// nothing converts it, and the item's format record when the binding formats automatically
// (`record` null: no conversion).
int32_t conversion_start(VQSObject binding, const TBWChar *text, TBWChar **out, bool toInstance, Text &result,
                         VQSObject *record, int32_t loc) {
    if (out) *out = nullptr;
    if (!binding || !out) {
        BM_INVALID(loc);
        return -1;
    }
    BindingRecord *rec = binding_record(binding, loc);
    if (!rec) return -1;
    if (!copy_of(text, result.out(), loc)) return -1;
    if (rec->boundTracker && rec->autoFormat == kYes)
        if (int32_t st = item_record(rec, toInstance, record, loc); st != 0) return st;
    return 0;
}

} // namespace

int32_t BoundToInstanceText(VQSObject binding, const TBWChar *text, TBWChar **out) {
    constexpr int32_t loc = kLocBoundToInstance;
    Text result;
    VQSObject record = nullptr;
    if (int32_t st = conversion_start(binding, text, out, true, result, &record, loc); st != 0) return st;
    if (!record) {
        *out = result.release();
        return 0;
    }
    FreshRecord fresh;
    if (!fresh.p) return failed(loc, 0);
    const char16_t *description = plain_description(FTGetCheckType(record));
    // A type without a plain form loads nothing; its output is taken as the item gives it.
    if (description)
        if (int32_t st = FTLoadW(fresh.p, description); st != 0) return failed(loc, st);
    if (int32_t st = FTSetInputStringExW(record, text ? text : u""); st != 0) return failed(loc, st);
    // A value that fails the item's format goes into the instance as typed.
    if (FTCheckFinalValue(record) != 0) {
        *out = result.release();
        return 0;
    }
    result.reset(FTGetOutputStringExW(record));
    Templates templates;
    if (int32_t st = FTGetFieldTemplateListW(record, &templates.list, &templates.count); st != 0)
        return failed(loc, st);
    if (templates.count > 0 && result.get() && *result.get()) {
        Text stripped;
        if (int32_t st = RemoveTemplates(binding, text, result.get(), templates.list, templates.count, stripped.out());
            st != 0)
            return failed(loc, st);
        result.reset(stripped.release());
    }
    if (description) {
        if (int32_t st = FTSetInputStringExW(fresh.p, result.get() ? result.get() : u""); st != 0)
            return failed(loc, st);
        if (FTCheckFinalValue(fresh.p) == 0) result.reset(FTGetOutputStringExW(fresh.p));
    }
    *out = result.release();
    return 0;
}

int32_t InstanceToBoundText(VQSObject binding, const TBWChar *text, TBWChar **out) {
    constexpr int32_t loc = kLocInstanceToBound;
    Text result;
    VQSObject record = nullptr;
    if (int32_t st = conversion_start(binding, text, out, false, result, &record, loc); st != 0) return st;
    if (!record) {
        *out = result.release();
        return 0;
    }
    Templates templates;
    if (int32_t st = FTGetFieldTemplateListW(record, &templates.list, &templates.count); st != 0)
        return failed(loc, st);
    if (templates.count > 0) {
        Text added;
        if (int32_t st = AddTemplates(binding, text, result.get(), templates.list, templates.count, added.out());
            st != 0)
            return failed(loc, st);
        result.reset(added.release());
    }
    // No type conversion this way: the form's own format handling presents the plain text.
    *out = result.release();
    return 0;
}

} // namespace tb::bindmodel::bindings
