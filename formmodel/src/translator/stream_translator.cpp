// The data-pool filter stream translators: one per content-encoding filter of the core.
// Each votes on the header line of a form's bytes and, when chosen, consumes that line
// and opens its filter over the encoded bytes that follow. Vote and set-up find the line
// with the same scanner, so the bytes the filter decodes start where the vote looked.
#define FM_SOURCE u"src/formmodel/DataPoolFilterStreamTranslator"

#include <new>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolFilter.h"
#include "MIMEManager.h"
#include "ObjectModelManager.h"
#include "StreamTranslator.h"
#include "StreamTranslator_impl.h"
#include "VQX.h"
#include "VotingMember.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "support/classes.h"
#include "support/parse_util.h"
#include "support/private_record.h"
#include "support/typed_values.h"
#include "support/report.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "translator/header_line.h"
#include "translator/translator.h"

using namespace tb::formmodel;

namespace {

constexpr const char16_t *kClassName = u"com.Tamberly.formmodel.DataPoolFilterStreamTranslator";
constexpr const char16_t *kInterfaceName = u"com.Tamberly.formmodel.StreamTranslator";
constexpr const char16_t *kFilterInterface = u"com.vexo.io.DataPoolFilter";
constexpr uint32_t kVersion = 0x01000300u;

constexpr int32_t kLocRegister = 3336;
constexpr int32_t kLocCreation = 3337;
constexpr int32_t kLocDestruction = 3338;
constexpr int32_t kLocStartup = 3339;
constexpr int32_t kLocGetVotingMember = 3340;
constexpr int32_t kLocSetup = 3341;
constexpr int32_t kLocVote = 3342;

constexpr int32_t kVoteMatch = 95;
constexpr int32_t kVoteRequestCount = 3;

struct TranslatorRecord {
    std::u16string encoding;
    VQSObject filter = nullptr;
    bool counted = false;
};

ClassGuard g_classGuard;

TranslatorRecord *record_of(VQSObject translator) {
    return tb::formmodel::record_of<TranslatorRecord>(translator, kClassName);
}

TBStatus on_creation(VQSObject translator) {
    return attach_record<TranslatorRecord>(translator, kClassName, {FM_SOURCE, kLocCreation});
}

TBStatus on_destruction(VQSObject translator) {
    if (!translator) {
        FM_INVALID(kLocDestruction);
        return -1;
    }
    std::unique_ptr<TranslatorRecord> rec = detach_record<TranslatorRecord>(translator, kClassName);
    if (rec && rec->filter && rec->counted) VQSObject_ReleaseRef(rec->filter);
    return 0;
}

// The value of the first "content-encoding" parameter (name in any case) of a valid MIME
// type; false when the line is no valid MIME type or has no such parameter.
int32_t content_encoding(VQSObject mime, const std::u16string &line, std::u16string *value, bool *found,
                         int32_t location) {
    *found = false;
    int32_t valid = -1;
    int32_t st = MIMEManager_IsValidMIMEW(mime, line.c_str(), &valid);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    if (valid != 0) return 0;
    OwnedText type, subtype;
    TBWChar **names = nullptr, **values = nullptr;
    int32_t nameCount = 0, valueCount = 0;
    st = MIMEManager_BreakIntoPartsW(mime, line.c_str(), type.out(), subtype.out(), &names, &nameCount, &values,
                                     &valueCount);
    if (st != 0) {
        FM_CALL(location, st);
        return st;
    }
    for (int32_t i = 0; i < nameCount && i < valueCount; ++i) {
        if (names[i] && cp_stricmpW(names[i], u"content-encoding") == 0) {
            *value = values[i] ? values[i] : u"";
            *found = true;
            break;
        }
    }
    cp_freelistW(&names, nameCount);
    cp_freelistW(&values, valueCount);
    return 0;
}

int16_t cast_vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *request, int32_t count,
                  int32_t *score) {
    if (!member || !score) {
        FM_INVALID(kLocVote);
        return -1;
    }
    *score = 0;
    OwnedRef translator;
    int32_t st = VMGetElectableObject(member, translator.out());
    if (st != 0 || !translator) {
        FM_CALL(kLocVote, st);
        return -1;
    }
    TranslatorRecord *rec = record_of(translator);
    if (!rec) {
        FM_CALL(kLocVote, 0);
        return -1;
    }
    if (count != kVoteRequestCount || !request || !request[0]) return 0;
    HeaderRead header;
    if ((st = read_header_line(request[0], false, kLocVote, &header)) != 0) return -1;
    if (header.scan.kind != HeaderKind::kLine) return 0;
    OwnedRef mime;
    st = MIMEManager_GetSingleton(mime.out());
    if (st != 0 || !mime) {
        FM_CALL(kLocVote, st);
        return -1;
    }
    std::u16string value;
    bool found = false;
    if (content_encoding(mime, header.line, &value, &found, kLocVote) != 0) return -1;
    if (found && value == rec->encoding) *score = kVoteMatch;
    return 0;
}

int32_t get_voting_member(VQSObject translator, VQSObject *member) {
    if (member) *member = nullptr;
    if (!translator || !member) {
        FM_INVALID(kLocGetVotingMember);
        return -1;
    }
    int32_t st = 0;
    *member = new_voting_member(translator, reinterpret_cast<VQSProc>(&cast_vote), {FM_SOURCE, kLocGetVotingMember},
                                &st);
    return st;
}

int32_t setup_translation(VQSObject translator, VQSObject pool, const TBWChar *, TBWChar **headerLine,
                          TBWChar **newContentType, VQSObject *newPool) {
    if (newPool) *newPool = nullptr;
    if (headerLine) *headerLine = nullptr;
    if (newContentType) *newContentType = nullptr;
    TranslatorRecord *rec = record_of(translator);
    if (!translator || !newPool || !pool || !rec) {
        FM_INVALID(kLocSetup);
        return -1;
    }
    HeaderRead header;
    int32_t st = read_header_line(pool, true, kLocSetup, &header);
    if (st != 0) return st;
    if (header.scan.kind != HeaderKind::kLine) {
        // The vote found no header here: the bytes are not this translator's.
        FM_CALL(kLocSetup, 0);
        return -1;
    }
    if (newContentType) {
        OwnedRef mime;
        st = MIMEManager_GetSingleton(mime.out());
        if (st != 0 || !mime) {
            FM_CALL(kLocSetup, st);
            return st ? st : -1;
        }
        OwnedText line, type;
        if (headerLine && !(line.p = new_text(header.line))) {
            FM_NO_MEMORY(kLocSetup);
            return -1;
        }
        if ((st = MIMEManager_DeleteParamW(mime, header.line.c_str(), u"content-encoding", type.out())) != 0) {
            FM_CALL(kLocSetup, st);
            return st;
        }
        if (headerLine) *headerLine = line.release();
        *newContentType = type.release();
    }
    st = DPOpenFilterW(rec->filter, pool, u"rb", newPool);
    if (st != 0 || !*newPool) {
        FM_CALL(kLocSetup, st);
        if (newContentType && *newContentType) {
            cp_freeW(*newContentType);
            *newContentType = nullptr;
        }
        if (headerLine && *headerLine) {
            cp_freeW(*headerLine);
            *headerLine = nullptr;
        }
        *newPool = nullptr;
        return st ? st : -1;
    }
    return 0;
}

StreamTranslator_EPV g_table{};

// Makes and registers the translator of one filter whose criteria are exactly
// "content-encoding" and a value: 0, 1 when no translator object can be made (the
// walk ends there without failing the start-up), or a failure status.
int32_t add_translator(VQSObject manager, VQSObject filter, const TBWChar *encoding) {
    OwnedRef translator(VQSObject_AllocateObjectW(kClassName, kVersion, 0, 0));
    TranslatorRecord *rec = translator ? record_of(translator) : nullptr;
    if (!translator) {
        // Told, and the later start-up steps still run: encoded forms then find no
        // translator.
        FM_CALL(kLocStartup, 0);
        return 1;
    }
    if (!rec) {
        FM_CALL(kLocStartup, 0);
        return -1;
    }
    try {
        rec->encoding = encoding;
    } catch (...) {
        FM_NO_MEMORY(kLocStartup);
        return -1;
    }
    rec->filter = filter;
    rec->counted = (filter->flags & VQS_OBJ_COUNTED) != 0;
    if (rec->counted) VQSObject_AddRef(filter);
    int32_t st = ObjectModelManager_RegisterStreamTranslator(manager, translator);
    if (st != 0) FM_CALL(kLocStartup, st);
    return st;
}

} // namespace

namespace tb::formmodel {

int32_t read_header_line(VQSObject pool, bool consume, int32_t location, HeaderRead *out) {
    const int32_t seed = ZEGetErrorSeedW();
    const int32_t start = DPTell(pool);
    std::vector<unsigned char> bytes;
    int32_t read = 0;
    try {
        bytes.resize(kHeaderScanBytes);
    } catch (...) {
        FM_NO_MEMORY(location);
        return -1;
    }
    if (start >= 0) read = DPRead(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool);
    if (read < 0) read = 0;
    out->scan = scan_header_line(bytes.data(), static_cast<size_t>(read), static_cast<size_t>(read) < bytes.size());
    out->line = header_text(bytes.data(), out->scan);
    const int32_t to = consume && out->scan.kind == HeaderKind::kLine ? start + static_cast<int32_t>(out->scan.end)
                                                                      : start;
    const int16_t sought = start >= 0 ? DPSeek(pool, to, 0) : -1;
    if (start < 0 || sought != 0 || (ZEIsErrorW() == 0 && ZEGetErrorSeedW() != seed)) {
        FM_CALL(location, sought);
        return -1;
    }
    return 0;
}

} // namespace tb::formmodel

int32_t VQS_DataPoolFilterStreamTranslator_RegisterClass() {
    if (g_classGuard.done == 0) return 0;
    StreamTranslator_InitTable(reinterpret_cast<EPV *>(&g_table), kVersion);
    g_table.GetVotingMember = reinterpret_cast<StreamTranslator_GetVotingMember_SlotA>(&get_voting_member);
    g_table.SetupTranslation = reinterpret_cast<StreamTranslator_SetupTranslation_SlotA>(&setup_translation);
    ClassDefinition def{};
    def.name = kClassName;
    def.version = kVersion;
    def.interfaceName = kInterfaceName;
    def.levelCount = 2;
    def.levels[1] = {reinterpret_cast<EPV *>(&g_table), nullptr};
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.location = kLocRegister;
    def.source = FM_SOURCE;
    return register_class(def, g_classGuard);
}

int32_t VQS_DataPoolFilterStreamTranslator_RunOnStartup() {
    OwnedRef manager;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st != 0 || !manager) {
        // Nothing to register with: told, and the later start-up steps still run.
        FM_CALL(kLocStartup, st);
        return 0;
    }
    VQSObject vqx = VQSGetGlobalVQXW();
    VQSObject *filters = nullptr;
    int32_t count = 0;
    st = VQXGetInterfaceInstancesW(vqx, kFilterInterface, kVersion, &filters, &count);
    if (st != 0) {
        FM_CALL(kLocStartup, st);
        return st;
    }
    for (int32_t i = 0; i < count && st == 0; ++i) {
        TBWChar **criteria = nullptr;
        int32_t n = 0;
        st = VQXGetInterfaceCriteriaListW(vqx, filters[i], &criteria, &n);
        if (st != 0) {
            FM_CALL(kLocStartup, st);
            break;
        }
        if (n == 2 && criteria[0] && criteria[1] && std::u16string_view(criteria[0]) == u"content-encoding")
            st = add_translator(manager, filters[i], criteria[1]);
        cp_freelistW(&criteria, n);
    }
    if (filters) VQSObject_ReleaseRefListW(filters, count);
    return st == 1 ? 0 : st;
}
