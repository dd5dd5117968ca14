// The error records of printing: the kinds, the location and the messages that the print
// engine, the print decorator and the PD* functions register, and the one helper all of
// them register through.
#pragma once

#include <cstdint>

#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace tb::viewer::print_errors {

// A failure found by the reporting function itself.
inline constexpr int32_t kKindNew = TB_ERRKIND_NEW;
// A callee's failure passed on; the cause is its status.
inline constexpr int32_t kKindCall = TB_ERRKIND_CALL;
// The viewer bundle's location "Error" (the title of printing's messages too).
inline constexpr int32_t kLocError = 7020;
inline constexpr int32_t kMsgBadArguments = TB_MSG_INVALID_PARAMETERS; // "Invalid Parameters."
inline constexpr int32_t kMsgNoMemory = TB_MSG_OUT_OF_MEMORY;          // "Out of memory."
inline constexpr int32_t kMsgCallFailed = TB_MSG_CALL_FAILED;          // "Internal function call failed."

// Registers an error record of printing at a source line (`built`: when its file was
// compiled); `text` (may be null) is the record's extra text.
inline void register_error(const char *file, const char *built, int line, int32_t kind, int32_t cause,
                           int32_t location, int32_t message, const char *text) {
    ZERegisterStrErrorEx(nullptr, file, built, line, kind, cause, location, message, text);
}

} // namespace tb::viewer::print_errors

// Every error of printing goes through here, so one breakpoint catches them all.
#define TB_PRINT_ERROR(kind, cause, location, message, text)                                                        \
    ::tb::viewer::print_errors::register_error(__FILE__, __DATE__ " " __TIME__, __LINE__, kind, cause, location,    \
                                               message, text)
