// The flat ZEC functions: the channel's state under global key 2700, records, sending,
// receiving, broadcasting and starting peers.
#define TB_SOURCE "src/zec/zec_api"

#include "eventchannel/event_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "eventchannel/codec.h"
#include "eventchannel/launch.h"
#include "eventchannel/transport.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "util/globals.h"
#include "util/util_path.h"

namespace tb::core {
namespace {

// The channel of this process, kept under key 2700.
struct ZecState {
    char *appFolder = nullptr;  // folder of the peer programs (cp_freeA)
    intptr_t window = 0;        // the channel window: the process id once an identifier is set
    char *identifier = nullptr; // the name this program answers under (cp_freeA)
    std::unique_ptr<zec::Listener> listener;
    int readyFd = -1;           // the consumer's wake-up descriptor (ZECGetWakeDescriptor)
};

void not_initialized(int32_t location) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgZecNotInitialized, nullptr);
}

// The state, or null after registering 2721 at the location.
ZecState *state(int32_t location) {
    intptr_t value = 0;
    if (ZGLookUpGlobal(nullptr, kZecStateGlobal, &value) != 0 || value == 0) {
        not_initialized(location);
        return nullptr;
    }
    return reinterpret_cast<ZecState *>(value);
}

void release_state(ZecState *s) {
    if (!s) return;
    s->listener.reset();
    if (s->readyFd >= 0) ::close(s->readyFd);
    cp_freeA(s->appFolder);
    cp_freeA(s->identifier);
    delete s;
}

char *copy_text(const char *s) { return s ? cp_strdupA(s) : nullptr; }

// A failure of the transport with its cause, registered as a failed call.
void transport_failure(int32_t location, int cause, const char *what) {
    TB_CORE_ERROR(TB_ERRKIND_CALL, cause, location, TB_MSG_CALL_FAILED, what);
}

// Records that answer or announce: they go to a program that runs, never start one.
bool may_start_peer(const ZECEventRecord *r) {
    return r->type != ZEC_RESULT && r->type != ZEC_ACK && r->type != ZEC_SHUTDOWN;
}

// What a send to a name that nobody answers says.
std::string nobody_answers(const char *name) { return std::string("nobody answers under \"") + name + "\""; }

// Starts the program of the table that answers under the name and looks for it often
// until it listens; then hands it the bytes. 118 at 2715 when it cannot be started or never
// listens, with a text that says which program was looked for where.
zec::Delivery launch_and_deliver(ZecState *s, const char *name, const void *bytes, int32_t length, int *cause) {
    const zec::Program *program = zec::find_program(name);
    if (!program) {
        transport_failure(kLocZecLaunchApp, 0,
                          (nobody_answers(name) + ", and the channel starts no program of that name").c_str());
        return zec::Delivery::NoPeer;
    }
    const std::string folder = s->appFolder ? s->appFolder : "";
    zec::StartedChild child;
    const int e = zec::start_program(folder, *program, &child);
    if (e != 0) {
        transport_failure(kLocZecLaunchApp, e, zec::start_failure(folder, *program, e).c_str());
        return zec::Delivery::NoPeer;
    }
    ActualOnDebugStringf("ZEC: started %s (process %ld)", program->file, static_cast<long>(child.pid));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(zec::kLaunchWaitMs);
    bool ended = false;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(zec::kLaunchPollMs));
        // Whether it has ended is read before the look, so that a child is given up only
        // after a look made once it had gone.
        ended = zec::child_ended(child);
        const zec::Delivery d = zec::deliver(name, bytes, length, cause);
        if (d != zec::Delivery::NoPeer) return d;
        if (ended) break; // it ended without taking the record
    } while (std::chrono::steady_clock::now() < until);
    transport_failure(kLocZecLaunchApp, 0,
                      (std::string("the program \"") + program->file + "\" was started from " + folder + " but " +
                       (ended ? "ended without answering" : "did not answer") + " under \"" + name + "\"")
                          .c_str());
    return zec::Delivery::NoPeer;
}

// Writes and hands over one record; `mayStart` allows starting a program of the table.
int16_t send_record(ZecState *s, const char *name, ZECEventRecord *record, bool mayStart) {
    void *bytes = nullptr;
    int32_t length = 0;
    if (zec::encode(record, &bytes, &length, kLocZecSendEvent) != 0) return -1;
    int cause = 0;
    zec::Delivery d = zec::Delivery::NoPeer;
    if (!zec::valid_identifier(name)) {
        // No program can answer under such a name, and none is started for it.
        transport_failure(kLocZecLaunchApp, 0, nullptr);
        zt_free(bytes);
        return -1;
    }
    d = zec::deliver(name, bytes, length, &cause);
    if (d == zec::Delivery::NoPeer) {
        if (!mayStart || !may_start_peer(record)) {
            transport_failure(kLocZecLaunchApp, 0, nobody_answers(name).c_str());
            zt_free(bytes);
            return -1;
        }
        d = launch_and_deliver(s, name, bytes, length, &cause);
        if (d == zec::Delivery::NoPeer) {
            zt_free(bytes);
            return -1;
        }
    }
    zt_free(bytes);
    if (d == zec::Delivery::Accepted) return 0;
    transport_failure(kLocZecSendMessage, d == zec::Delivery::Refused ? 0 : cause,
                      d == zec::Delivery::Refused ? "the record was refused" : name);
    return -1;
}

} // namespace

char *ZECGetLibVersion() {
    char *text = cp_csmprintfA(kMsgZecLibVersion, kZecLibVersion);
    if (!text) TB_CORE_NO_MEMORY(kLocZecGetLibVersion);
    return text;
}

int16_t ZECInitialize(intptr_t) try {
    auto *s = new ZecState;
    // Readable while records wait; non-blocking so that resetting it never waits.
    s->readyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->readyFd < 0) {
        const int e = errno;
        delete s;
        transport_failure(kLocZecInitialize, e, "no wake-up descriptor");
        return -1;
    }
    intptr_t old = 0;
    ZGLookUpGlobal(nullptr, kZecStateGlobal, &old);
    const int16_t st = ZGRegisterGlobal(nullptr, kZecStateGlobal, reinterpret_cast<intptr_t>(s));
    if (st != 0) {
        delete s;
        TB_CORE_CALL(kLocZecInitialize, st);
        return -1;
    }
    // The earlier channel ends: its socket closes and its records go.
    release_state(reinterpret_cast<ZecState *>(old));
    return 0;
}
TB_CORE_C_BOUNDARY(kLocZecInitialize, -1)

int16_t ZECShutdown(intptr_t) {
    ZecState *s = state(kLocZecShutdown);
    if (!s) return kZecNotInitialized;
    ZGDeRegisterGlobal(nullptr, kZecStateGlobal);
    release_state(s);
    return 0;
}

int16_t ZECCreateEventRecord(intptr_t, ZECEventRecord **record) {
    if (!record) {
        TB_CORE_INVALID(kLocZecCreateRecord);
        return -1;
    }
    *record = nullptr;
    ZecState *s = state(kLocZecCreateRecord);
    if (!s) return kZecNotInitialized;
    ZECEventRecord *r = zec::new_record();
    if (!r) {
        TB_CORE_NO_MEMORY(kLocZecCreateRecord);
        return -1;
    }
    r->type = ZEC_PLAIN;
    intptr_t config = 0;
    const bool hasConfig = ZGLookUpGlobal(nullptr, kZecConfigFileGlobal, &config) == 0 && config != 0;
    if (hasConfig) r->configFile = cp_strdupA(reinterpret_cast<const char *>(config));
    if (s->identifier) r->senderId = cp_strdupA(s->identifier);
    if ((hasConfig && !r->configFile) || (s->identifier && !r->senderId)) {
        zec::free_record(r);
        TB_CORE_NO_MEMORY(kLocZecCreateRecord);
        return -1;
    }
    r->senderWindow = s->window;
    *record = r;
    return 0;
}

int16_t ZECFreeEventRecord(intptr_t, ZECEventRecord **record) {
    if (!record) return 0;
    zec::free_record(*record);
    *record = nullptr;
    return 0;
}

int16_t ZECSetIdentifier(intptr_t, intptr_t, const char *identifier) try {
    if (!identifier) {
        TB_CORE_INVALID(kLocZecSetIdentifier);
        return -1;
    }
    ZecState *s = state(kLocZecSetIdentifier);
    if (!s) return kZecNotInitialized;
    if (!zec::valid_identifier(identifier)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocZecSetIdentifier, TB_MSG_INVALID_PARAMETERS, identifier);
        return -1;
    }
    char *copy = cp_strdupA(identifier);
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocZecSetIdentifier);
        return -1;
    }
    // The same name again (in any case) keeps the socket that answers it.
    const bool same = s->identifier && s->listener && zec::socket_name(s->identifier) == zec::socket_name(identifier);
    if (!same) {
        std::unique_ptr<zec::Listener> listener;
        const int e = zec::Listener::open(identifier, s->readyFd, &listener);
        if (e != 0) {
            cp_freeA(copy);
            transport_failure(kLocZecSetIdentifier, e,
                              e == EADDRINUSE ? "another program answers under the identifier" : identifier);
            return -1;
        }
        s->listener = std::move(listener);
    }
    cp_freeA(s->identifier);
    s->identifier = copy;
    s->window = static_cast<intptr_t>(::getpid());
    return 0;
}
TB_CORE_C_BOUNDARY(kLocZecSetIdentifier, -1)

int16_t ZECSetApplicationDirPath(intptr_t, const char *folder) {
    if (!folder) {
        TB_CORE_INVALID(kLocZecSetAppDir);
        return -1;
    }
    ZecState *s = state(kLocZecSetAppDir);
    if (!s) return kZecNotInitialized;
    char *copy = cp_strdupA(folder);
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocZecSetAppDir);
        return -1;
    }
    cp_freeA(s->appFolder);
    s->appFolder = copy;
    return 0;
}

int16_t ZECGetApplicationDirPath(intptr_t, char **folder) {
    if (!folder) {
        TB_CORE_INVALID(kLocZecGetAppDir);
        return -1;
    }
    *folder = nullptr;
    ZecState *s = state(kLocZecGetAppDir);
    if (!s) return kZecNotInitialized;
    if (!s->appFolder) return 0;
    *folder = copy_text(s->appFolder);
    if (!*folder) {
        TB_CORE_NO_MEMORY(kLocZecGetAppDir);
        return -1;
    }
    return 0;
}

int16_t ZECSendEvent(intptr_t, const char *application, ZECEventRecord *record) try {
    if (!application || !record) {
        TB_CORE_INVALID(kLocZecSendEvent);
        return -1;
    }
    ZecState *s = state(kLocZecSendEvent);
    if (!s) return kZecNotInitialized;
    return send_record(s, application, record, true);
}
TB_CORE_C_BOUNDARY(kLocZecSendEvent, -1)

int16_t ZECSendEventToSarvekClient(intptr_t, ZECEventRecord *record) {
    if (!record) {
        TB_CORE_INVALID(kLocZecSendToClient);
        return -1;
    }
    if (!state(kLocZecSendToClient)) return kZecNotInitialized;
    return ZECSendEvent(0, kZecClientIdentifier, record);
}

int16_t ZECBroadcastEvent(ZECEventRecord *record) try {
    if (!record) {
        TB_CORE_INVALID(kLocZecBroadcastEvent);
        return -1;
    }
    ZecState *s = state(kLocZecBroadcastEvent);
    if (!s) return kZecNotInitialized;
    if (!s->identifier || !s->listener) {
        // Without a channel of its own the program has no place among the peers.
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocZecBuildAppList, TB_MSG_CALL_FAILED, nullptr);
        TB_CORE_CALL(kLocZecBroadcastEvent, -1);
        return -1;
    }
    std::vector<std::string> peers;
    if (const int e = zec::list_peers(s->identifier, &peers); e != 0) {
        transport_failure(kLocZecBuildAppList, e, nullptr);
        TB_CORE_CALL(kLocZecBroadcastEvent, -1);
        return -1;
    }
    int16_t result = 0;
    for (const std::string &peer : peers)
        if (send_record(s, peer.c_str(), record, false) != 0) result = -1;
    return result;
}
TB_CORE_C_BOUNDARY(kLocZecBroadcastEvent, -1)

int16_t ZECBroadcastAppShutdown(intptr_t) {
    intptr_t value = 0;
    if (ZGLookUpGlobal(nullptr, kZecStateGlobal, &value) != 0 || value == 0) {
        not_initialized(kLocZecBroadcastShutdown);
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocZecBroadcastShutdown, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    ZECEventRecord *record = nullptr;
    if (ZECCreateEventRecord(0, &record) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocZecBroadcastShutdown, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    record->type = ZEC_SHUTDOWN;
    const int16_t st = ZECBroadcastEvent(record);
    zec::free_record(record);
    return st;
}

int16_t ZECReceiveEvent(intptr_t, uint32_t message, uintptr_t, intptr_t, ZECEventRecord **record) {
    if (!record) {
        TB_CORE_INVALID(kLocZecReceiveEvent);
        return -1;
    }
    *record = nullptr;
    ZecState *s = state(kLocZecReceiveEvent);
    if (!s) return kZecNotInitialized;
    switch (message) {
    case ZEC_MSG_POKE:
        if (s->listener) *record = s->listener->pop_or_reset();
        return 0;
    case ZEC_MSG_CLOSE:
        if (!s->listener) return 0;
        if ((*record = s->listener->pop_or_stop()) != nullptr) return 0;
        // Nothing waits and nothing more is taken: the receiving thread answers what still
        // waits in the socket's backlog and ends; the program answers under no name.
        s->listener.reset();
        cp_freeA(s->identifier);
        s->identifier = nullptr;
        s->window = 0;
        return 0;
    case ZEC_MSG_INITIATE:
    case ZEC_MSG_TERMINATE:
    case ZEC_MSG_ACK:
        return 0;
    default:
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocZecReceiveMessage, TB_MSG_CALL_FAILED, nullptr);
        TB_CORE_CALL(kLocZecReceiveEvent, -1);
        return -1;
    }
}

int16_t ZECGetWakeDescriptor(intptr_t, int32_t *descriptor) {
    if (!descriptor) {
        TB_CORE_INVALID(kLocZecGetWakeDescriptor);
        return -1;
    }
    *descriptor = -1;
    ZecState *s = state(kLocZecGetWakeDescriptor);
    if (!s) return kZecNotInitialized;
    *descriptor = s->readyFd;
    return 0;
}

int16_t ZECGetAppPath(intptr_t, intptr_t window, char **path) {
    if (!path) {
        TB_CORE_INVALID(kLocZecGetAppPath);
        return -1;
    }
    *path = nullptr;
    if (window < 0 || window > INT32_MAX) {
        TB_CORE_INVALID(kLocZecGetAppPath);
        return -1;
    }
    return ZUGetPathOfProcess(static_cast<int32_t>(window), path);
}

} // namespace tb::core
