// A stand-in URL agent for the request queue's tests: it answers as "urlagent" on the
// event channel as its arguments script, for what the real agent cannot be made to do.
//
//   viewer_test_agent RECORD result STATUS FLAG [RETURNED-FILE TYPE]
//   viewer_test_agent RECORD vanish
//
// Each record taken is appended to RECORD as one line: "type key action url dataPath".
// "result" answers every request with a result of that status and error-form flag (and
// the returned file); "vanish" ends without answering once it took one record. It stops
// after 20 s at most.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {
const char *text(const char *s) { return s && *s ? s : "-"; }
} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string record = argv[1], mode = argv[2];
    if (VQSInitialize("viewer_test_agent", "6.5.0", "6.5") != 0) return 3;
    if (ZECInitialize(0) != 0 || ZECSetIdentifier(0, 0, "urlagent") != 0) return 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int code = 0;
    while (std::chrono::steady_clock::now() < end) {
        ZECEventRecord *r = nullptr;
        if (ZECReceiveEvent(0, 0x3E7, 0, 0, &r) != 0 || !r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (r->type == ZEC_SHUTDOWN) {
            ZECFreeEventRecord(0, &r);
            break;
        }
        if (FILE *f = std::fopen(record.c_str(), "a")) {
            if (r->type == ZEC_REQUEST_EX)
                std::fprintf(f, "%d %d %s %s %s\n", r->type, r->requestKey, text(r->u.requestEx.action),
                             text(r->u.requestEx.url), text(r->u.requestEx.dataPath));
            else if (r->type == ZEC_DISPLAY)
                std::fprintf(f, "%d %d - %s -\n", r->type, r->requestKey, text(r->u.display.url));
            else
                std::fprintf(f, "%d %d - - -\n", r->type, r->requestKey);
            std::fclose(f);
        }
        if (mode == "vanish") {
            ZECFreeEventRecord(0, &r);
            code = 0;
            break;
        }
        ZECEventRecord *answer = nullptr;
        if (mode == "result" && argc >= 5 && r->senderId && ZECCreateEventRecord(0, &answer) == 0 && answer) {
            answer->type = ZEC_RESULT;
            answer->requestKey = r->requestKey;
            answer->u.result.resultStatus = static_cast<int16_t>(std::atoi(argv[3]));
            answer->u.result.resultFlag = static_cast<int16_t>(std::atoi(argv[4]));
            if (argc >= 7) {
                answer->u.result.resultPath = cp_strdupA(argv[5]);
                answer->u.result.resultType = cp_strdupA(argv[6]);
            }
            if (ZECSendEvent(0, r->senderId, answer) != 0) ZEClearError(0);
            ZECFreeEventRecord(0, &answer);
        }
        ZECFreeEventRecord(0, &r);
    }
    ZECShutdown(0);
    ShutdownVQS();
    return code;
}
