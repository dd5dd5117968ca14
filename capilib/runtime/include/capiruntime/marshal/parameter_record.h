// The private record of a marshal parameter ("com.vexo.marshal.MarshalParameter"): the
// one layout that the parameter class, the class stubs (which read and write `value`
// directly, and hand the address of `value` to a C function for a by-reference argument)
// and every request class of another binding share.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::marshal {

// Type ids of marshal types and parameters.
enum TypeCode : uint32_t {
    kUntyped = 0,
    kULong = 1,
    kLong = 2,
    kUShort = 3,
    kShort = 4,
    kString = 5,
    kInterface = 6,
    kAny = 7,
    kBoolean = 8,
    kChar = 9,
    kFloat = 10,
    kDouble = 11,
    kSequence = 12,
    kOctets = 13,
    kLongLong = 14,
    kULongLong = 15,
    kOctet = 16,
};

// The sequence form: `value` is 1 once a sequence was set, `length` counts the elements
// (bytes for an octet sequence), `data` holds them packed.
struct SequenceForm {
    uint32_t value;
    int32_t length;
    void *data;
};

// The value of a parameter, read by its type code.
union MarshalValue {
    uint32_t ulongValue;
    int32_t longValue;
    uint16_t ushortValue;
    int16_t shortValue;
    int32_t booleanValue; // 0 true, -1 false
    char charValue;
    uint8_t octetValue;
    float floatValue;
    double doubleValue;
    int64_t longLongValue;
    uint64_t ulongLongValue;
    char *stringValue;     // owned by the record
    VQSObject objectValue; // interface (a reference when counted) or typed value (always one)
    SequenceForm sequence;
};

struct MarshalParameterRecord {
    char *name;               // owned, or null
    uint32_t flags;           // 1 in, 2 out, 4 by reference: stored, never interpreted
    VQSObject type;           // the MarshalType, one reference held
    int32_t heldObjectFlags;  // header flags of an interface value (2: a reference is held)
    MarshalValue value;
};

// The packed size of one element of a sequence of `code`: pointer-sized for strings and
// objects, 0 for codes without an element form.
constexpr size_t element_size(uint32_t code) {
    switch (code) {
    case kUShort: case kShort: return 2;
    case kChar: case kOctet: return 1;
    case kDouble: case kLongLong: case kULongLong: return 8;
    case kULong: case kLong: case kBoolean: case kFloat: return 4;
    case kString: case kInterface: case kAny: return sizeof(void *);
    default: return 0;
    }
}

} // namespace tb::marshal
