// The form-data translator: HTML form data made into a form, and the start-up that
// registers it for the form-data types.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "cgi/answer.h"
#include "cgi/cgi_module.h"
#include "cgi/form_data.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent {

namespace {

constexpr uint32_t kFindPage = 0x60000;
constexpr uint32_t kFindOptionRef = 0x10000;
constexpr int32_t kPlaceAsChild = 1;
constexpr const char *kFormDataTypes[] = {"x-www-form-urlencoded", "x-www-form-encoded",
                                          "application/x-www-form-urlencoded", "application/x-www-form-encoded"};

int16_t call_failed(int16_t status, int32_t location) {
    ZM_REPORT(TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
    return status ? status : -1;
}

// The empty form of the translator: version 3.0.0, the page "page1" holding the item
// "html_form" of type "html_data" alone.
VQSObject new_form_data_form(VQSObject *item) {
    VQSObject form = nullptr;
    if (int16_t r = ZFLCreateForm("3.0.0", "page1", &form); r != 0 || !form) {
        call_failed(r, kLocCGITranslate);
        return nullptr;
    }
    VQSObject page = ZFLDereference(form, "page1", 0, kFindPage);
    // The page's own "global" item goes: the page holds the form data alone.
    if (VQSObject pageGlobal = page ? ZFLGetChildren(page) : nullptr) ZFLDestroy(pageGlobal);
    *item = page ? ZFLCreate(page, kPlaceAsChild, "html_data", nullptr, nullptr, "html_form") : nullptr;
    if (!*item) {
        call_failed(-1, kLocCGITranslate);
        ZFLDestroy(form);
        return nullptr;
    }
    return form;
}

} // namespace

int16_t ZMCGIModuleInit(SarvekEnvironment *env, int16_t) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGIModuleInit, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    for (const char *type : kFormDataTypes)
        if (int16_t r = ZMRegisterTranslator(env, type, &ZMCGITranslateHTMLEncodedToForm); r != 0)
            return call_failed(r, kLocCGIModuleInit);
    return 0;
}

int16_t ZMCGIDecodeLineToForm(const char *pair, VQSObject item, uint32_t *counter) {
    if (!pair || !item || !counter || !*pair) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGIDecodeLine, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    std::string name, value;
    if (cgi::decode_form_pair(pair, &name, &value) != cgi::FormDataFault::None) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocCGIDecodeLine, TB_MSG_CALL_FAILED,
                       "a \"%\" escape of the form data is cut short");
        return -1;
    }
    if (cgi::is_plain_form_name(name)) {
        VQSObject option = ZFLDereference(item, name.c_str(), 0, kFindOptionRef);
        if (!option) {
            if (int16_t r = ZFLSetLiteralByRef(item, name.c_str(), 0, value.c_str()); r != 0)
                return call_failed(r, kLocCGIDecodeLine);
            return 0;
        }
        if (ZFLCountChildren(option) == 0) {
            // The second value: the option becomes a list of its values.
            char *kept = nullptr; // owned by the node
            if (int16_t r = ZFLGetLiteral(option, &kept); r != 0) return call_failed(r, kLocCGIDecodeLine);
            const std::string first = kept ? kept : "";
            if (int16_t r = ZFLSetLiteral(option, nullptr); r != 0) return call_failed(r, kLocCGIDecodeLine);
            if (!ZFLCreate(option, kPlaceAsChild, nullptr, first.c_str(), nullptr, nullptr))
                return call_failed(-1, kLocCGIDecodeLine);
        }
        if (!ZFLCreate(option, kPlaceAsChild, nullptr, value.c_str(), nullptr, nullptr))
            return call_failed(-1, kLocCGIDecodeLine);
        return 0;
    }
    const std::string at = "html_data_map[" + std::to_string(*counter) + "]";
    if (int16_t r = ZFLSetLiteralByRef(item, (at + "[0]").c_str(), 0, name.c_str()); r != 0)
        return call_failed(r, kLocCGIDecodeLine);
    if (int16_t r = ZFLSetLiteralByRef(item, (at + "[1]").c_str(), 0, value.c_str()); r != 0)
        return call_failed(r, kLocCGIDecodeLine);
    ++*counter;
    return 0;
}

int16_t ZMCGITranslateHTMLEncodedToForm(SarvekEnvironment *env, VQSObject inPool, const char *contentType,
                                        VQSObject *form) {
    if (!env || !inPool || !contentType || !form) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGITranslate, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *form = nullptr;
    VQSObject item = nullptr;
    VQSObject made = new_form_data_form(&item);
    if (!made) return -1;
    uint32_t counter = 0;
    std::string pair;
    int64_t total = 0;
    std::vector<char> buf(cgi::kCopyPiece);
    auto fail = [&](int16_t status) {
        ZFLDestroy(made);
        return status ? status : int16_t(-1);
    };
    auto flush = [&](bool atAmpersand) -> int16_t {
        if (pair.empty()) {
            if (!atAmpersand) return 0; // the end of the body: no last pair
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocCGITranslate, TB_MSG_INVALID_PARAMETERS,
                           "an empty pair in the form data");
            return -1;
        }
        const int16_t r = ZMCGIDecodeLineToForm(pair.c_str(), item, &counter);
        pair.clear();
        return r == 0 ? int16_t(0) : call_failed(r, kLocCGITranslate);
    };
    for (;;) {
        const int32_t n = DPRead(buf.data(), 1, static_cast<int32_t>(buf.size()), inPool);
        if (n <= 0) break;
        total += n;
        if (total > kMaxCGIBody) {
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocCGITranslate, TB_MSG_INVALID_PARAMETERS,
                           "the form data is larger than the limit of the request body");
            return fail(-1);
        }
        for (int32_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<size_t>(i)];
            if (c == '&') {
                if (int16_t r = flush(true); r != 0) return fail(r);
            } else {
                pair += c;
            }
        }
    }
    if (int16_t r = flush(false); r != 0) return fail(r);
    *form = made;
    return 0;
}

} // namespace tb::urlagent
