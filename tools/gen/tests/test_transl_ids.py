"""The location ids the translators of the DOM, object-model, data-model, security,
signature-pad and web-service interfaces own, recomputed here from the id rules alone and
compared with the generated location table and class stubs.

The rules, independently of the generator: an interface's block starts at its base B (the
definitions' `base_id`); its class stub reports at B; the proxy registrations are
B + 200000 (one more for the new-name proxy of an interface of the older set); proxy
method k is at B + 200000 + 10 + 3k (+ 1 for the new-name proxy of an older-set
interface). An offset that reaches the next interface's block continues in the
interface's second block B2: offset o >= first becomes B2 + 1 + o - first."""
import glob
import os
import re
import tomllib
import unittest

from tbgen import emit_transl
from tests.test_transl import served

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
IDL = os.path.join(ROOT, "idl")

# The interfaces of this family: every definition of the DOM, object-model, security and
# web-service folders but those served earlier (events of the object model, the spell
# checker) and the signing engines' own classes, plus the registry of DOM implementations.
EARLIER = {"ActionEvent", "ActionListener", "ContainerEvent", "ContainerListener", "EventObject",
           "PropertyChangeEvent", "PropertyChangeListener", "SpellChecker"}
ENGINES = {"DSCryptoAPI", "DSDevorAzev", "DSEntrust", "DSGenericRSA", "DSNetscape", "DSRozUr"}

# The interfaces that the older set declares as well: an old-name and a new-name proxy.
OLD_SET = {"SecurityManager", "SecurityEngineFactory", "SecurityEngine", "Signature", "DigitalSignature",
           "SigningCeremony", "CRL", "CRLChecker", "Certificate", "CertificateVerifier", "DSOMFilter",
           "DataPathFilter", "DefaultCertificate", "DefaultHash", "DefaultSecurityEngineFactory",
           "DefaultSecurityEngine", "DefaultSignature", "DefaultStore", "DistinguishedName", "Hash", "Store"}

# Second blocks: (first offset that does not fit, B2).
SECOND = {"Node": (200, 130300), "Element": (100, 119900), "WSDLDefinition": (100, 127400),
          "WSIFMessage": (100, 130500)}


def family():
    out = {}
    for d in ("dom", "om", "security", "wsdl"):
        for f in glob.glob(os.path.join(IDL, d, "*.toml")):
            name = os.path.splitext(os.path.basename(f))[0]
            if name not in EARLIER | ENGINES:
                out[name] = f
    out["DOMImplementationRegistry"] = os.path.join(IDL, "vqs", "DOMImplementationRegistry.toml")
    return out


def at(base, offset, name):
    first, b2 = SECOND.get(name, (None, None))
    if first is not None and offset >= first:
        return b2 + 1 + offset - first
    return base + offset


def expected_ids():
    """{id: name} of every translator-owned id of the family, and the number of ids made."""
    ids, made = {}, 0
    for name, path in sorted(family().items()):
        with open(path, "rb") as f:
            data = tomllib.load(f)
        base = data["interface"]["base_id"]
        methods = [m["name"] for m in data.get("method", [])]
        rows = [(base, f"{name}_Marshal")]
        if name in OLD_SET:
            rows += [(base + 200000, f"VQS_{name}Proxy_RegisterClass"),
                     (base + 200001, f"VQS_{name}Proxy2_RegisterClass")]
            for k, m in enumerate(methods):
                rows += [(200000 + at(base, 10 + 3 * k, name), f"VQS_{name}Proxy_{m}"),
                         (200000 + at(base, 11 + 3 * k, name), f"VQS_{name}Proxy2_{m}")]
        else:
            rows.append((base + 200000, f"VQS_{name}Proxy2_RegisterClass"))
            rows += [(200000 + at(base, 10 + 3 * k, name), f"VQS_{name}Proxy2_{m}")
                     for k, m in enumerate(methods)]
        for i, n in rows:
            made += 1
            ids.setdefault(i, []).append(n)
    return ids, made


class FamilyIds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ids, cls.made = expected_ids()
        interfaces, bases = served()
        cls.by = {i.name: i for i in interfaces}
        cls.files = emit_transl.transl_outputs(interfaces, bases, "ctransl", [])
        table = cls.files["ctransl_transl_locations.cpp"]
        cls.table = {int(i): n for i, n in re.findall(r'^    \{(\d+), "([^"]+)"\},$', table, re.M)}

    def test_the_family_is_served(self):
        self.assertEqual(len(family()), 152)
        self.assertEqual(set(family()) - set(self.by), set())
        self.assertEqual({n for n in family() if emit_transl.old_set(self.by[n])}, OLD_SET)

    def test_ids_are_unique_and_counted(self):
        self.assertEqual(self.made, 1529)
        dups = {i: n for i, n in self.ids.items() if len(n) > 1}
        self.assertEqual(dups, {})

    def test_the_generated_table_holds_every_id(self):
        # Proxy ids: the module's location table names them; class stubs report at B.
        for i, (n,) in sorted(self.ids.items()):
            if i >= 200000:
                self.assertEqual(self.table.get(i), n, i)
            else:
                src = self.files[f"{n[:-len('_Marshal')]}_transl.cpp"]
                self.assertIn(f"// {n} id {i}\n", src)
                self.assertIn(f"rt::unmatched(operation, {i});", src)
        # And the table holds no other id of the family.
        names = set(family())
        mine = {i for i, n in self.table.items()
                if re.match(r"VQS_(\w+?)Proxy2?_", n).group(1) in names}
        self.assertEqual(mine, {i for i in self.ids if i >= 200000})

    def test_examples(self):
        table = self.table
        for i, n in [(315400, "VQS_AttrProxy2_RegisterClass"), (315410, "VQS_AttrProxy2_GetName"),
                     (304600, "VQS_CertificateProxy_RegisterClass"),
                     (304601, "VQS_CertificateProxy2_RegisterClass"),
                     (304610, "VQS_CertificateProxy_GetEngine"), (304611, "VQS_CertificateProxy2_GetEngine"),
                     (330303, "VQS_NodeProxy2_CheckSignatureStatus"), (319901, "VQS_ElementProxy2_GetXFDLType"),
                     (315127, "VQS_DocumentProxy2_GetComputeSystem"),
                     (304833, "VQS_CertificateVerifierProxy_VerifySignature"),
                     (304834, "VQS_CertificateVerifierProxy2_VerifySignature"),
                     (327401, "VQS_WSDLDefinitionProxy2_GetServices"),
                     (330501, "VQS_WSIFMessageProxy2_SetLongLongPart")]:
            self.assertEqual(table.get(i), n, i)
        # The C functions' ids that the class stubs use for a null target.
        self.assertEqual(self.by["Attr"].methods[1].id, 115414)
        self.assertEqual(self.by["Node"].methods[63].name, "CheckNamespaceURI")
        self.assertEqual(self.by["Node"].methods[63].id, 130301)
        self.assertEqual(self.by["Element"].methods[30].id, 119902)
        self.assertEqual(self.by["Document"].methods[39].id, 115128)
        self.assertEqual(self.by["CertificateVerifier"].base_id, 104820)  # an explicit base
        self.assertEqual(self.by["CertificateVerifier"].methods[1].id, 104834)
        self.assertEqual(self.by["WSDLDefinition"].methods[30].id, 127402)
        self.assertEqual(self.by["WSIFMessage"].methods[30].id, 130502)


    def registration(self, name, proxy):
        """(levels [(interface, slots)], class flags, side) of a proxy's registration."""
        src = self.files[f"{name}_transl.cpp"]
        m = re.search(r'const rt::Level levels\[\] = \{(.*?)\};\n\s*return rt::register_proxy\(guard, "'
                      + re.escape(proxy) + r'", [^,]+, [^,]+, "[^"]+", [^,]+, (\d+), (\d), levels', src)
        self.assertIsNotNone(m, proxy)
        levels = [(i, int(n)) for i, n in re.findall(r"\{(\w+)_ProxySlots\d\(\), (\d+), ", m.group(1))]
        return levels, int(m.group(2)), int(m.group(3))

    def test_layouts(self):
        # Below the root level of 14 slots: every inherited level complete, the own level last.
        cases = {
            ("Attr", "com.Tamberly.dom.AttrProxy"): [("Node", 66), ("Attr", 7)],
            ("CDATASection", "com.Tamberly.dom.CDATASectionProxy"):
                [("Node", 66), ("CharacterData", 8), ("Text", 5), ("CDATASection", 0)],
            ("BindModelElement", "com.Tamberly.bindmodel.BindModelElementProxy"):
                [("Node", 66), ("Element", 45), ("BindModelElement", 1)],
            ("DefaultCertificate", "com.vexo.security.DefaultCertificateProxy"):
                [("Certificate", 19), ("DefaultCertificate", 6)],
            ("DefaultCertificate", "com.Tamberly.security.DefaultCertificateProxy"):
                [("Certificate", 19), ("DefaultCertificate", 6)],
        }
        for (name, proxy), want in cases.items():
            levels, flags, _ = self.registration(name, proxy)
            self.assertEqual(levels, want, proxy)
            self.assertEqual(flags, 3, proxy)
        # The method-less interfaces keep an own level of no slots.
        for name in ("DocumentFragment", "Comment", "CDATASection", "EntityReference", "Bindings"):
            self.assertEqual(len(self.by[name].methods), 0, name)
            levels, _, _ = self.registration(name, emit_transl.new_class(self.by[name]) + "Proxy")
            self.assertEqual(levels[-1], (name, 0), name)

    def test_signature_proxies(self):
        for name in ("DigitalSignature", "SigningCeremony"):
            it = self.by[name]
            for side, pclass, *_ in emit_transl.sides(it):
                _, flags, s = self.registration(name, pclass)
                self.assertEqual(flags, 1, pclass)
        src = self.files["DigitalSignature_transl.cpp"]
        self.assertIn('C_ProxyHandler(object, "com.vexo.security.DigitalSignature", "DSSignerExists", '
                      '"%io__com.vexo.xfdl.formNodeP%is%ias%ias%rb"', src)
        self.assertIn('C_ProxyHandlerEx(object, "com.Tamberly.security.DigitalSignature", "signerExists", '
                      'rt::flag(3), "%io__com.Tamberly.xfdl.formNodeP%is%ias%ias%rb"', src)  # the definitions' new name
        # The class stub compares the DS names; the 16-bit status is sign-extended.
        self.assertIn('cp_strcmpA(operation, "DSSignerExists")', src)
        self.assertIn("int16_t st = DSSignerExists(", src)
        self.assertIn('cp_strcmpA(operation, "resolveEntity")', self.files["DOMEntityResolver_transl.cpp"])
        # The filters' answers: unsigned for the builder's filter, signed for the node filter.
        self.assertIn('"acceptNode", rt::flag(2), "%io__com.Tamberly.dom.Node%rhu"',
                      self.files["DOMBuilderFilter_transl.cpp"])
        self.assertIn('"acceptNode", rt::flag(2), "%io__com.Tamberly.dom.Node%rhs"', self.files["NodeFilter_transl.cpp"])
        # The object-model utilities take the object's own forms.
        self.assertEqual(self.files["OMUtils_transl.cpp"].count("ByObject(target"), 4)


if __name__ == "__main__":
    unittest.main()
