"""The comments of the installed C headers say what each call does, what it takes, what it
returns, who frees what and how it fails. They are written once in the definitions (idl/
and the legacy tables) and carried by the generator; a function whose comment is only the
generated sentence ("Calls X.Y of <class> on the object.") or only its procedure id
("/* X procedure N */") says nothing, and the tests below list every one left."""
import glob
import os
import re
import unittest

from tbgen import emit, legacy, resolve

IDL = os.path.join(os.path.dirname(__file__), "..", "..", "..", "idl")

# The folders the API library builds, with the folders each derives from (capilib/CMakeLists.txt).
FAMILIES = {"vqs": (), "dom": (), "om": ("vqs", "dom"), "xfdl": ("vqs",), "security": ("vqs",),
            "wsdl": ("vqs",)}


def load_family(name):
    profiles = resolve.load_profiles(os.path.join(IDL, "profiles.toml"))
    files = sorted(glob.glob(os.path.join(IDL, name, "*.toml")))
    bases = [f for b in FAMILIES[name] for f in sorted(glob.glob(os.path.join(IDL, b, "*.toml")))]
    return resolve.load_definitions(files, profiles, root=IDL, bases=bases)


_CACHE = {}


def interfaces():
    if not _CACHE:
        for name in FAMILIES:
            _CACHE[name] = load_family(name)
    return [it for name in FAMILIES for it in _CACHE[name]]


def by_name():
    return {it.name: it for it in interfaces()}


def legacy_families():
    return [legacy.load(p) for p in sorted(glob.glob(os.path.join(IDL, "legacy", "*.toml")))]


def comment_of(header, function):
    """The comment above the first declaration of `function` in a generated header: the
    lines of the block comment that names it, up to its close."""
    m = re.search(r"/\* " + re.escape(function) + r":(.*?)\*/", header, re.S)
    return " ".join(m.group(1).replace("*", " ").split()) if m else ""


def undocumented_methods():
    lacking = []
    for it in interfaces():
        if not it.c_functions:
            continue
        for m in it.methods:
            if not m.doc or emit.PLACEHOLDER in emit.what_of(m, it):
                lacking.append(m.c_name)
    return lacking


def undocumented_legacy():
    return [fn.name for fam in legacy_families() for fn in fam.functions
            if fn.forwarder != "none" and not fn.doc.strip()]


class Documented(unittest.TestCase):
    def test_every_form_node_and_library_method_says_what_it_does(self):
        profiles = resolve.load_profiles(os.path.join(IDL, "profiles.toml"))
        files = [os.path.join(IDL, "xfdl", n) for n in ("formNodeP.toml", "XFDL.toml")]
        bases = glob.glob(os.path.join(IDL, "vqs", "*.toml"))
        interfaces = resolve.load_definitions(files, profiles, root=IDL, bases=bases)
        self.assertEqual(sorted(i.name for i in interfaces), ["XFDL", "formNodeP"])
        for it in interfaces:
            self.assertEqual(it.out_objects, "tree")
            self.assertIn("tamberly/formnode_constants.h", it.includes)
            for m in it.methods:
                with self.subTest(method=m.name):
                    self.assertTrue(m.doc, f"{m.name} has no doc")
            header = emit.public_header(it)
            self.assertNotIn(f": Calls {it.name}.", header)

    def test_every_generated_function_says_what_it_does(self):
        lacking = undocumented_methods()
        self.assertEqual(lacking, [], f"{len(lacking)} generated functions have no comment of their own: "
                         + " ".join(lacking))

    def test_every_legacy_function_says_what_it_does(self):
        lacking = undocumented_legacy()
        self.assertEqual(lacking, [], f"{len(lacking)} legacy functions have only their procedure id: "
                         + " ".join(lacking))


    def test_no_placeholder_reaches_a_header(self):
        """No comment ends a list in nothing or describes an out value only as "out", and a
        legacy header gives no function only its procedure id."""
        for it in interfaces():
            if not it.c_functions:
                continue
            header = emit.public_header(it)
            with self.subTest(interface=it.name):
                self.assertNotRegex(header, r",\s*(\*\s*)?\.(?!\.)")
            for m in it.methods:
                if m.doc:
                    with self.subTest(function=m.c_name):
                        self.assertNotRegex(" ".join(emit.doc_comment(m, it)), r"\w+: out\.",
                                            "an out value described only as \"out\"")
        for fam in legacy_families():
            text = legacy.emit_header(fam)
            lines = text.splitlines()
            # The wide twin of a row follows its narrow form under the row's one comment;
            # every other name (a native of the other Java package) has a comment of its own.
            wide_of = {n: fn.name for fn in fam.functions for n, wide in fn.form_names() if wide}
            for i, line in enumerate(lines):
                named = re.fullmatch(r"/\* (\w+) procedure \d+ \*/", line.strip())
                if named:
                    before = lines[i - 1].strip()
                    with self.subTest(family=fam.name, line=line):
                        twin = wide_of.get(named.group(1))
                        self.assertTrue(before.endswith("*/") or
                                        (twin is not None and re.search(rf"\b{twin}\(", before)),
                                        f"{line} has no comment")

    def test_a_function_that_returns_a_pointer_never_claims_a_status(self):
        """Hand-written functions that return a text or an array say who frees it, and
        never that they return 0 or -1."""
        for it in interfaces():
            for m in it.methods:
                ret = emit.hand_result(m)
                if not ret.endswith("*"):
                    continue
                with self.subTest(function=m.c_name):
                    text = " ".join(emit.doc_comment(m, it))
                    self.assertNotIn("Returns 0, or -1", text)
                    if not m.doc_returns:  # a text of its own says what the pointer is
                        self.assertRegex(text, r"cp_freeA|zt_free|VQSObject_ReleaseRef")

    # Claims that the code decides: (interface, function, words its comment holds, words it must not hold).
    CLAIMS = [
        # The form node under "formNodeP" is the node's own, handed out without a reference.
        ("Node", "Node_GetUserData", ['"formNodeP"', "no reference", "VQSObject_ReleaseRef"], []),
        ("XFDL", "ZFLGetLibVersion", ["cp_freeA", "null on failure"], ["Returns 0, or -1"]),
        ("XFDL", "ZFLFindNameByCode", ["cp_freeA", "null"], ["Returns 0, or -1"]),
        ("Node", "Node_GetNodeType", ["12 notation"], []),
        # A new array each call, which the caller frees; its nodes stay the form's.
        ("formNodeP", "ZFLGetChangeList", ["zt_free", "kept by the form", "once"], ["array kept by the form",
                                                                                    "Returns 0, or -1"]),
        ("formNodeP", "ZFLGetFormatChangeList", ["zt_free", "kept by the form", "once"],
         ["array kept by the form", "Returns 0, or -1"]),
        ("formNodeP", "ZFLGenerateUniqueName", ["cp_freeA", "cp_freeW"], ["Returns 0, or -1"]),
        ("formNodeP", "ZFLBuildTabbedList", ["cp_freeA", "cp_freeW", "each node after it"],
         ["Returns 0, or -1", "children"]),
        # A 32-bit value fails with 0; the form has no type; a list's count is said.
        ("DataPool", "DPTell", ["0 on failure"], ["-1 on failure"]),
        ("formNodeP", "ZFLGetType", ["The form, an option and an argument have none"], ['"form"']),
        ("Document", "Document_PerformWork", ["parametersCount: the number of entries in parameters",
                                              "resultsCount: receives the number of entries in"], []),
        ("formNodeP", "ZFLNodeDebug", ["cp_freeA", "cp_freeW"], ["Returns 0, or -1"]),
        # No builder reads a URI, and no writer is ever made.
        ("DOMBuilder", "DOMBuilder_ParseURI", ["message 144", "DOMBuilder_ParsePool", "DPOpenFile"], []),
        ("DOMImplementationLS", "DOMImplementationLS_CreateDOMWriter", ["message 144"], []),
        ("TextEvent", "TextEvent_GetData", ["message 144"], []),
        # No engine fills these slots: the interface's own default body answers.
        ("Certificate", "Certificate_HashAndSignMessage", ["message 144", "Certificate_SignMessage"], []),
        ("Signature", "Signature_HashAndVerifyMessage", ["message 144", "Signature_Verify"], []),
        ("SecurityManager", "SecurityManager_GetCRLCheckers", ["message 144"], []),
        # A filter's verdict is 0 for an object that passes, against the profile's rule for true.
        ("DSOMFilter", "DSOMFilter_Accept", ["0 when the object passes"], ["non-zero (true)"]),
        # The tablet engine hands width, height and two colours whatever the names say.
        ("TabletCaptureData", "TabletCaptureData_GetImage", ["the pen colour", "makes no object"], []),
        # The web-service interfaces have no implementation; a short part is preset to -1.
        ("WSDLDefinition", "WSDLDefinition_GetTargetNamespace", ["cp_freeA", "makes no object"], []),
        ("WSIFMessage", "WSIFMessage_GetShortPart", ["-1 on failure"], ["0 on failure"]),
        # Bits above 0xFFFF select the system's filters, all of which a node must pass: the
        # W3C SHOW_ALL shows nothing (formnodes' system_documented_calls makes the calls).
        ("DocumentTraversal", "DocumentTraversal_CreateNodeIterator",
         ["0xFFFF every DOM node kind", "each bit above 0xFFFF selects one of the system's XFDL filters",
          "0xFFFFFFFF, the W3C SHOW_ALL, selects them all and shows no node"], ["0xFFFFFFFF all"]),
        ("DocumentTraversal", "DocumentTraversal_CreateTreeWalker",
         ["0xFFFF every DOM node kind", "each bit above 0xFFFF selects one of the system's XFDL filters",
          "0xFFFFFFFF, the W3C SHOW_ALL, selects them all and shows no node"], ["0xFFFFFFFF all"]),
        ("DocumentTraversal", "DocumentTraversal_CreateIncludedTreeWalker",
         ["0xFFFF shows every DOM node kind", "0xFFFFFFFF (the W3C SHOW_ALL) no node"], []),
        ("formNodeP", "ZFLVerifyAllSignaturesAndLock",
         ["first: 0 to report the problems verification finds as error records, -1 not to",
          "second: 0 to lock what each signature covers", "-1 to verify only", "refused (107)"], []),
        ("formNodeP", "ZFLVerifySignatureAndLock",
         ["first: 0 to report the problems verification finds", "second: 0 to lock what the signature covers"], []),
        ("formNodeP", "ZFLGetLiteralWithEncoding",
         ["1 as base64 text; any other value (0) as the plain bytes", '"encoding"', '"base64-gzip"'],
         ["the encoding's code"]),
        ("formNodeP", "ZFLSetLiteralWithEncoding", ['"base64" for 0 and 1', '"base64-gzip"'],
         ["the encoding's code"]),
        ("DataPool", "DPEof", ["answers 16 only once a read has tried to go past its end",
                               "after a seek to the end", "after a seek too"], []),
        ("Document", "Document_PerformWork", ["A name of no work", "does nothing and returns 0"], []),
        ("DataPoolManager", "DPOpenTemporary", ['"wb+"', 'such as "w+b", is refused'], ['as fopen\'s ("w+b")']),
    ]

    def test_ownership_and_result_claims_hold(self):
        ifaces = by_name()
        for iface, function, holds, never in self.CLAIMS:
            with self.subTest(function=function):
                text = comment_of(emit.public_header(ifaces[iface]), function)
                self.assertTrue(text, f"{function} has no comment")
                for words in holds:
                    self.assertIn(words, text)
                for words in never:
                    self.assertNotIn(words, text)

    def test_the_api_guide_lists_what_the_system_does_not_carry_out(self):
        """docs/api.md lists exactly the functions the definitions mark as not carried out
        (with the message each answers) and the interfaces whose objects the system never
        makes."""
        with open(os.path.join(IDL, "..", "docs", "api.md"), encoding="utf-8") as f:
            text = f.read()
        m = re.search(r"## Functions the system does not carry out\n(.*?)\n## ", text, re.S)
        self.assertIsNotNone(m, "docs/api.md has no list of the functions not carried out")
        section = m.group(1)
        listed, _, rest = section.partition("The system makes no object of these interfaces")
        said = dict(re.findall(r"`(\w+)`( \(749\))?", listed))
        marked = {fn.c_name: (" (749)" if fn.unimplemented_message == 749 else "")
                  for it in interfaces() if it.c_functions for fn in it.methods if fn.unimplemented}
        self.assertEqual(said, marked)
        self.assertEqual(sorted(re.findall(r"`(\w+)`", rest.split("\n\n")[1])),
                         sorted(it.name for it in interfaces() if it.c_functions and it.unimplemented))

    def test_the_hand_written_form_node_header_says_who_frees_what(self):
        """tamberly/formnode_functions.h, written by hand beside the generated formNodeP.h:
        each of its functions has a comment of its own, and each group says who frees
        what it hands out."""
        path = os.path.join(IDL, "..", "include", "tamberly", "formnode_functions.h")
        with open(path, encoding="utf-8") as f:
            header = f.read()
        names = set(re.findall(r"TB_API [^(]*?\b(ZFL\w+?)(?:W|ByProc)?\(", header))
        self.assertGreater(len(names), 10)
        for name in sorted(names):
            with self.subTest(function=name):
                self.assertIn(f"/* {name}: ", header)
        for words in ("the caller never frees it", "cp_freeA (cp_freeW for the W form)", "zt_free",
                      "not released"):
            self.assertIn(words, " ".join(header.replace("*", " ").split()))

    def test_no_writer_can_be_made(self):
        header = emit.public_header(by_name()["DOMWriter"])
        self.assertIn("The system makes no object of it", header)
        self.assertIn("ZFLWriteForm", header)

    def test_the_print_function_is_given_its_text(self):
        errors = [f for f in legacy_families() if f.name == "errors"][0]
        header = legacy.emit_header(errors)
        self.assertIn("typedef void (*ZEPrintProc)(int32_t reserved, VQSObject handler, const char *text);",
                      header)
        self.assertIn("typedef void (*ZEPrintProcW)(int32_t reserved, VQSObject handler, const TBWChar *text);",
                      header)
        self.assertIn("ZERegisterErrorHandlerW(intptr_t reserved, int32_t type, const TBWChar *data, "
                      "ZEPrintProcW function", header)


if __name__ == "__main__":
    unittest.main()
