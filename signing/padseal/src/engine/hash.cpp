// The engine's digest class: MD5 (algorithm 1) or SHA-1 (algorithm 2), chosen when the
// engine makes the object, with the running digest held by a typed value.
#include "engine/engine.h"

#define SK_SOURCE u"src/padseal/engine/hash"

#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "engine/glue.h"
#include "sealkit/classes.h"
#include "sealkit/report.h"
#include "sealkit/state.h"
#include "tamberly/cp_string.h"

namespace tb::padseal {

namespace {

constexpr int32_t kLocHashStart = 104567;
constexpr int32_t kLocHashNext = 104570;
constexpr int32_t kLocHashEnd = 104573;

// The running digest and its algorithm number.
struct HashState {
    int32_t algorithm = 0;
    EVP_MD_CTX *context = nullptr;
    ~HashState() { EVP_MD_CTX_free(context); }
};

int16_t hash_state_gone(VQSObject holder) {
    delete static_cast<HashState *>(sealkit::take_state(holder));
    return 0;
}

int32_t algorithm_of(VQSObject hash) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(sealkit::own_record(hash, kHashClass)));
}

} // namespace

int32_t set_hash_number(VQSObject hash, int32_t algorithm) {
    if (algorithm != 1 && algorithm != 2) {
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocHashInScope, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    sealkit::set_own_record(hash, reinterpret_cast<void *>(static_cast<intptr_t>(algorithm)));
    return 0;
}

int32_t hash_start(VQSObject hash, VQSObject *state) {
    if (!hash || !state) {
        SK_INVALID(kLocHashStart);
        return -1;
    }
    *state = nullptr;
    const int32_t algorithm = algorithm_of(hash);
    if (algorithm != 1 && algorithm != 2) {
        SK_INVALID(kLocHashStart);
        return -1;
    }
    auto *run = new (std::nothrow) HashState;
    if (!run || !(run->context = EVP_MD_CTX_new()) ||
        EVP_DigestInit_ex(run->context, algorithm == 1 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
        delete run;
        SK_NO_MEMORY(kLocHashStart);
        return -1;
    }
    run->algorithm = algorithm;
    VQSObject holder = sealkit::hold_state(run, &hash_state_gone);
    if (!holder) {
        delete run;
        SK_NO_MEMORY(kLocHashStateDeleteListener);
        return -1;
    }
    *state = holder;
    return 0;
}

int32_t hash_next(VQSObject hash, VQSObject state, const uint8_t *data, int32_t length) {
    auto *run = sealkit::state_as<HashState>(state);
    if (!hash || !run || (!data && length > 0)) {
        SK_INVALID(kLocHashNext);
        return -1;
    }
    if (length > 0 && EVP_DigestUpdate(run->context, data, static_cast<size_t>(length)) != 1)
        return SK_FAILED(kLocHashNext, -1);
    return 0;
}

int32_t hash_end(VQSObject hash, VQSObject state, uint8_t **digest, int32_t *length) {
    auto *run = sealkit::state_as<HashState>(state);
    if (digest) *digest = nullptr;
    if (length) *length = 0;
    if (!hash || !run || !digest || !length) {
        SK_INVALID(kLocHashEnd);
        return -1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(run->context, md, &n) != 1) return SK_FAILED(kLocHashEnd, -1);
    *digest = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(n)));
    if (!*digest) {
        SK_NO_MEMORY(kLocHashEnd);
        return -1;
    }
    std::memcpy(*digest, md, n);
    *length = static_cast<int32_t>(n);
    return 0;
}

} // namespace tb::padseal
