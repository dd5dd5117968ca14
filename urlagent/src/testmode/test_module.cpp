// The test module: one request from the command line, its answer opened for the user.
#include "testmode/test_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "channel/channel_module.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"

namespace tb::urlagent {

namespace {

// Serves one request given on the command line: a data file and its content type.
// test_module_slots hands these functions to the framework; test_create_instance opens the file
// and a spool file as the request's two pools, and test_send_response shows the finished answer,
// or an error form in its place, and starts the shutdown. g_index, kept by test_init, is what new
// instances are created under, so test_init has to run first. g_failed gathers failures for
// test_request_failed.
int16_t g_index = -1;
bool g_failed = false;

int16_t test_init(SarvekEnvironment *, int16_t index) {
    g_index = index;
    g_failed = false;
    return 0;
}

int16_t no_temp_space(SarvekEnvironment *, SarvekInstance *) { return 0; }

// Needs exactly two arguments after the program name: argv[1] is the data file, argv[2] its type.
// *out is set only on success, and an instance whose pools did not both open is freed again.
int16_t test_create_instance(SarvekEnvironment *env, SarvekInstance **out) {
    if (!env || !out || env->argc != 3 || !env->argv) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTestCreateInstance, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    SarvekInstance *inst = nullptr;
    if (int16_t r = ZMCreateInstanceRecord(env, &inst, g_index); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocTestCreateInstance, TB_MSG_CALL_FAILED);
        return -1;
    }
    inst->inputFilePath = env->argv[1];
    inst->deleteInputFile = 0; // the user's file stays
    inst->inputContentType = env->argv[2];
    inst->requestSelector = ""; // a file and a type: no address
    // The answer is opened by another program, so it goes where such files go.
    inst->outputFilePath = new_spool_file("xfdl", kLocTestCreateInstance);
    if (!inst->outputFilePath.empty()) {
        inst->inputPool = DPOpenFile(inst->inputFilePath.c_str(), "rb");
        if (inst->inputPool) inst->outputPool = DPOpenFile(inst->outputFilePath.c_str(), "wb");
    }
    if (!inst->inputPool || !inst->outputPool) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, errno, kLocTestCreateInstance, TB_MSG_CALL_FAILED, env->argv[1]);
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    inst->complete = 0;
    *out = inst;
    return 0;
}

int16_t test_send_response(SarvekEnvironment *env, SarvekInstance *inst) {
    if (!env || !inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTestSendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // Closed before anything opens the file by its path, so that what was written is there to
    // read.
    if (inst->outputPool) DPClose(&inst->outputPool);
    inst->outputPool = nullptr;
    if (system_has_error(inst->errorSystem)) {
        g_failed = true;
        // The error form takes the place of the answer: the partly written file is deleted, and
        // path and type are switched together so that they keep describing the same file.
        const std::string form = write_error_form(inst->errorSystem, false, kLocTestSendResponse);
        if (form.empty()) return -1;
        if (!inst->outputFilePath.empty()) ::unlink(inst->outputFilePath.c_str());
        inst->outputFilePath = form;
        cp_freeA(inst->outputContentType);
        inst->outputContentType = cp_strdupA(kTypeForm);
    }
    if (ZMWinModuleOpenForm(inst->outputFilePath.c_str(), 0) == 0) {
        inst->outputFilePath.clear(); // the opener owns it now
        ZMStartModuleShutdown(env);
    } else {
        g_failed = true;
        message_box_text(inst->outputFilePath,
                         "Unable to find a Vexo Sarvek display product. The result information can be found at the "
                         "above file.");
        // Nobody can show the answer: the run ends rather than wait for its idle time.
        ZMStartModuleShutdown(env);
    }
    return 0;
}

int16_t test_handle_error(SarvekEnvironment *env) {
    // The handler is off while the error form is written and opened, so an error raised there does
    // not lead back into this function. When it cannot be turned off, only a message box is used.
    const bool disabled = env && ZEDisableHandler(0, env->errorHandler) == 0;
    const char *s = ZEGetErrorStack(0);
    // Copied at once, as the stack is shown after further calls that may change it.
    const std::string stack = s ? s : "";
    g_failed = true;
    if (disabled) {
        const std::string form = write_error_form(0, true, kLocTestHandleError);
        if (form.empty() || ZMWinModuleOpenForm(form.c_str(), 0) != 0) {
            message_box_text("An error has occurred", "Unable to find a Vexo Sarvek display product. The error "
                                                      "information can be found on the next message box.");
            message_box_text("The error information", stack);
            if (!form.empty()) ::unlink(form.c_str());
        }
        ZEEnableHandler(0, env->errorHandler);
    } else {
        message_box_text("An error has occurred", stack);
    }
    ZEClearError(0);
    return 0;
}

int16_t never_called(SarvekInstance *, char **) { return 0; }
int16_t never_called_info(SarvekInstance *) { return 0; }

} // namespace

bool test_request_failed() { return g_failed; }

// Gives 75 when there are exactly two arguments and the first names something that exists, else 0.
// stat follows links and accepts folders as well.
int16_t ZMWinTestModuleOEDetection(SarvekEnvironment *env) {
    if (!env || env->argc != 3 || !env->argv || !env->argv[1]) return 0;
    struct stat st {};
    return ::stat(env->argv[1], &st) == 0 ? 75 : 0;
}

SarvekModule test_module_slots() {
    SarvekModule m;
    m.InitCode = &test_init;
    m.SetUpTempSpace = &no_temp_space;
    m.HandleError = &test_handle_error;
    m.CreateInstance = &test_create_instance;
    m.SendResponse = &test_send_response;
    m.OEDetection = &ZMWinTestModuleOEDetection;
    m.URLToSelf = &never_called;
    m.LaunchInfo = &never_called_info;
    return m;
}

} // namespace tb::urlagent
