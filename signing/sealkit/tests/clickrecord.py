#!/usr/bin/env python3
"""Builds a click-wrap signature record independently of the C++ codec, with hand-made DER
(minimal definite lengths) and Python's hashlib and hmac.

usage: clickrecord.py <plain|hmac> '<json>'   prints the record in hex
json keys (all optional): clickTime, hashAlg (default "sha1"), data (hex of the signed
bytes), title, mainPrompt, mainText, question (list of 5), answer (list of 5), echoPrompt,
echoText, buttonPrompt, acceptText, rejectText, signerList, secretList, secret (the text
whose digest keys the HMAC), version (default 1)."""
import hashlib
import hmac
import json
import sys


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        digits = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(digits)]) + digits
    return head + content


def ia5(text):
    return tlv(0x16, text.encode("utf-8"))


def main():
    kind, given = sys.argv[1], json.loads(sys.argv[2])
    alg = given.get("hashAlg", "sha1")
    h = lambda b: hashlib.new(alg, b).digest()
    data = bytes.fromhex(given.get("data", ""))
    q = given.get("question", [""] * 5)
    a = given.get("answer", [""] * 5)
    fields = [ia5(given.get("clickTime", "")), ia5(alg)]
    if kind == "hmac":
        fields += [ia5(given.get("signerList", "")), ia5(given.get("secretList", "")), tlv(0x04, h(data))]
    else:
        fields += [tlv(0x36, tlv(0x04, h(data)))]
    fields += [ia5(given.get(k, "")) for k in ("title", "mainPrompt", "mainText")]
    for i in range(5):
        fields += [ia5(q[i]), ia5(a[i])]
    fields += [ia5(given.get(k, "")) for k in ("echoPrompt", "echoText", "buttonPrompt", "acceptText", "rejectText")]
    primary = tlv(0x30, b"".join(fields))
    pd = h(primary)
    if kind == "hmac":
        key = h(given.get("secret", "").encode("utf-8"))
        mac = hmac.new(key, pd, alg).digest()
        version = given.get("version", 1)
        record = tlv(0x30, tlv(0x02, version.to_bytes(1, "big", signed=True)) + primary +
                     tlv(0x30, tlv(0x04, pd) + tlv(0x04, mac)))
    else:
        record = tlv(0x30, primary + tlv(0x30, tlv(0x36, tlv(0x04, pd))))
    print(record.hex())


main()
