// The RozUr capture library bound once per process: loaded by the name the configuration
// gives ("rozurLibrary") and kept loaded; without it, or without any one entry point, the
// engine stays unregistered.
#pragma once

#include <string>

#include "library/rozur_api.h"

namespace tb::penseal {

struct RozUrLibrary {
    void *handle = nullptr;
    rozur_doc_integrity_create_t doc_integrity_create = nullptr;
    rozur_doc_integrity_destroy_t doc_integrity_destroy = nullptr;
    rozur_doc_integrity_eat_t doc_integrity_eat = nullptr;
    rozur_btoken_create_t btoken_create = nullptr;
    rozur_btoken_destroy_t btoken_destroy = nullptr;
    rozur_btoken_size_t btoken_size = nullptr;
    rozur_btoken_is_captured_t btoken_is_captured = nullptr;
    rozur_btoken_has_image_t btoken_has_image = nullptr;
    rozur_btoken_time_signed_t btoken_time_signed = nullptr;
    rozur_btoken_claimed_id_t btoken_claimed_id = nullptr;
    rozur_btoken_gravity_prompt_t btoken_gravity_prompt = nullptr;
    rozur_btoken_complexity_t btoken_complexity = nullptr;
    rozur_btoken_extent_t btoken_extent = nullptr;
    rozur_btoken_put_t btoken_put = nullptr;
    rozur_btoken_get_t btoken_get = nullptr;
    rozur_btoken_verify_integrity_t btoken_verify_integrity = nullptr;
    rozur_btoken_verify_document_t btoken_verify_document = nullptr;
    rozur_win_btoken_capture2_t win_btoken_capture2 = nullptr;
    rozur_win_btoken_render2_t win_btoken_render2 = nullptr;
    rozur_btoken_write_win_bmp_file_t btoken_write_win_bmp_file = nullptr;
};

// The configuration key that names the library (a file name or path for dlopen).
inline constexpr const char16_t *kLibraryKey = u"rozurLibrary";

// Loads the library and resolves the 20 entry points, once; true when bound. A library
// that lacks an entry point is unloaded again.
bool bind_library(const std::string &name);
// The bound library, null before a successful bind.
const RozUrLibrary *library();
// The name the configuration gives (empty when none).
std::string configured_library_name();

} // namespace tb::penseal
