// The error form: an electronic form that shows the user the program's name, the most
// severe error of an error system (its message, wrapped at 50 columns, and its code) and
// the system's whole error stack.
//
// A program may take over any step through a builder function registered as global 1060:
// it is called with (0, system id, step, &form) and answers 0 when it did the step. The
// steps: 1061 build the form, 1064 the program name, 1065 the error message, 1066 the
// error history. Without a builder's form the form is read from resource 1062 (default
// 1068) of the message bundles through the form library, which also writes the items,
// unless another writer is installed (set_error_form_writer, for tests).
#pragma once

#include <cstdint>
#include <string>

namespace tb::core {

inline constexpr uint32_t kErrorFormBuilderGlobal = 1060;
inline constexpr uint32_t kErrorFormResourceGlobal = 1062;
inline constexpr int32_t kErrorFormDefaultResource = 1068;
inline constexpr int32_t kStepBuildForm = 1061;
inline constexpr int32_t kStepProgramName = 1064;
inline constexpr int32_t kStepErrorMessage = 1065;
inline constexpr int32_t kStepErrorHistory = 1066;
// Statuses of a form that cannot be had.
inline constexpr int16_t kStatusNoFormResource = 212;
inline constexpr int16_t kStatusNoFormPool = 220;
inline constexpr int16_t kStatusNoForm = 229;

using ErrorFormBuilder = int16_t (*)(int32_t zero, int32_t systemId, int32_t step, intptr_t *form);

// How the items of a form are reached (the form library's part).
struct ErrorFormWriter {
    // Whether the form has the item ("*.ERROR_LABEL").
    bool (*has_item)(intptr_t form, const char *item);
    // Sets an option of the item ("value", "size[0]", ...) to the text: 0 or a status.
    int16_t (*set_option)(intptr_t form, const char *item, const char *option, const char *text);
    void (*destroy)(intptr_t form);
};
// Installs the writer (null: the form library's).
void set_error_form_writer(const ErrorFormWriter *writer);

// The label text for the error system: the newest record of the most severe type (16,
// then 8, 64, 32, 4, 2), its code (type 64 only, else 0). A system without such a record
// gets a text saying that no error was recorded.
std::string error_form_label(int32_t systemId, int32_t *code);

int16_t FEGetErrorFormBySystem(intptr_t reserved, int32_t systemId, intptr_t *form);
int16_t FEGetErrorForm(intptr_t reserved, intptr_t *form);

} // namespace tb::core
