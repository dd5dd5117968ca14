// Reading a form: the content encodings are undone by stream translators chosen one after
// the other by vote, a form parser is chosen by vote and parses the decoded bytes (and
// sets the new document up). The read holds the manager's read lock from its first vote
// to its end.
#include <atomic>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "FormParser.h"
#include "ObjectModelManager.h"
#include "StreamTranslator.h"
#include "VQSUserData.h"
#include "VotingManager.h"
#include "manager/manager_internal.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

#define FM_SOURCE u"src/formmodel/manager/ObjectModelManager"

namespace tb::formmodel::manager {
namespace {

constexpr int32_t kLocRead = 108622;
// 256 MiB of decoded form: far above any real form, far below what exhausts memory.
constexpr uint64_t kDefaultDecodedLimit = 256ull << 20;
std::atomic<uint64_t> g_decodedLimit{kDefaultDecodedLimit};

// What one read owns until its end.
struct ReadState {
    VQSObject request[3] = {nullptr, nullptr, nullptr};
    TBWChar *contentType = nullptr;
    TBWChar *headerLine = nullptr;
    std::vector<VQSObject> opened; // pools opened by translators, closed at the end
    VQSObject voting = nullptr;

    ~ReadState() {
        cp_freeW(headerLine);
        cp_freeW(contentType);
        // Innermost first: a decoding pool reads from the one opened before it.
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) DPClose(&*it);
        release(request[1]);
        release(request[2]);
        release(voting);
    }
};

// Copies the decoded bytes into a temporary pool, refusing more than the byte limit: the
// bytes a chain of encodings expands to are bounded before the parser sees them.
int32_t bounded_copy(VQSObject source, VQSObject *copy) {
    *copy = nullptr;
    VQSObject target = nullptr;
    int32_t st = DPOpenTemporaryW(u"wb", &target);
    if (st != 0 || !target) {
        FM_CALL(kLocRead, st);
        return st ? st : -1;
    }
    const uint64_t limit = decoded_byte_limit();
    uint64_t total = 0;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        int32_t got = 0;
        st = DPReadAvailableIntoBuffer(source, buffer.data(), static_cast<int32_t>(buffer.size()), &got);
        if (st != 0 || got <= 0) break;
        total += static_cast<uint64_t>(got);
        if (total > limit) {
            st = -1;
            FM_REPORT(TB_ERRKIND_NEW, 0, kLocRead, TB_MSG_OUT_OF_MEMORY, u"decoded form too large");
            break;
        }
        st = DPBigWrite(buffer.data(), got, target);
        if (st != 0) break;
    }
    if (st == 0) st = DPChangeAccessModeW(target, u"rb");
    if (st != 0) {
        FM_CALL(kLocRead, st);
        DPClose(&target);
        return st;
    }
    *copy = target;
    return 0;
}

} // namespace

uint64_t decoded_byte_limit() { return g_decodedLimit.load(); }
void set_decoded_byte_limit(uint64_t bytes) { g_decodedLimit.store(bytes ? bytes : kDefaultDecodedLimit); }

} // namespace tb::formmodel::manager

using namespace tb::formmodel::manager;

extern "C" {

int32_t VQS_ObjectModelManager_ReadDOMForm(VQSObject manager, VQSObject pool, const TBWChar *contentType,
                                           uint32_t flags, VQSObject *root) {
    if (root) *root = nullptr;
    int32_t st = ObjectModelManager_ReadDOMFormWithSchemasW(manager, pool, contentType, flags, nullptr, root);
    if (st != 0) FM_CALL(kLocRead, st);
    return st;
}

int32_t VQS_ObjectModelManager_ReadDOMFormWithSchemas(VQSObject manager, VQSObject pool, const TBWChar *contentType,
                                                      uint32_t flags, const TBWChar *schemas, VQSObject *root) {
    ActualOnDebugStringfW(u"API: Reading document via DOM");
    if (root) *root = nullptr;
    // A missing pool is refused here rather than handed to every voter and the parser.
    if (!manager || !root || !pool) {
        FM_INVALID(kLocRead);
        return -1;
    }
    if (VQSObject_LockForRead(manager, VQS_TIMEOUT_INFINITE) != 0) {
        FM_CALL(kLocRead, -1);
        return -1;
    }
    int32_t st = 0;
    {
        ReadState r;
        st = VotingManager_GetSingleton(&r.voting);
        if (st == 0 && !r.voting) st = -1;
        if (st == 0) {
            r.request[1] = tb::formmodel::typed_text(u"", {FM_SOURCE, kLocRead});
            r.request[2] = tb::formmodel::typed_unsigned(flags, {FM_SOURCE, kLocRead});
            r.contentType = cp_strdupW(contentType ? contentType : u"");
            if (!r.request[1] || !r.request[2]) {
                st = -1;
            } else if (!r.contentType) {
                FM_NO_MEMORY(kLocRead);
                st = -1;
            }
        }
        VQSObject current = pool;
        // Undo the content encodings, outermost first.
        int32_t depth = 0;
        while (st == 0) {
            r.request[0] = current;
            st = VQUDSetStringW(r.request[1], r.contentType);
            if (st != 0) break;
            VQSObject translator = nullptr;
            st = VMVoteW(r.voting, kStreamTranslatorVote, r.request, 3, &translator);
            if (st != 0 || !translator) break;
            if (depth == kMaxEncodingDepth) {
                // A form wrapped in more encodings than any writer makes: refused, so a
                // crafted chain cannot make the read run on without end.
                release(translator);
                FM_REPORT(TB_ERRKIND_NEW, 0, kLocRead, TB_MSG_INVALID_PARAMETERS, r.contentType);
                st = -1;
                break;
            }
            ++depth;
            TBWChar *newType = nullptr;
            VQSObject newPool = nullptr;
            st = StreamTranslator_SetupTranslationW(translator, current, r.contentType,
                                                    r.headerLine ? nullptr : &r.headerLine, &newType, &newPool);
            release(translator);
            if (newPool) {
                try {
                    r.opened.push_back(newPool);
                } catch (...) {
                    DPClose(&newPool);
                    st = -1;
                }
            }
            if (st == 0 && !newPool) st = -1;
            if (st != 0) {
                cp_freeW(newType);
                break;
            }
            cp_freeW(r.contentType);
            r.contentType = newType ? newType : cp_strdupW(u"");
            current = newPool;
        }
        if (st != 0) FM_CALL(kLocRead, st);
        // A decoded form is copied within the byte limit before the parser reads it.
        if (st == 0 && depth > 0) {
            VQSObject copy = nullptr;
            st = bounded_copy(current, &copy);
            if (st == 0) {
                r.opened.push_back(copy);
                current = copy;
            }
        }
        VQSObject parser = nullptr;
        if (st == 0) {
            r.request[0] = current;
            st = VQUDSetStringW(r.request[1], r.contentType);
            if (st == 0) st = VMVoteW(r.voting, kFormParserVote, r.request, 3, &parser);
            if (st != 0) FM_CALL(kLocRead, st);
        }
        if (st == 0 && !parser) {
            FM_REPORT(TB_ERRKIND_NEW, 0, kLocRead, kMsgNoParser, r.contentType);
            st = -1;
        }
        if (st == 0) {
            st = FormParser_ParseDOMFormWithSchemasW(parser, current, r.headerLine, flags, schemas, root);
            if (st != 0) {
                FM_CALL(kLocRead, st);
                release(*root);
                *root = nullptr;
            }
        }
        release(parser);
    }
    if (TBStatus u = VQSObject_ReleaseReadLock(manager); u != 0 && st == 0) {
        FM_CALL(kLocRead, u);
        release(*root);
        *root = nullptr;
        st = u;
    }
    return st;
}

} // extern "C"
