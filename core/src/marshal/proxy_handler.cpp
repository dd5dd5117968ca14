// C-style proxy calls: a proxy slot of an object implemented in another binding hands its
// C arguments here with a signature string; the call becomes a marshal request of the
// object's language ("ProxyLanguageID"), every argument a marshal parameter, and after the
// run the by-reference and result values are written back through the caller's pointers.
//
// The signature is parsed whole before anything is made, so a malformed one fails with
// nothing called. The argument list is read twice: in order for the values in, and again
// from a copy (va_copy) for the pointers out, each argument read by its promoted type.
#define TB_SOURCE "src/marshal/proxy_handler"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MarshalParameter.h"
#include "MarshalRequest.h"
#include "MarshalType.h"
#include "Marshaller.h"
#include "core_report.h"
#include "marshal/marshal.h"
#include "objects/object_system.h"
#include "objects/class_tables.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace tb::core {
namespace {

constexpr int32_t kLoc = 14053;
constexpr const char16_t *kLanguageProperty = u"ProxyLanguageID";

enum TypeId : uint32_t {
    kULong = 1, kLong = 2, kUShort = 3, kShort = 4, kString = 5, kInterface = 6, kAny = 7, kBoolean = 8,
    kChar = 9, kFloat = 10, kDouble = 11, kSequence = 12, kOctets = 13, kLongLong = 14, kULongLong = 15,
    kOctet = 16
};
constexpr int32_t kFalse = -1;

struct Directive {
    char direction = 0;   // i, o, b, r
    uint32_t type = 0;    // type id; kSequence with `element`
    uint32_t element = 0; // element type id of a sequence
    std::string iface;    // interface name of o (or of ao elements)
};

// Reads one type code at `p`; false for a code outside the language.
bool parse_code(const char *&p, uint32_t &type, std::string &iface) {
    switch (*p) {
    case 's': type = kString; ++p; return true;
    case 'b': type = kBoolean; ++p; return true;
    case 'c': type = kChar; ++p; return true;
    case 'f': type = kFloat; ++p; return true;
    case 'd': type = kDouble; ++p; return true;
    case 't': type = kOctet; ++p; return true;
    case 'h':
        ++p;
        if (*p == 'u') type = kUShort; else if (*p == 's') type = kShort; else return false;
        ++p;
        return true;
    case 'l':
        ++p;
        if (*p == 'l') {
            ++p;
            if (*p == 'u') type = kULongLong; else if (*p == 's') type = kLongLong; else return false;
        } else if (*p == 'u') {
            type = kULong;
        } else if (*p == 's') {
            type = kLong;
        } else {
            return false;
        }
        ++p;
        return true;
    case 'o': {
        ++p;
        for (int skip = 0; skip < 2; ++skip) { // the two separators ("__")
            if (!*p || *p == '%') return false;
            ++p;
        }
        const char *end = std::strchr(p, '%');
        if (!end) end = p + std::strlen(p);
        iface.assign(p, end);
        p = end;
        type = kInterface;
        return true;
    }
    default: return false;
    }
}

// The directives of a signature, or false when it is malformed. Text before the first
// "%" is ignored; a directive runs to the next "%". A result must be the last directive;
// sequences of sequences and of octets are refused.
bool parse(const char *signature, std::vector<Directive> &out) {
    const char *p = std::strchr(signature, '%');
    while (p) {
        ++p;
        Directive d;
        d.direction = *p;
        if (d.direction != 'i' && d.direction != 'o' && d.direction != 'b' && d.direction != 'r') return false;
        ++p;
        if (*p == 'a' && p[1] == 't') {
            d.type = kOctets;
            p += 2;
        } else if (*p == 'a') {
            ++p;
            d.type = kSequence;
            if (!parse_code(p, d.element, d.iface) || d.element == kOctet) return false;
        } else if (!parse_code(p, d.type, d.iface)) {
            return false;
        }
        if (*p && *p != '%') return false;
        if (!out.empty() && out.back().direction == 'r') return false;
        out.push_back(std::move(d));
        p = std::strchr(p, '%');
    }
    return true;
}

// The C size of one value of a type in an array.
size_t c_size(uint32_t type) {
    switch (type) {
    case kChar: case kOctet: return 1;
    case kUShort: case kShort: return 2;
    case kBoolean: case kULong: case kLong: case kFloat: return 4;
    case kULongLong: case kLongLong: case kDouble: return 8;
    case kString: return sizeof(void *);
    case kInterface: return sizeof(VQSObject);
    default: return 0;
    }
}

// A call's state: the request, the marshaller, the string kind.
struct Call {
    VQSObject marshaller = nullptr;
    VQSObject request = nullptr;
    bool wide = false;
    ~Call() {
        if (request) release_or_delete(request);
        if (marshaller) release_or_delete(marshaller);
    }
};

// A held list of parameter references, released when it ends.
struct ParamList {
    std::vector<VQSObject> items;
    ~ParamList() {
        for (VQSObject p : items) release_or_delete(p);
    }
};

int32_t failed(int32_t st) {
    TB_CORE_CALL(kLoc, st);
    return st;
}

// Stores the value at `src` (of the type's C type) in the parameter.
int32_t set_value(VQSObject param, uint32_t type, const void *src, bool wide) {
    switch (type) {
    case kString: {
        const void *text = *static_cast<const void *const *>(src);
        if (!wide || !text) return MarshalParameter_SetStringValue(param, static_cast<const char *>(text));
        char *narrow = nullptr;
        int32_t st = cp_convertWToA(static_cast<const TBWChar *>(text), &narrow);
        if (st == 0) st = MarshalParameter_SetStringValue(param, narrow);
        cp_freeA(narrow);
        return st;
    }
    case kBoolean: return MarshalParameter_SetBooleanValue(param, *static_cast<const int32_t *>(src));
    case kChar: return MarshalParameter_SetCharValue(param, *static_cast<const char *>(src));
    case kUShort: return MarshalParameter_SetUnsignedShortValue(param, *static_cast<const uint16_t *>(src));
    case kShort: return MarshalParameter_SetShortValue(param, *static_cast<const int16_t *>(src));
    case kULong: return MarshalParameter_SetUnsignedLongValue(param, *static_cast<const uint32_t *>(src));
    case kLong: return MarshalParameter_SetLongValue(param, *static_cast<const int32_t *>(src));
    case kULongLong: return MarshalParameter_SetUnsignedLongLongValue(param, *static_cast<const uint64_t *>(src));
    case kLongLong: return MarshalParameter_SetLongLongValue(param, *static_cast<const int64_t *>(src));
    case kFloat: return MarshalParameter_SetFloatValue(param, *static_cast<const float *>(src));
    case kDouble: return MarshalParameter_SetDoubleValue(param, *static_cast<const double *>(src));
    case kOctet: return MarshalParameter_SetOctetValue(param, *static_cast<const uint8_t *>(src));
    case kInterface: return MarshalParameter_SetInterfaceValue(param, *static_cast<const VQSObject *>(src));
    default: return 0;
    }
}

// Reads the parameter's value into `dst` (of the type's C type); strings arrive as new
// copies (wide conversions in the wide entries), objects with a reference.
int32_t get_value(VQSObject param, uint32_t type, void *dst, bool wide) {
    switch (type) {
    case kString: {
        char *text = nullptr;
        int32_t st = MarshalParameter_GetStringValue(param, &text);
        if (st != 0) return st;
        if (!wide || !text) {
            *static_cast<char **>(dst) = text;
            return 0;
        }
        TBWChar *converted = nullptr;
        st = cp_convertAToW(text, &converted);
        cp_freeA(text);
        if (st == 0) *static_cast<TBWChar **>(dst) = converted;
        return st;
    }
    case kBoolean: return MarshalParameter_GetBooleanValue(param, static_cast<int32_t *>(dst));
    case kChar: return MarshalParameter_GetCharValue(param, static_cast<char *>(dst));
    case kUShort: return MarshalParameter_GetUnsignedShortValue(param, static_cast<uint16_t *>(dst));
    case kShort: return MarshalParameter_GetShortValue(param, static_cast<int16_t *>(dst));
    case kULong: return MarshalParameter_GetUnsignedLongValue(param, static_cast<uint32_t *>(dst));
    case kLong: return MarshalParameter_GetLongValue(param, static_cast<int32_t *>(dst));
    case kULongLong: return MarshalParameter_GetUnsignedLongLongValue(param, static_cast<uint64_t *>(dst));
    case kLongLong: return MarshalParameter_GetLongLongValue(param, static_cast<int64_t *>(dst));
    case kFloat: return MarshalParameter_GetFloatValue(param, static_cast<float *>(dst));
    case kDouble: return MarshalParameter_GetDoubleValue(param, static_cast<double *>(dst));
    case kOctet: return MarshalParameter_GetOctetValue(param, static_cast<uint8_t *>(dst));
    case kInterface: return MarshalParameter_GetInterfaceValue(param, static_cast<VQSObject *>(dst));
    default: return 0;
    }
}

// The in value of a scalar, read from the argument list by its promoted type into C
// storage of the type. Returns the storage size used.
struct Scalar {
    union {
        const void *ptr;
        int32_t i32;
        uint32_t u32;
        int16_t i16;
        uint16_t u16;
        char ch;
        uint8_t u8;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
    };
};

Scalar read_in(uint32_t type, va_list &args) {
    Scalar v{};
    switch (type) {
    case kString: case kInterface: v.ptr = va_arg(args, const void *); break;
    case kBoolean: case kLong: v.i32 = va_arg(args, int32_t); break;
    case kULong: v.u32 = va_arg(args, uint32_t); break;
    case kChar: v.ch = static_cast<char>(va_arg(args, int)); break;
    case kOctet: v.u8 = static_cast<uint8_t>(va_arg(args, int)); break;
    case kUShort: v.u16 = static_cast<uint16_t>(va_arg(args, int)); break;
    case kShort: v.i16 = static_cast<int16_t>(va_arg(args, int)); break;
    case kULongLong: v.u64 = va_arg(args, uint64_t); break;
    case kLongLong: v.i64 = va_arg(args, int64_t); break;
    case kFloat: v.f = static_cast<float>(va_arg(args, double)); break;
    case kDouble: v.d = va_arg(args, double); break;
    default: break;
    }
    return v;
}

// Skips the arguments of an in directive.
void skip_in(const Directive &d, va_list &args) {
    if (d.type == kSequence || d.type == kOctets) {
        (void)va_arg(args, const void *);
        (void)va_arg(args, int32_t);
        return;
    }
    (void)read_in(d.type, args);
}

// A new marshal type of the id (with the interface name for 6), or null after a record.
VQSObject make_type(Call &call, uint32_t id, const std::string &iface, int32_t &st) {
    VQSObject type = nullptr;
    st = Marshaller_CreateType(call.marshaller, &type);
    if (st == 0) st = MarshalType_SetTypeID(type, id);
    if (st == 0 && id == kInterface && !iface.empty()) st = MarshalType_SetInterfaceName(type, iface.c_str());
    if (st != 0) {
        release_or_delete(type);
        return nullptr;
    }
    return type;
}

// Makes the element type of a sequence the sequence type of `seqType`.
int32_t set_element_type(Call &call, VQSObject seqType, const Directive &d) {
    int32_t st = 0;
    VQSObject element = make_type(call, d.element, d.iface, st);
    if (!element) return st;
    st = MarshalType_SetSequenceType(seqType, element);
    release_or_delete(element);
    return st;
}

// The parameter's type with a reference (for the sequence element type or the interface name).
int32_t with_param_type(VQSObject param, VQSObject &type) { return MarshalParameter_GetType(param, &type); }

// Builds the parameter of one directive from the argument list.
int32_t fill_param(Call &call, const Directive &d, VQSObject param, va_list &args) {
    int32_t st = 0;
    if (d.type == kSequence) {
        const void *array = nullptr;
        int32_t count = 0;
        if (d.direction == 'i') {
            array = va_arg(args, const void *);
            count = va_arg(args, int32_t);
        } else {
            auto *pa = va_arg(args, const void **);
            auto *pc = va_arg(args, int32_t *);
            if (d.direction == 'b') {
                array = pa ? *pa : nullptr;
                count = pc ? *pc : 0;
            }
        }
        if (d.direction == 'o') {
            VQSObject type = make_type(call, kSequence, std::string(), st);
            if (!type) return st;
            st = MarshalParameter_SetType(param, type);
            release_or_delete(type);
            if (st != 0) return st;
        } else {
            ParamList elements;
            if (array && count > 0) {
                const size_t size = c_size(d.element);
                for (int32_t k = 0; k < count; ++k) {
                    VQSObject e = nullptr;
                    st = MarshalRequest_NewArg2(call.request, nullptr, 1, &e);
                    if (st != 0) return st;
                    elements.items.push_back(e);
                    st = set_value(e, d.element, static_cast<const char *>(array) + k * size, call.wide);
                    if (st != 0) return st;
                }
            }
            st = MarshalParameter_SetSequenceValue(param, elements.items.data(),
                                                   static_cast<int32_t>(elements.items.size()));
            if (st != 0) return st;
        }
        VQSObject type = nullptr;
        st = with_param_type(param, type);
        if (st == 0) st = set_element_type(call, type, d);
        release_or_delete(type);
        return st;
    }
    if (d.type == kOctets) {
        const uint8_t *bytes = nullptr;
        int32_t count = 0;
        if (d.direction == 'i') {
            bytes = va_arg(args, const uint8_t *);
            count = va_arg(args, int32_t);
        } else {
            auto *pb = va_arg(args, uint8_t **);
            auto *pc = va_arg(args, int32_t *);
            if (d.direction == 'o') {
                // An out value is typed from its code, so that any binding can serve it.
                VQSObject type = make_type(call, kOctets, std::string(), st);
                if (!type) return st;
                st = MarshalParameter_SetType(param, type);
                release_or_delete(type);
                return st;
            }
            bytes = pb ? *pb : nullptr;
            count = pc ? *pc : 0;
        }
        return MarshalParameter_SetOctetSequenceValue(param, bytes, bytes ? count : 0);
    }
    if (d.direction == 'o') {
        // Typed from the code (with the interface name for objects) though no value goes in.
        VQSObject type = make_type(call, d.type, d.iface, st);
        (void)va_arg(args, void *);
        if (!type) return st;
        st = MarshalParameter_SetType(param, type);
        release_or_delete(type);
        return st;
    }
    Scalar v{};
    if (d.direction == 'i') {
        v = read_in(d.type, args);
    } else { // b: the pointed-to value; a null pointer gives 0 (false, no string, no object)
        const void *at = va_arg(args, const void *);
        if (d.type == kBoolean) v.i32 = kFalse;
        if (at) std::memcpy(&v, at, c_size(d.type));
    }
    st = set_value(param, d.type, &v, call.wide);
    if (st == 0 && d.type == kInterface) {
        VQSObject type = nullptr;
        st = with_param_type(param, type);
        if (st == 0) st = MarshalType_SetInterfaceName(type, d.iface.c_str());
        release_or_delete(type);
    }
    return st;
}

// Writes one directive's value back through the caller's pointers.
int32_t write_back(Call &call, const Directive &d, VQSObject param, va_list &args) {
    if (d.direction == 'i') {
        skip_in(d, args);
        return 0;
    }
    if (d.type == kSequence) {
        auto *pa = va_arg(args, void **);
        auto *pc = va_arg(args, int32_t *);
        if (!pa || !pc) return 0;
        if (d.direction == 'b' && *pa) {
            if (d.element == kInterface)
                VQSObject_ReleaseRefList(static_cast<VQSObject *>(*pa), *pc);
            else if (d.element == kString && call.wide)
                cp_freelistW(reinterpret_cast<TBWChar ***>(pa), *pc);
            else if (d.element == kString)
                cp_freelistA(reinterpret_cast<char ***>(pa), *pc);
        }
        *pa = nullptr;
        *pc = 0;
        VQSObject *elements = nullptr;
        int32_t n = 0;
        int32_t st = MarshalParameter_GetSequenceValue(param, &elements, &n);
        if (st != 0) return st;
        void *array = nullptr;
        const size_t size = c_size(d.element);
        if (n > 0) {
            array = zt_malloc(static_cast<ptrdiff_t>(n * size));
            if (!array) {
                TB_CORE_NO_MEMORY(kLoc);
                VQSObject_ReleaseRefList(elements, n);
                return -1;
            }
            std::memset(array, 0, n * size);
            for (int32_t k = 0; k < n && st == 0; ++k)
                st = get_value(elements[k], d.element, static_cast<char *>(array) + k * size, call.wide);
        }
        VQSObject_ReleaseRefList(elements, n);
        if (st != 0) {
            zt_free(array); // values already read stay with the elements' copies: none handed out
            return st;
        }
        *pa = array;
        *pc = n;
        return 0;
    }
    if (d.type == kOctets) {
        auto *pb = va_arg(args, uint8_t **);
        auto *pc = va_arg(args, int32_t *);
        if (!pb && !pc) return 0;
        if (!pb || !pc) return MarshalParameter_GetOctetSequenceValue(param, pb, pc); // the getter refuses
        if (d.direction == 'b') {
            zt_clear(reinterpret_cast<void **>(pb));
            *pc = 0;
        }
        return MarshalParameter_GetOctetSequenceValue(param, pb, pc);
    }
    void *at = va_arg(args, void *);
    if (d.type == kString) {
        if (!at) return 0;
        if (d.direction == 'b') {
            void **held = static_cast<void **>(at);
            cp_freeA(*held);
            *held = nullptr;
        }
        return get_value(param, d.type, at, call.wide);
    }
    if (d.type == kInterface) {
        if (!at) return 0;
        if (d.direction == 'b') {
            VQSObject *held = static_cast<VQSObject *>(at);
            if (*held) release_or_delete(*held);
            *held = nullptr;
        }
        return get_value(param, d.type, at, call.wide);
    }
    return get_value(param, d.type, at, call.wide); // a null pointer makes the getter refuse
}

int32_t proxy_common(VQSObject object, const char *interfaceName, const char *methodName, bool wide,
                     uint32_t flags, const char *signature, va_list args) try {
    if (!object || !methodName || !signature) {
        TB_CORE_INVALID(kLoc);
        return -1;
    }
    std::vector<Directive> directives;
    if (!parse(signature, directives)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLoc, TB_MSG_CALL_FAILED, signature);
        return -1;
    }
    Call call;
    call.wide = wide;
    int32_t st = Marshaller_GetSingleton(&call.marshaller);
    if (st != 0 || !call.marshaller) return failed(st ? st : -1);

    VQSObject language = nullptr;
    TBStatus ps = VQSObject_GetProperty(object, kLanguageProperty, &language);
    if (ps != 0 || !language) return failed(ps ? ps : -1);
    uint32_t target = 0;
    ps = VQUDGetUnsignedLong(language, &target);
    release_or_delete(language);
    if (ps != 0) return failed(ps);

    st = Marshaller_CreateRequestByID(call.marshaller, kLanguageC, target, &call.request);
    if (st != 0) return failed(st);
    if (interfaceName) st = MarshalRequest_SetClassName(call.request, interfaceName);
    if (st == 0) st = MarshalRequest_SetOperation(call.request, methodName);
    if (st == 0) st = MarshalRequest_SetTarget(call.request, object);
    if (st != 0) return failed(st);

    // Both passes read their own copy of the caller's list.
    va_list first, second;
    va_copy(first, args);
    va_copy(second, args);
    struct EndCopies {
        va_list &a, &b;
        ~EndCopies() {
            va_end(a);
            va_end(b);
        }
    } endCopies{first, second};

    // First pass: the values in.
    ParamList params;
    for (const Directive &d : directives) {
        if (d.direction == 'r') {
            VQSObject type = make_type(call, d.type, d.iface, st);
            if (type && d.type == kSequence) st = set_element_type(call, type, d);
            if (st == 0) st = MarshalRequest_SetReturnType(call.request, type);
            release_or_delete(type);
            if (st != 0) return failed(st);
            continue;
        }
        VQSObject param = nullptr;
        st = MarshalRequest_NewArg2(call.request, nullptr, d.direction == 'i' ? 1u : d.direction == 'o' ? 2u : 4u,
                                    &param);
        if (st != 0) return failed(st);
        params.items.push_back(param);
        st = fill_param(call, d, param, first);
        if (st != 0) return failed(st);
    }

    // The call.
    st = MarshalRequest_SetArgList(call.request, params.items.data(), static_cast<int32_t>(params.items.size()));
    if (st != 0) return failed(st);
    st = MarshalRequest_RunOperation(call.request, flags);
    if (st != 0) return failed(st);
    VQSObject *list = nullptr;
    int32_t count = 0;
    st = MarshalRequest_GetArgList(call.request, &list, &count);
    if (st != 0) return failed(st);
    ParamList back;
    back.items.assign(list, list + (list ? count : 0));
    zt_free(list);

    // Second pass: the values out.
    size_t index = 0;
    for (const Directive &d : directives) {
        VQSObject param = nullptr;
        if (d.direction == 'r') {
            st = MarshalRequest_GetReturnValue(call.request, &param);
            if (st != 0) return failed(st);
        } else {
            if (index >= back.items.size()) return failed(-1);
            param = back.items[index++];
            VQS_VQSObject_AddRef(param);
        }
        st = write_back(call, d, param, second);
        release_or_delete(param);
        if (st != 0) return failed(st);
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLoc, -1)

// The wide entries' three strings as narrow copies.
struct NarrowCopies {
    char *text[3] = {nullptr, nullptr, nullptr};
    ~NarrowCopies() {
        for (char *t : text) cp_freeA(t);
    }
    int32_t convert(const TBWChar *a, const TBWChar *b, const TBWChar *c) {
        const TBWChar *in[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            if (!in[k]) continue;
            int32_t st = cp_convertWToA(in[k], &text[k]);
            if (st != 0) {
                TB_CORE_CALL(kLoc, st);
                return st;
            }
        }
        return 0;
    }
};

uint32_t flags_of(const void *word) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word)); }

} // namespace

int32_t C_VProxyHandlerImpl(VQSObject object, const char *interfaceName, const char *methodName,
                            const char *signature, va_list args) {
    return proxy_common(object, interfaceName, methodName, false, 0, signature, args);
}

int32_t C_VProxyHandlerExImpl(VQSObject object, const char *interfaceName, const char *methodName,
                              const void *flags, const char *signature, va_list args) {
    return proxy_common(object, interfaceName, methodName, false, flags_of(flags), signature, args);
}

int32_t C_VProxyHandlerWImpl(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                             const TBWChar *signature, va_list args) {
    NarrowCopies n;
    int32_t st = n.convert(interfaceName, methodName, signature);
    return st != 0 ? st : proxy_common(object, n.text[0], n.text[1], true, 0, n.text[2], args);
}

int32_t C_VProxyHandlerExWImpl(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                               const void *flags, const TBWChar *signature, va_list args) {
    NarrowCopies n;
    int32_t st = n.convert(interfaceName, methodName, signature);
    return st != 0 ? st : proxy_common(object, n.text[0], n.text[1], true, flags_of(flags), n.text[2], args);
}

} // namespace tb::core
