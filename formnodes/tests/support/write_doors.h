// The doors of the form writer that write the whole form, each into a file of the test's
// choosing (a pool's and a string's bytes are kept in the file after the write), so that a
// test can read back what each door wrote the same way.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"

namespace write_doors {

inline bool keep(const std::string &file, const void *bytes, size_t length) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(length));
    return static_cast<bool>(out);
}

struct Door {
    const char *what;
    bool (*write)(VQSObject form, const std::string &file);
};

inline const Door kWriteDoors[] = {
    {"ZFLWriteForm", [](VQSObject f, const std::string &file) { return ZFLWriteForm(f, file.c_str(), nullptr, 0) == 0; }},
    {"ZFLWriteForm gzip",
     [](VQSObject f, const std::string &file) { return ZFLWriteForm(f, file.c_str(), nullptr, WRITE_GZIP) == 0; }},
    {"ZFLWriteForm for a save",
     [](VQSObject f, const std::string &file) { return ZFLWriteForm(f, file.c_str(), nullptr, WRITE_FOR_SAVE) == 0; }},
    {"ZFLWriteFormPool",
     [](VQSObject f, const std::string &file) {
         void *buffer = nullptr;
         VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
         if (!pool) return false;
         const bool written = ZFLWriteFormPool(f, pool, nullptr, 0) == 0;
         const int32_t length = DPTell(pool);
         DPClose(&pool);
         const bool ok = written && keep(file, buffer, static_cast<size_t>(length));
         zt_free(buffer);
         return ok;
     }},
    {"ZFLWriteFormToString",
     [](VQSObject f, const std::string &file) {
         char *text = nullptr;
         const bool ok = ZFLWriteFormToString(f, &text, nullptr, 0) == 0 && text && keep(file, text, strlen(text));
         cp_freeA(text);
         return ok;
     }},
};

} // namespace write_doors
