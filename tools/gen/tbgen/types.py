"""The one table of parameter types.

Each type is known by its letters in a translator signature ("ls", "s", "o__..."),
and carries its C spelling (narrow and wide side), the argument wrapper of the C++
frame that passes it, its JNI spelling, its empty value (the out default) and the
text shape that decides how it converts between narrow and wide strings.
"""
from dataclasses import dataclass


@dataclass(frozen=True)
class Type:
    letters: str
    c_narrow: str        # C spelling on the narrow side
    c_wide: str          # C spelling on the wide side
    wrapper: str         # frame wrapper for an in argument
    jni: str             # JNI spelling for the Java natives
    empty: str           # the out-parameter default
    text: str            # "" | "string" | "char" | "counted"
    marshal: int         # marshal type code of the translator (0: C only)


# Letters are tried longest first when a signature is read.
TYPES = {
    "llu": Type("llu", "uint64_t", "uint64_t", "Plain", "jlong", "0", "", 15),
    "lls": Type("lls", "int64_t", "int64_t", "Plain", "jlong", "0", "", 14),
    "lu": Type("lu", "uint32_t", "uint32_t", "Plain", "jint", "0", "", 1),
    "ls": Type("ls", "int32_t", "int32_t", "Plain", "jint", "0", "", 2),
    # A 32-bit value that can carry an address (procedures, user data): pointer-sized.
    "lp": Type("lp", "intptr_t", "intptr_t", "Plain", "jlong", "0", "", 0),
    # A handle of the windowing system (a window): pointer-sized, unsigned. C only.
    "lpu": Type("lpu", "uintptr_t", "uintptr_t", "Plain", "jlong", "0", "", 0),
    "hu": Type("hu", "uint16_t", "uint16_t", "Plain", "jshort", "0", "", 3),
    "hs": Type("hs", "int16_t", "int16_t", "Plain", "jshort", "0", "", 4),
    "s": Type("s", "char *", "TBWChar *", "StrIn", "jstring", "nullptr", "string", 5),
    # A counted character buffer (pointer and count): C only.
    "cs": Type("cs", "char *", "TBWChar *", "CountedIn", "jstring", "nullptr", "counted", 0),
    "o__": Type("o__", "VQSObject", "VQSObject", "Plain", "jobject", "nullptr", "", 6),
    "b": Type("b", "", "", "Plain", "jboolean", "-1", "", 8),   # width per profile
    "c": Type("c", "char", "TBWChar", "CharIn", "jchar", "0", "char", 9),
    "f": Type("f", "float", "float", "Plain", "jfloat", "0", "", 10),
    "d": Type("d", "double", "double", "Plain", "jdouble", "0", "", 11),
    "t": Type("t", "uint8_t", "uint8_t", "Plain", "jbyte", "0", "", 16),
}

LETTERS = sorted(TYPES, key=len, reverse=True)
DIRECTIONS = {"i": "in", "o": "out", "b": "inout", "r": "result"}
