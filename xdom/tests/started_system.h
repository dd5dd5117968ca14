// The system started once for a test program (through the staged installation that the
// build names in TAMBERLY_INI), and the calling thread's error records read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace xdomtest {

struct ErrorRec {
    int32_t kind = 0, cause = 0, location = 0, message = 0;
    std::u16string text;
};

// The error records of the calling thread, oldest first.
inline std::vector<ErrorRec> thread_errors() {
    std::vector<ErrorRec> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    for (int32_t i = 0; i < count; ++i) {
        ErrorRec r;
        uint32_t type = 0;
        VQSError_GetErrorType(list[i], &type);
        r.kind = static_cast<int32_t>(type);
        VQSError_GetErrorCode(list[i], &r.cause);
        VQSError_GetErrorLocation(list[i], &r.location);
        VQSError_GetErrorMessage(list[i], &r.message);
        TBWChar *text = nullptr;
        VQSError_GetErrorStringW(list[i], &text);
        if (text) {
            r.text = text;
            cp_freeW(text);
        }
        out.push_back(r);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

inline const ErrorRec *find_error(const std::vector<ErrorRec> &records, int32_t message, int32_t location = 0) {
    for (const ErrorRec &r : records)
        if (r.message == message && (location == 0 || r.location == location)) return &r;
    return nullptr;
}

inline void clear_errors() { ZEClearError(0); }

// Starts the system before the first test and shuts it down after the last.
class StartedSystem : public ::testing::Environment {
  public:
    // A system that does not start ends the program with a failure: a failed set-up of a
    // global environment would only mark every test skipped.
    void SetUp() override {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_xdom_test", "6.5.0", "6.5") == 0) return;
        std::fprintf(stderr, "the system did not start; error records:\n");
        for (const ErrorRec &r : thread_errors()) {
            std::string text;
            for (char16_t c : r.text) text += c < 128 ? static_cast<char>(c) : '?';
            std::fprintf(stderr, "  kind %d cause %d location %d message %d %s\n", r.kind, r.cause, r.location,
                         r.message, text.c_str());
        }
        std::exit(1);
    }
    void TearDown() override { ShutdownVQS(); }
};

} // namespace xdomtest
