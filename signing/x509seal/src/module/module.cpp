// The start-up of winseal.vqx: its classes are registered and its "CryptoAPI" factory is
// registered with the security manager at once. The engine reaches certificates, keys and
// signatures through libcrypto, which the module links; there is no table of entry points
// to bind and nothing to unload at shutdown, so objects that outlive the API's shutdown
// never call into a freed table.
#define WS_SOURCE u"src/winseal/module/module"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <memory>
#include <new>
#include <vector>

#include "SecurityEngine.h"
#include "platform/thread_record.h"
#include "SecurityManager.h"
#include "module/x509seal.h"
#include "modulekit/verification_pass.h"
#include "tamberly/tb_export.h"

namespace tb::winseal {

void platform_failure(const char16_t *source, int32_t line, int32_t location) {
    unsigned long e = ERR_get_error();
    char text[256] = "";
    if (e) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    std::u16string extra = wide(text);
    modulekit::report(source, line, kKindSystem, static_cast<int32_t>(e & 0x7FFFFFFF), location, kMsgPlatform,
                   extra.c_str());
}

bool wide_out(const std::u16string &text, TBWChar **out) {
    *out = cp_mallocW(static_cast<int32_t>(text.size()) + 1);
    if (!*out) return false;
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = 0;
    return true;
}

std::string engine_data(VQSObject engine, const char16_t *key, bool *present) {
    WStr value;
    if (present) *present = false;
    if (!engine || SecurityEngine_GetDataW(engine, key, value.out()) != 0 || !value.p) return {};
    if (present) *present = true;
    return narrow(value.p);
}

bool crl_check_on(VQSObject engine) { return engine_data(engine, u"DoCRLCheck") == "yes"; }

namespace {
// The ceremonies open on this thread, the latest last (tb_winseal_ceremony_pass).
// A ThreadRecord, so that a ceremony in the thread's last destructors is followed as any
// other; null when no memory is left for it.
struct CeremonyPasses {
    std::vector<std::unique_ptr<trust::ListPass>> passes;
};
std::vector<std::unique_ptr<trust::ListPass>> *ceremony_passes() {
    CeremonyPasses *c = ::tb::platform::ThreadRecord<CeremonyPasses>::get();
    return c ? &c->passes : nullptr;
}
} // namespace

trust::ListPass *verification_pass_state(VQSObject engine, Obj &holder) {
    // A ceremony's pass spans the passes of the form layer it makes: what its listing asked
    // serves the check after signing.
    if (auto *passes = ceremony_passes(); passes && !passes->empty()) {
        holder.reset();
        return passes->back().get();
    }
    if (!engine || SecurityEngine_GetObjectDataW(engine, modulekit::kVerificationPassKey, holder.out()) != 0 ||
        !holder.o || VQSObject_IsInstanceOfW(holder.o, u"com.vexo.VQSUserData") != 0) {
        holder.reset(); // without a pass each verification is a pass of its own
        return nullptr;
    }
    trust::ListPass *pass = nullptr;
    {
        // The first use attaches the state; a pass is one thread's, but two engines of it
        // may meet here on two threads all the same.
        static std::mutex attaching;
        std::lock_guard<std::mutex> hold(attaching);
        intptr_t raw = 0;
        if (VQUDGetRaw(holder.o, &raw) == 0 && raw != 0) {
            pass = state_of<trust::ListPass>(holder.o);
        } else {
            pass = new (std::nothrow) trust::ListPass;
            if (!pass || VQUDSetRaw(holder.o, reinterpret_cast<intptr_t>(pass)) != 0 ||
                VQSObject_RegisterDeleteListener(holder.o, &state_deleted<trust::ListPass>, 0, 0) != 0) {
                VQUDSetRaw(holder.o, 0);
                delete pass;
                holder.reset();
                return nullptr;
            }
        }
    }
    return pass;
}

trust::ListPass *verification_pass(VQSObject engine, Obj &holder) {
    trust::ListPass *pass = verification_pass_state(engine, holder);
    if (pass) ask_ahead_for_named(*pass);
    return pass;
}

int32_t cryptoapi_init(VQSObject registry) {
    if (!registry) {
        WS_INVALID(kLocInit);
        return -1;
    }
    int32_t (*const registrations[])() = {&register_name_class,   &register_certificate_class, &register_crl_class,
                                          &register_signature_class, &register_store_class,  &register_hash_class,
                                          &register_engine_class, &register_factory_class};
    for (auto reg : registrations)
        if (int32_t st = reg(); st != 0) {
            WS_CALL(kLocInit, st);
            return st;
        }
    Obj manager;
    if (int32_t st = SecurityManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
        WS_CALL(kLocInit, st);
        return -1;
    }
    Obj factory(VQSObject_AllocateObjectW(kFactoryClass, kV100, -1, 0));
    if (!factory.o) {
        WS_CALL(kLocInit, 0);
        return -1;
    }
    if (int32_t st = SecurityManager_RegisterSecurityEngineFactory(manager.o, factory.o); st != 0) {
        WS_CALL(kLocInit, st);
        return -1;
    }
    return 0;
}

} // namespace tb::winseal

// A ceremony of the program's begins or ends on the calling thread.
extern "C" TB_API void tb_winseal_ceremony_pass(int32_t begins) {
    auto *open = tb::winseal::ceremony_passes();
    if (!open) return;
    auto &passes = *open;
    if (begins) {
        passes.push_back(std::make_unique<tb::winseal::trust::ListPass>());
    } else if (!passes.empty()) {
        // Its requests end (with the program's waiter keeping its window answering) before
        // it goes.
        std::unique_ptr<tb::winseal::trust::ListPass> last = std::move(passes.back());
        passes.pop_back();
    }
}
