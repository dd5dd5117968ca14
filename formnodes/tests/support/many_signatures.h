// A form of many signatures, each covering the whole form, for the tests and benchmarks
// of verification at scale. One page holds `fields` fields and `signatures` signature
// buttons; every button signs everything but the signature items and the buttons'
// "signer" options (which the later signings write), so every signature stays valid as
// the later ones are made. The buttons are signed in turn, by default with the test engine
// (support/test_engine.h, installed by the caller), or with the engine and identity the
// caller names (the "CryptoAPI" engine and a certificate of the user's store), and the
// signed form is written out.
#pragma once

#include <cstdint>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace sigtest {

// The test engine's one certificate, by its legacy name.
inline constexpr const char16_t *kManySigner = u"TestEngine: Ada Lovelace, ada@example.org";

// The unsigned form; its buttons' signformat names the engine.
inline std::string many_signatures_form(int fields, int signatures, const std::string &engine = "TestEngine") {
    const std::string ns = "http://www.tamberly.example/XFDL/6.5";
    std::string f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
                    "\">\n   <globalpage sid=\"global\">\n      <global sid=\"global\"><formid><title>Many "
                    "signatures</title></formid></global>\n   </globalpage>\n   <page sid=\"PAGE1\">\n"
                    "      <global sid=\"global\"><label>Page 1</label></global>\n";
    for (int i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        f += "      <field sid=\"F" + n + "\"><label>Field " + n + "</label><value>Value of field " + n +
             "</value><itemlocation><x>" + std::to_string(10 + i % 40) + "</x><y>" + std::to_string(20 * (i % 50)) +
             "</y></itemlocation></field>\n";
    }
    for (int i = 0; i < signatures; ++i) {
        const std::string n = std::to_string(i);
        f += "      <button sid=\"B" + n + "\"><type>signature</type><value>Sign " + n + "</value><signature>S" + n +
             "</signature><signformat>application/vnd.xfdl;engine=\"" + engine + "\"</signformat>"
             "<signitems><ae>omit</ae><ae>signature</ae></signitems>"
             "<signoptions><ae>omit</ae><ae>signer</ae></signoptions></button>\n";
    }
    return f + "   </page>\n</XFDL>\n";
}

// The bytes that ZFLWriteFormPool (flags 0) writes of the form, or "" when the write fails.
inline std::string written_bytes(VQSObject form) {
    void *buffer = nullptr;
    VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
    if (!out) return {};
    const int16_t st = ZFLWriteFormPool(form, out, nullptr, 0);
    const int64_t length = DPTell(out);
    DPClose(&out);
    std::string bytes = st == 0 && length > 0 ? std::string(static_cast<const char *>(buffer), length) : "";
    zt_free(buffer);
    return bytes;
}

// The form read from `bytes` by the form service (read flags 0x8: no computes started),
// or null; the caller ends it with ZFLDestroy.
inline VQSObject read_many_signatures_form(const std::string &bytes) {
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) != 0 || !pool) return nullptr;
    VQSObject form = nullptr;
    if (DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool) == static_cast<int32_t>(bytes.size()) &&
        DPChangeAccessModeW(pool, u"rb") == 0)
        form = ZFLReadFormPool(pool, 0x8);
    DPClose(&pool);
    return form;
}

// The form with its first `signedCount` buttons signed (every one when negative) by the
// identity `signer` of the engine, as written; "" when a step fails.
inline std::string signed_many_signatures_form(int fields, int signatures, int signedCount = -1,
                                               const std::u16string &signer = kManySigner,
                                               const std::string &engine = "TestEngine") {
    const std::string text = many_signatures_form(fields, signatures, engine);
    VQSObject form = read_many_signatures_form(text);
    if (!form) return {};
    bool ok = true;
    const int count = signedCount < 0 ? signatures : signedCount;
    for (int i = 0; ok && i < count; ++i) {
        const std::u16string ref = u"PAGE1.B" + [](int v) {
            std::string s = std::to_string(v);
            return std::u16string(s.begin(), s.end());
        }(i);
        VQSObject button = ZFLDereferenceW(form, ref.c_str(), 0, 0x20000);
        ok = button && ZFLCreateSignatureW(form, button, signer.c_str()) == 0;
    }
    std::string bytes = ok ? written_bytes(form) : std::string();
    ZFLDestroy(form);
    return bytes;
}

// The first signing identity of the engine that a button of a form of one signature may sign
// with, as a program finds it (ZFLGetIdentityList, the names "engine: legacy name"), of
// those whose name holds `holding` when it is given; "" when there is none.
inline std::u16string first_identity(const std::string &engine, const std::string &holding = "") {
    VQSObject form = read_many_signatures_form(many_signatures_form(1, 1, engine));
    VQSObject button = form ? ZFLDereferenceW(form, u"PAGE1.B0", 0, 0x20000) : nullptr;
    char **names = nullptr;
    int32_t count = 0;
    std::u16string found;
    const std::string prefix = engine + ":";
    if (button && ZFLGetIdentityList(button, nullptr, &names, &count) == 0) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = names[i];
            if (found.empty() && name.rfind(prefix, 0) == 0 && name.find(holding) != std::string::npos)
                found.assign(name.begin(), name.end());
            cp_freeA(names[i]);
        }
        zt_free(names);
    }
    if (form) ZFLDestroy(form);
    return found;
}

} // namespace sigtest
