#include "java/jni_signature.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tb::core::java {

namespace {

constexpr std::string_view kOld = "com.vexo.";
constexpr std::string_view kNew = "com.Tamberly.";

std::string slashed(std::string name) {
    for (char &c : name)
        if (c == '.') c = '/';
    return name;
}

// The value type of a code, or null for a code without one.
const char *value_type(int32_t code) {
    switch (code) {
    case kMarshalULong:
    case kMarshalLong: return "I";
    case kMarshalUShort:
    case kMarshalShort: return "S";
    case kMarshalString: return "Ljava/lang/String;";
    case kMarshalBoolean: return "Z";
    case kMarshalChar: return "C";
    case kMarshalFloat: return "F";
    case kMarshalDouble: return "D";
    case kMarshalOctets: return "[B";
    case kMarshalLongLong:
    case kMarshalULongLong: return "J";
    case kMarshalOctet: return "B";
    default: return nullptr;
    }
}

// The holder class stem of a code (without the package), or null.
const char *holder_stem(int32_t code) {
    switch (code) {
    case kMarshalULong:
    case kMarshalLong: return "Int";
    case kMarshalUShort:
    case kMarshalShort: return "Short";
    case kMarshalString: return "String";
    case kMarshalAny: return "VQSUserData";
    case kMarshalBoolean: return "Boolean";
    case kMarshalChar: return "Char";
    case kMarshalFloat: return "Float";
    case kMarshalDouble: return "Double";
    case kMarshalOctets: return "OctetList";
    case kMarshalLongLong:
    case kMarshalULongLong: return "Long";
    case kMarshalOctet: return "Byte";
    default: return nullptr;
    }
}

} // namespace

std::string vexo_to_tamberly(std::string_view name) {
    // The form node's older spelling under the current package names the current class.
    if (name == "com.Tamberly.xfdl.formNodeP") return "com.Tamberly.xfdl.FormNodeP";
    if (name.substr(0, kOld.size()) != kOld) return std::string(name);
    std::string_view rest = name.substr(kOld.size());
    if (rest == "xfdl.formNodeP") return "com.Tamberly.xfdl.FormNodeP";
    if (rest == "vod") return "com.Tamberly.VOD";
    return std::string(kNew) + std::string(rest);
}

std::string tamberly_to_vexo(std::string_view name) {
    if (name.substr(0, kNew.size()) != kNew) return std::string(name);
    std::string_view rest = name.substr(kNew.size());
    if (rest == "xfdl.FormNodeP") return "com.vexo.xfdl.formNodeP";
    if (rest == "VOD") return "com.vexo.vod";
    return std::string(kOld) + std::string(rest);
}

int32_t append_param_signature(const MarshalParamType &type, int32_t flags, int32_t options, std::string *out) {
    const bool sequence = type.code == kMarshalSequence;
    const int32_t code = sequence ? type.element : type.code;
    if (code == kMarshalSequence) return 144;
    std::string iface;
    if (code == kMarshalInterface) {
        if (type.interface_name.empty()) return 144;
        iface = type.interface_name;
        if (options & kOptionNewInterfaceNames) iface = vexo_to_tamberly(tamberly_to_vexo(iface));
        iface = slashed(iface);
    }
    const std::string package = (options & kOptionNewHolders) ? "Lcom/Tamberly/" : "Lcom/vexo/";
    std::string piece;
    if (flags & kParamByValue) {
        if (sequence) piece = "[";
        if (code == kMarshalInterface) piece += "L" + iface + ";";
        else if (code == kMarshalAny) piece += package + "VQSUserData;";
        else if (const char *t = value_type(code)) piece += t;
        else return 144;
    } else {
        if (code == kMarshalInterface) piece = "L" + iface;
        else if (const char *stem = holder_stem(code)) piece = package + stem;
        else return 144;
        piece += sequence ? "ListHolder;" : "Holder;";
    }
    out->append(piece);
    return 0;
}

void signature_buffer_init(SignatureBuffer *buffer) {
    buffer->text = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

void signature_buffer_free(SignatureBuffer *buffer) {
    std::free(buffer->text);
    signature_buffer_init(buffer);
}

int32_t signature_buffer_append(SignatureBuffer *buffer, const char *text) {
    const size_t add = std::strlen(text);
    const size_t need = static_cast<size_t>(buffer->length) + add + 1;
    if (need > static_cast<size_t>(INT32_MAX)) return -1;
    if (need > static_cast<size_t>(buffer->capacity)) {
        size_t grown = static_cast<size_t>(buffer->capacity) + 128;
        if (grown < need) grown = need;
        if (grown > static_cast<size_t>(INT32_MAX)) grown = need;
        char *bigger = static_cast<char *>(std::realloc(buffer->text, grown));
        if (!bigger) return -1;
        buffer->text = bigger;
        buffer->capacity = static_cast<int32_t>(grown);
    }
    std::memcpy(buffer->text + buffer->length, text, add + 1);
    buffer->length += static_cast<int32_t>(add);
    return 0;
}

} // namespace tb::core::java
