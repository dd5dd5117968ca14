// JNI type signatures of marshalled parameters, and the class names of the two Java
// package forms (the older "com.vexo." and the newer "com.Tamberly.").
//
// A parameter passed by value (flag bit 0 set) has its Java type ("I", "[I",
// "Ljava/lang/String;", ...); one passed in a holder (bit 0 clear) has the holder class
// of its type ("Lcom/vexo/IntHolder;", "Lcom/vexo/StringListHolder;" for a sequence).
// Option bit 0 asks for interface names in the newer package form, bit 1 for the newer
// package's holder and value classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tb::core::java {

// Marshal type codes.
enum MarshalCode : int32_t {
    kMarshalULong = 1,
    kMarshalLong = 2,
    kMarshalUShort = 3,
    kMarshalShort = 4,
    kMarshalString = 5,
    kMarshalInterface = 6,
    kMarshalAny = 7,
    kMarshalBoolean = 8,
    kMarshalChar = 9,
    kMarshalFloat = 10,
    kMarshalDouble = 11,
    kMarshalSequence = 12,
    kMarshalOctets = 13,
    kMarshalLongLong = 14,
    kMarshalULongLong = 15,
    kMarshalOctet = 16,
};

inline constexpr int32_t kParamByValue = 1;
inline constexpr int32_t kOptionNewInterfaceNames = 1;
inline constexpr int32_t kOptionNewHolders = 2;

struct MarshalParamType {
    int32_t code = 0;
    int32_t element = 0;        // the element's code of a sequence
    std::string interface_name; // dotted, of an interface (or a sequence of them)
};

// Appends the parameter's JNI type; 0, or 144 for a type without one (a sequence of
// sequences, an unknown code).
int32_t append_param_signature(const MarshalParamType &type, int32_t flags, int32_t options, std::string *out);

// The name in the newer package form ("com.vexo.vod" -> "com.Tamberly.VOD") and back;
// a name of neither package stays as it is.
std::string vexo_to_tamberly(std::string_view name);
std::string tamberly_to_vexo(std::string_view name);

// A growing signature text of the C callers: capacity and used length in bytes.
struct SignatureBuffer {
    char *text;
    int32_t capacity;
    int32_t length;
};
void signature_buffer_init(SignatureBuffer *buffer);
void signature_buffer_free(SignatureBuffer *buffer);
// Appends the text, growing the buffer to fit; 0, or -1 when memory or the 32-bit length
// runs out (the buffer is left as it was).
int32_t signature_buffer_append(SignatureBuffer *buffer, const char *text);

} // namespace tb::core::java
