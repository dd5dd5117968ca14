// The WinCGI module: one request from the profile file a web server wrote, its answer in
// the output file the profile names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "cgi/answer.h"
#include "cgi/cgi_module.h"
#include "cgi/profile.h"
#include "channel/channel_module.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "platform/ascii.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent {

namespace {

using namespace cgi;
using platform::same_ignoring_case;

CGIFormOpener g_opener = &ZMWinModuleOpenForm;

// A value read through ZMWinCGIGetDataVar; `present` is false for "ZMNOTFOUND".
struct DataVar {
    std::string value;
    bool present = false;
};

// Reads one value of the profile; false after a registered failure.
bool data_var(const std::string &profile, const char *section, const char *key, DataVar *out, int32_t location) {
    char *v = nullptr;
    if (int16_t r = ZMWinCGIGetDataVar(section, key, profile.c_str(), &v); r != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, r, location, TB_MSG_CALL_FAILED,
                       message_text(kMsgNoProfileValue, "could not get variable from CGI Data file").c_str());
        return false;
    }
    out->value = v ? v : "";
    cp_freeA(v);
    out->present = out->value != kProfileNotFound;
    if (!out->present) out->value.clear();
    return true;
}

std::string profile_path(SarvekEnvironment *env) {
    return env && env->argc >= 2 && env->argv && env->argv[1] ? env->argv[1] : "";
}

// Creates the server's output file for the answer; -1 after a registered failure. The
// file is a new one (an existing file or a symbolic link of that name is never written
// through) with the permissions the user's umask leaves.
int open_server_output(const std::string &path, int32_t location) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, location, TB_MSG_OS_ERROR, path.c_str());
    return fd;
}

} // namespace

void cgi_set_form_opener(CGIFormOpener opener) { g_opener = opener ? opener : &ZMWinModuleOpenForm; }

int16_t ZMWinCGIGetDataVar(const char *section, const char *key, const char *profilePath, char **value) {
    if (!section || !key || !profilePath || !value) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGIGetDataVar, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *value = nullptr;
    Profile profile;
    if (ProfileFault f = Profile::load(profilePath, &profile); f != ProfileFault::None) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, -1, kLocWinCGIGetDataVar, TB_MSG_CALL_FAILED, profile_fault_text(f));
        return -1;
    }
    const std::string *found = profile.find(section, key);
    if (found && found->empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, -1, kLocWinCGIGetDataVar, TB_MSG_CALL_FAILED,
                       message_text(kMsgSystemCallFailed, "Win API call failed").c_str());
        return -1;
    }
    // Values are read into a buffer of 1024 characters; a longer one is refused rather than
    // cut (a cut path would name another file).
    if (found && found->size() > 1023) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, -1, kLocWinCGIGetDataVar, TB_MSG_CALL_FAILED,
                       "a value of the profile file is longer than 1023 characters");
        return -1;
    }
    if (!(*value = cp_strdupA(found ? found->c_str() : kProfileNotFound))) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocWinCGIGetDataVar, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

int16_t ZMWinCGIModuleOEDetection(SarvekEnvironment *env) {
    // A CGI/1.1 server passes words of the query as arguments: under it the first
    // argument is the client's, never a profile the server wrote.
    if (run_by_cgi_server()) return 0;
    const std::string path = profile_path(env);
    if (path.empty()) return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    Profile profile;
    if (Profile::load(path, &profile) != ProfileFault::None) return 0;
    return profile.find("CGI", "CGI Version") ? 95 : 0;
}

int16_t ZMWinCGICreateInstance(SarvekEnvironment *env, SarvekInstance **out) {
    if (!env || !out) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGICreateInstance, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *out = nullptr;
    const std::string profile = profile_path(env);
    SarvekInstance *inst = nullptr;
    if (int16_t r = ZMCreateInstanceRecord(env, &inst, module_index(env, &ZMWinCGICreateInstance)); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocWinCGICreateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    DataVar addr, content, type, logical, query;
    if (!data_var(profile, "CGI", "Remote Address", &addr, kLocWinCGICreateInstance) ||
        !data_var(profile, "System", "Content File", &content, kLocWinCGICreateInstance) ||
        !data_var(profile, "CGI", "Content Type", &type, kLocWinCGICreateInstance) ||
        !data_var(profile, "CGI", "Logical Path", &logical, kLocWinCGICreateInstance) ||
        !data_var(profile, "CGI", "Query String", &query, kLocWinCGICreateInstance)) {
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    if (addr.present) inst->callerConfigFile = addr.value;
    if (content.present) {
        inst->inputFilePath = content.value;
        inst->deleteInputFile = 0; // the server's file
    }
    if (type.present) inst->inputContentType = type.value;
    if (logical.present) inst->requestSelector = logical.value;
    if (query.present) inst->requestSelector += "?" + query.value;

    auto *data = new (std::nothrow) CGIModuleData;
    if (!data) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocWinCGICreateInstance, TB_MSG_OUT_OF_MEMORY);
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    inst->moduleData = data;
    DataVar output, drop, launch;
    if (!data_var(profile, "System", "Output File", &output, kLocWinCGICreateInstance) ||
        !data_var(profile, "Vexo", "Drop Headers", &drop, kLocWinCGICreateInstance) ||
        !data_var(profile, "Vexo", "Launch Viewer", &launch, kLocWinCGICreateInstance)) {
        ZMFreeInstanceRecord(env, &inst);
        return -1;
    }
    if (output.present) data->serverOutputFile = output.value;
    if (drop.present && same_ignoring_case(drop.value, "yes")) data->headerFlag = 0;
    if (launch.present && same_ignoring_case(launch.value, "yes")) data->viewerFlag = 0;

    inst->outputFilePath = make_temp_file("tmp", kLocWinCGICreateInstance);
    if (inst->outputFilePath.empty()) return fail_instance(env, &inst, kLocWinCGICreateInstance);
    if (!inst->inputFilePath.empty() && !(inst->inputPool = DPOpenFile(inst->inputFilePath.c_str(), "rb"))) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocWinCGICreateInstance, TB_MSG_OS_ERROR, inst->inputFilePath.c_str());
        return fail_instance(env, &inst, kLocWinCGICreateInstance);
    }
    if (!(inst->outputPool = DPOpenFile(inst->outputFilePath.c_str(), "wb"))) return fail_instance(env, &inst, kLocWinCGICreateInstance);
    inst->complete = 0;
    set_answered(false);
    *out = inst;
    return 0;
}

int16_t ZMWinCGIModuleSendResponse(SarvekEnvironment *env, SarvekInstance *inst) {
    if (!env || !inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGISendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (inst->outputPool) DPClose(&inst->outputPool);
    inst->outputPool = nullptr;
    auto *data = static_cast<CGIModuleData *>(inst->moduleData);
    if (!data) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGISendResponse, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    AnswerHead head;
    if (ZEIsErrorBySystem(inst->errorSystem) == 0) {
        if (inst->outputFilePath.empty()) {
            inst->outputFilePath = make_temp_file("xfdl", kLocWinCGISendResponse);
            if (inst->outputFilePath.empty()) return -1;
        }
        if (int16_t r =
                write_error_form_file(inst->outputFilePath, inst->errorSystem, false, kLocWinCGISendResponse);
            r != 0)
            return r;
        cp_freeA(inst->outputContentType);
        inst->outputContentType = cp_strdupA(kTypeForm);
        head.failed = true;
    }
    head.type = inst->outputContentType ? inst->outputContentType : "";
    head.length = file_size(inst->outputFilePath);
    // A run for a web server shows nothing here: the server gets the answer instead.
    const bool showHere = data->viewerFlag == 0 && ZMDesktopAllowed();
    if (data->viewerFlag == 0 && !showHere)
        ActualOnDebugStringf("Launch Viewer is not honoured: a program run by a web server shows nothing");
    if (showHere) {
        // Shown here instead: the file now belongs to the program that shows it.
        if (int16_t r = g_opener(inst->outputFilePath.c_str(), 0); r != 0) {
            ZM_REPORT_TEXT(TB_ERRKIND_CALL, r, kLocWinCGISendResponse, TB_MSG_CALL_FAILED,
                           inst->outputFilePath.c_str());
            return -1;
        }
        inst->outputFilePath.clear();
        ZMStartModuleShutdown(env);
        return 0;
    }
    if (answered()) {
        ZMStartModuleShutdown(env);
        return 0;
    }
    if (data->serverOutputFile.empty()) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, 0, kLocWinCGISendResponse, kMsgProfileItemMissing, "Output File");
        return -1;
    }
    const int fd = open_server_output(data->serverOutputFile, kLocWinCGISendResponse);
    if (fd < 0) return -1;
    const bool headers = data->headerFlag != 0 && head.type != kTypeRawData;
    int16_t r = send_answer(fd, head, headers, inst->outputFilePath, kLocWinCGISendResponse);
    if (::close(fd) != 0 && r == 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocWinCGISendResponse, TB_MSG_OS_ERROR,
                       data->serverOutputFile.c_str());
        r = -1;
    }
    // A file this run made but did not answer in goes, so that the error report can make
    // it again.
    if (r != 0 && !answered()) ::unlink(data->serverOutputFile.c_str());
    if (r != 0) return r;
    ZMStartModuleShutdown(env);
    return 0;
}

int16_t ZMWinCGIModuleHandleError(SarvekEnvironment *env) {
    if (!env) return -1;
    const bool disabled = ZEDisableHandler(0, env->errorHandler) == 0;
    // The error goes to the server through its output file, as an answer would.
    const std::string profilePath = profile_path(env);
    Profile profile;
    const std::string *output = nullptr, *drop = nullptr;
    if (Profile::load(profilePath, &profile) == ProfileFault::None) {
        output = profile.find("System", "Output File");
        drop = profile.find("Vexo", "Drop Headers");
    }
    const bool headers = !(drop && same_ignoring_case(*drop, "yes"));
    const int fd = output && !output->empty() && !answered() ? open_server_output(*output, kLocWinCGIHandleError) : -1;
    if (fd >= 0) {
        answer_thread_errors(fd, headers, kLocWinCGIHandleError);
        ::close(fd);
    } else {
        const char *s = ZEGetErrorStack(0);
        message_box_text(message_text(7193, "An error has occurred"), s ? s : "");
    }
    if (disabled) ZEEnableHandler(0, env->errorHandler);
    ZEClearError(0);
    return 0;
}

int16_t ZMWinCGIModuleURLToSelf(SarvekInstance *inst, char **url) {
    if (!inst || !url || !inst->env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGIURLToSelf, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *url = nullptr;
    const std::string profile = profile_path(inst->env);
    DataVar path, name, port;
    const char *keys[] = {"Executable Path", "Server Name", "Server Port"};
    DataVar *vars[] = {&path, &name, &port};
    for (int i = 0; i < 3; ++i) {
        if (!data_var(profile, "CGI", keys[i], vars[i], kLocWinCGIURLToSelf)) return -1;
        if (!vars[i]->present) {
            const std::string text =
                message_text(kMsgProfileItemMissing, "A section or item in the CGI Dat a file could not be found:") +
                " [CGI] " + keys[i];
            ZM_REPORT_TEXT(TB_ERRKIND_CALL, 0, kLocWinCGIURLToSelf, kMsgProfileItemMissing, text.c_str());
            return -1;
        }
    }
    const std::string r = "http://" + name.value + ":" + port.value + "/" + path.value;
    if (!(*url = cp_strdupA(r.c_str()))) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocWinCGIURLToSelf, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

int16_t ZMWinCGIModuleLaunchInfo(SarvekInstance *inst) {
    if (!inst || !inst->env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocWinCGILaunchInfo, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    Profile profile;
    if (ProfileFault f = Profile::load(profile_path(inst->env), &profile); f != ProfileFault::None) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocWinCGILaunchInfo, TB_MSG_CALL_FAILED, profile_fault_text(f));
        return -1;
    }
    VQSObject item = nullptr;
    VQSObject form = new_launch_info_form(kLocWinCGILaunchInfo, &item);
    if (!form) return -1;
    auto value = [&](const char *section, const char *key, const char *fallback = "") {
        const std::string *v = profile.find(section, key);
        return v ? *v : std::string(fallback);
    };
    auto set = [&](const std::string &ref, const std::string &v) {
        if (int16_t r = ZFLSetLiteralByRef(item, ref.c_str(), 0, v.c_str()); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocWinCGILaunchInfo, TB_MSG_CALL_FAILED);
            return false;
        }
        return true;
    };
    struct Row {
        const char *option, *key;
    };
    static const Row kRows[] = {
        {"request_protocol", "Request Protocol"},   {"request_method", "Request Method"},
        {"executable_path", "Executable Path"},     {"document_root", "Document Root"},
        {"logical_path", "Logical Path"},           {"physical_path", "Physical Path"},
        {"query_string", "Query String"},           {"request_range", "Request Range"},
        {"referer", "Referer"},                     {"from", "From"},
        {"user_agent", "User Agent"},               {"content_length", "Content Length"},
        {"server_software", "Server Software"},     {"server_name", "Server Name"},
        {"server_port", "Server Port"},             {"server_admin", "Server Admin"},
        {"cgi_version", "CGI Version"},             {"remote_host", "Remote host"},
        {"authentication_method", "Authentication Method"},
        {"authentication_realm", "Authentication Realm"},
        {"authenticated_username", "Authenticated Username"},
        {"authenticated_password", "Authenticated Password"},
    };
    bool ok = set("remote_address", inst->callerConfigFile) && set("content_type", inst->inputContentType);
    for (const Row &row : kRows) ok = ok && set(row.option, value("CGI", row.key));
    auto pairs = [&](const char *section, const char *option) {
        int16_t n = 0;
        for (const std::string &key : profile.keys(section)) {
            if (!ok) break;
            const std::string at = std::string(option) + "[" + std::to_string(n) + "]";
            ok = set(at + "[0]", key) && set(at + "[1]", value(section, key.c_str()));
            if (n == INT16_MAX) break;
            ++n;
        }
    };
    pairs("Accept", "accept");
    ok = ok && set("gmt_offset", value("System", "GMT Offset")) &&
         set("debug_mode", value("System", "Debug Mode", "No"));
    pairs("Extra Headers", "extra_headers");
    if (!ok) {
        ZFLDestroy(form);
        return -1;
    }
    keep_launch_info(inst, form);
    return 0;
}

SarvekModule wincgi_module_slots() {
    SarvekModule m;
    m.InitCode = &ZMCGIModuleInit;
    m.SetUpTempSpace = &no_temp_space;
    m.HandleError = &ZMWinCGIModuleHandleError;
    m.CreateInstance = &ZMWinCGICreateInstance;
    m.FreeInstanceRecord = &ZMCGIModuleFreeInstanceRecord;
    m.SendResponse = &ZMWinCGIModuleSendResponse;
    m.URLToSelf = &ZMWinCGIModuleURLToSelf;
    m.OEDetection = &ZMWinCGIModuleOEDetection;
    m.LaunchInfo = &ZMWinCGIModuleLaunchInfo;
    return m;
}

} // namespace tb::urlagent
