#include "engine/glue.h"

#define SK_SOURCE u"src/padseal/engine/glue"

#include <cstring>

#include "ConfigManager.h"
#include "LocalizationManager.h"
#include "StringDictionary.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"
#include "tamberly/legacy_images.h"

namespace tb::padseal {

std::optional<std::u16string> message_text(int32_t id) {
    TBWChar *text = nullptr;
    if (LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(id), &text) != 0 || !text) return std::nullopt;
    return take_text(text);
}

std::optional<uint32_t> colour_named(const std::u16string &name) {
    uint8_t r = 0, g = 0, b = 0;
    if (ZURGBFindW(name.c_str(), &r, &g, &b) != 0) return std::nullopt;
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

std::u16string take_text(TBWChar *text) {
    std::u16string out = text ? std::u16string(text) : std::u16string();
    if (text) cp_freeW(text);
    return out;
}

void report_exception(int32_t location) noexcept { SK_NO_MEMORY(location); }

TBWChar *text_out(const std::u16string &text) { return cp_strdupW(text.c_str()); }

uint8_t *bytes_out(const Bytes &bytes) {
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(bytes.empty() ? 1 : bytes.size())));
    if (out && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

int32_t fill_from_parameters(VQSObject initData, TabletInfo &info, int32_t location) {
    if (!initData) {
        SK_INVALID(kLocDictionaryParameters);
        return -1;
    }
    std::vector<std::pair<std::u16string, std::u16string>> params;
    sealkit::Ref iterator;
    int32_t st = StringDictionary_GetForwardStringIterator(initData, iterator.out());
    if (st != 0) return SK_FAILED(location, st);
    for (;;) {
        TBWChar *key = nullptr, *value = nullptr;
        st = StringDictionaryIterator_GetNextStringW(iterator.get(), &key, &value);
        if (st != 0) return SK_FAILED(location, st);
        if (!key) {
            if (value) cp_freeW(value);
            break;
        }
        std::u16string k = take_text(key);
        params.emplace_back(std::move(k), take_text(value));
    }
    auto failure = parse_parameters(params, info, colour_named);
    for (auto &p : params) cleanse(p.second);
    if (failure) {
        SK_REPORT(TB_ERRKIND_NEW, 0, failure->location, failure->message, failure->extra.c_str());
        return SK_FAILED(location, -1);
    }
    if (!apply_defaults(info, message_text)) return SK_FAILED(location, -1);
    return 0;
}

std::optional<Password> record_password(int32_t location) {
    std::optional<std::u16string> setting;
    sealkit::Ref config;
    if (ConfigManager_GetSingleton(config.out()) == 0 && config) {
        TBWChar *value = nullptr;
        if (ConfigManager_GetFromCurrentConfigW(config.get(), kPasswordSetting, &value) == 0 && value)
            setting = take_text(value);
    }
    auto password = password_from_setting(setting);
    if (setting) cleanse(*setting);
    if (!password) SK_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, kPasswordSetting);
    return password;
}

} // namespace tb::padseal
