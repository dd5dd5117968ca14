// A peer of the external event channel for the two-process tests. It answers under the
// identifier given as its first argument, or else under its own file name (as the URL
// agent does), and serves records until it receives ZEC_SHUTDOWN (exit 0) or stays idle
// for too long (exit 3; ZEC_PEER_IDLE_MS shortens the idle time, as a user's idle time
// ends the URL agent; the name is given up first, as the agent does):
//   ping request        -> ZEC_ACK status 0
//   other request       -> ZEC_RESULT: resultPath the url, resultType the data type,
//                          resultStatus the deleteData that arrived
//   ZEC_PLAIN           -> ZEC_PLAIN with the same extraText
//   ZEC_DISPLAY         -> ZEC_ACK status -1
// Every answer carries the request's key and, in extraText (plain echoes aside), the
// arguments the program was started with ("args=-R-").
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core_report.h"
#include "datapool/datapool.h"
#include "eventchannel/event_channel.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

namespace core = tb::core;

namespace {

std::chrono::milliseconds idle_limit() {
    const char *ms = std::getenv("ZEC_PEER_IDLE_MS");
    return std::chrono::milliseconds(ms && *ms ? std::atoi(ms) : 30000);
}

void quiet(const core::ErrorRecordArgs &r) {
    std::fprintf(stderr, "event_channel_peer: error record at %d, message %d, cause %d\n", r.location, r.message, r.cause);
}

bool start() {
    core::set_error_sink(&quiet);
    return core::ZGInitialize() == 0 && core::VQSObject_Initialize() == 0 &&
           core::register_registry_classes() == 0 && core::VQXInitialize() == 0 && core::DPInitialize() == 0 &&
           core::ZECInitialize(0) == 0;
}

char *dup(const char *s) { return s ? cp_strdupA(s) : nullptr; }

// Ends the channel and the core, so that a leak checker sees nothing left behind.
int finish(int code) {
    core::ZECShutdown(0);
    core::VQSObject_PurgeCache();
    core::VQXShutdown();
    core::ZGShutdown();
    return code;
}

} // namespace

int main(int argc, char **argv) {
    std::string identifier;
    std::string args;
    if (argc > 1 && std::strcmp(argv[1], "-R-") != 0) {
        identifier = argv[1];
    } else {
        const char *slash = std::strrchr(argv[0], '/');
        identifier = slash ? slash + 1 : argv[0];
    }
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (!start()) return 2;
    if (core::ZECSetIdentifier(0, 0, identifier.c_str()) != 0) return finish(2);

    const auto idleLimit = idle_limit();
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        ZECEventRecord *in = nullptr;
        if (core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &in) != 0) return 5;
        if (!in && std::chrono::steady_clock::now() - last > idleLimit) {
            // Stops taking records; one that came before is still served.
            if (core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &in) != 0) return 5;
            if (!in) return finish(3);
        }
        if (!in) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        last = std::chrono::steady_clock::now();
        if (in->type == ZEC_SHUTDOWN) {
            core::ZECFreeEventRecord(0, &in);
            return finish(0);
        }
        ZECEventRecord *out = nullptr;
        if (core::ZECCreateEventRecord(0, &out) != 0) return 6;
        out->requestKey = in->requestKey;
        out->extraText = dup(("args=" + args).c_str());
        switch (in->type) {
        case ZEC_REQUEST:
            if (in->u.request.url && std::strncmp(in->u.request.url, "application/vexo_ping", 21) == 0) {
                out->type = ZEC_ACK;
                out->u.ack.status = 0;
            } else {
                out->type = ZEC_RESULT;
                out->u.result.resultPath = dup(in->u.request.url);
                out->u.result.resultType = dup(in->u.request.dataType);
                out->u.result.resultStatus = in->u.request.deleteData;
            }
            break;
        case ZEC_REQUEST_EX:
            out->type = ZEC_RESULT;
            out->u.result.resultPath = dup(in->u.requestEx.url);
            out->u.result.resultType = dup(in->u.requestEx.dataType);
            out->u.result.resultStatus = in->u.requestEx.deleteData;
            break;
        case ZEC_DISPLAY:
            out->type = ZEC_ACK;
            out->u.ack.status = -1;
            break;
        default:
            out->type = ZEC_PLAIN;
            cp_freeA(out->extraText);
            out->extraText = dup(in->extraText);
            break;
        }
        const int16_t st = in->senderId ? core::ZECSendEvent(0, in->senderId, out) : -1;
        core::ZECFreeEventRecord(0, &out);
        core::ZECFreeEventRecord(0, &in);
        if (st != 0) std::fprintf(stderr, "event_channel_peer %s: an answer could not be sent\n", identifier.c_str());
    }
}
