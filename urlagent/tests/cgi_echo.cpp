// cgi_echo: a CGI program for the tests, made of the agent's CGI module and an entry
// point that answers the request body: as raw data with headers of its own when the
// query is "raw", else as application/octet-stream under the module's headers. The
// request is created, started and answered as the agent's loop does.
#include <cstdio>
#include <cstring>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "cgi/cgi_module.h"
#include "framework/framework.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

using namespace tb::urlagent;

int16_t echo(SarvekInstance *inst, VQSObject inPool, const char *, VQSObject outPool, char **outType) {
    std::string body;
    if (inPool) {
        char buf[4096];
        int32_t n;
        while ((n = DPRead(buf, 1, sizeof buf, inPool)) > 0) body.append(buf, static_cast<size_t>(n));
    }
    const bool raw = inst->requestSelector == "?raw";
    std::string out = raw ? "Content-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nX-Echo: raw\r\n\r\n" + body
                          : body;
    if (!out.empty() && DPWrite(out.data(), 1, static_cast<int32_t>(out.size()), outPool) !=
                            static_cast<int32_t>(out.size()))
        return -1;
    cp_freeA(*outType);
    *outType = cp_strdupA(raw ? kTypeRawData : "application/octet-stream");
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

int16_t quick_error(SarvekEnvironment *, const char *text) {
    std::fprintf(stderr, "cgi_echo: %s\n", text);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (VQSInitialize("cgi_echo", "6.5.0", "6.5.0") != 0) return 1;
    SarvekEnvironment *env = ZMCreateInitRecord(argc, argv);
    int status = 1;
    int16_t index = -1;
    const SarvekModule cgi = cgi_module_slots();
    if (env && ZMRegisterModule(env, 0, &index, &cgi) == 0 && ZMRegisterQuickError(env, &quick_error) == 0 &&
        ZMSetBasicEntryPoint(env, &echo) == 0 &&
        ZERegisterErrorHandler(0, 5, nullptr, nullptr, 127, 0, 0, 0, &env->errorHandler) == 0) {
        ZMSetAppState(env, ZMAppRunning);
        SarvekInstance *inst = nullptr;
        if (ZMCGICreateInstance(env, &inst) != 0) {
            ZMDefaultHandleError(env); // the error form to the server
        } else if (ZMCallEntryPointToStart(env, inst) != 0) {
            ZMDefaultHandleError(env);
        } else {
            status = 0;
        }
        if (inst) ZMFreeInstanceRecord(env, &inst);
    }
    ZEClearError(0);
    ZMFreeInitRecord(&env);
    ShutdownVQS();
    return status;
}
