#!/usr/bin/env python3
"""Writes the widths of the C types the translators pass, as Python's ctypes lays them
out on this machine, as a C++ header: the translators' tests compare them with the
prototypes and records the build compiled."""
import ctypes
import sys


class SequenceForm(ctypes.Structure):
    _fields_ = [("value", ctypes.c_uint32), ("length", ctypes.c_int32), ("data", ctypes.c_void_p)]


class MarshalValue(ctypes.Union):
    _fields_ = [("ulongValue", ctypes.c_uint32), ("shortValue", ctypes.c_int16), ("charValue", ctypes.c_char),
                ("floatValue", ctypes.c_float), ("doubleValue", ctypes.c_double),
                ("longLongValue", ctypes.c_int64), ("stringValue", ctypes.c_char_p),
                ("objectValue", ctypes.c_void_p), ("sequence", SequenceForm)]


class Record(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("flags", ctypes.c_uint32), ("type", ctypes.c_void_p),
                ("heldObjectFlags", ctypes.c_int32), ("value", MarshalValue)]


rows = {
    "kShort": ctypes.sizeof(ctypes.c_short),
    "kInt": ctypes.sizeof(ctypes.c_int),
    "kLongLong": ctypes.sizeof(ctypes.c_longlong),
    "kPointer": ctypes.sizeof(ctypes.c_void_p),
    "kFloat": ctypes.sizeof(ctypes.c_float),
    "kDouble": ctypes.sizeof(ctypes.c_double),
    "kUtf16Unit": ctypes.sizeof(ctypes.c_uint16),
    "kSequenceForm": ctypes.sizeof(SequenceForm),
    "kValueUnion": ctypes.sizeof(MarshalValue),
    "kRecord": ctypes.sizeof(Record),
    "kRecordValueOffset": Record.value.offset,
    "kRecordTypeOffset": Record.type.offset,
    "kSequenceDataOffset": SequenceForm.data.offset,
}
# A 16-bit status 0x8000 as a signed 16-bit value.
signed = {"kStatus0x8000As16": ctypes.c_int16(0x8000).value}
out = ["// Written by ctypes_widths.py from Python's ctypes; do not edit.", "#pragma once",
       "#include <cstddef>", "namespace ctypes_widths {"]
out += [f"inline constexpr std::size_t {k} = {v};" for k, v in rows.items()]
out += [f"inline constexpr int {k} = {v};" for k, v in signed.items()]
out.append("} // namespace ctypes_widths")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
