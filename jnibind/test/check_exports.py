"""Checks the exported natives of the Java binding against what javac and javap say:
every native that javac declared (javac -h) is exported by its library and nothing else
is (nm -D --defined-only); the holder classes' fields carry the descriptors the natives
look up (javap -s); and the ids of the natives are those of their methods."""
import argparse
import os
import re
import subprocess
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED", what)


def declared(headers, prefix):
    names = set()
    for n in os.listdir(headers):
        if not n.startswith(prefix):
            continue
        with open(os.path.join(headers, n), encoding="utf-8") as f:
            names |= set(re.findall(r"JNICALL (Java_\w+)", f.read()))
    return names


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    syms = [line.split()[-1] for line in out.splitlines() if line.strip()]
    return {s for s in syms if s.startswith("Java_")}, [s for s in syms if not s.startswith("Java_")]


def main():
    ap = argparse.ArgumentParser()
    for k in ("headers", "classes", "table", "javap", "lib", "legacy"):
        ap.add_argument("--" + k, required=True)
    a = ap.parse_args()

    for lib, prefix in ((a.lib, "com_Tamberly_"), (a.legacy, "com_vexo_")):
        want = declared(a.headers, prefix)
        have, others = exported(lib)
        check(len(want) > 400, f"{prefix}: javac declared {len(want)} natives")
        check(want == have, f"{os.path.basename(lib)}: declared but not exported {sorted(want - have)[:5]}, "
                            f"exported but not declared {sorted(have - want)[:5]}")
        check(not [s for s in others if not s.startswith("_")], f"{lib} exports more: {others[:5]}")

    # Holder descriptors: the field "value" of each holder class.
    holders = {
        "com.Tamberly.IntHolder": "I", "com.Tamberly.ShortHolder": "S", "com.Tamberly.BooleanHolder": "Z",
        "com.Tamberly.LongHolder": "J", "com.Tamberly.StringHolder": "Ljava/lang/String;",
        "com.Tamberly.OctetListHolder": "[B", "com.Tamberly.StringListHolder": "[Ljava/lang/String;",
        "com.vexo.IntHolder": "I", "com.vexo.StringHolder": "Ljava/lang/String;",
        "com.Tamberly.vqx.VQXPropertyLockHolder": "Lcom/Tamberly/vqx/VQXPropertyLock;",
        "com.vexo.vqx.VQXPropertyLockHolder": "Lcom/vexo/vqx/VQXPropertyLock;",
        "com.Tamberly.VQSUserDataHolder": "Lcom/Tamberly/VQSUserData;",
        # Form nodes and lint errors: each package's holder names its own package's class.
        "com.Tamberly.xfdl.FormNodePHolder": "Lcom/Tamberly/xfdl/FormNodeP;",
        "com.vexo.xfdl.formNodePHolder": "Lcom/vexo/xfdl/formNodeP;",
        "com.Tamberly.zidad.ZidadErrorListHolder": "[Lcom/Tamberly/zidad/ZidadError;",
        "com.vexo.zidad.ZidadErrorListHolder": "[Lcom/vexo/zidad/ZidadError;",
        # One node list (a NodeList object), not a list of nodes.
        "com.Tamberly.dom.NodeListHolder": "Lcom/Tamberly/dom/NodeList;",
    }
    cp = a.classes + os.pathsep + os.path.join(os.path.dirname(os.path.dirname(a.classes)), "java", "classes")
    out = subprocess.run([a.javap, "-s", "-cp", cp] + sorted(holders), check=True, capture_output=True,
                         text=True).stdout
    found = dict(re.findall(r"(?:public final class|public class) ([\w.]+)[^\n]*\{.*?public [^\n]*value;\n\s*descriptor: (\S+)",
                            out, re.S))
    for cls, desc in holders.items():
        check(found.get(cls) == desc, f"{cls}.value: {found.get(cls)}, expected {desc}")

    # The natives' ids: a native of method k of an interface with base B is 200000 + B + 10 + 3k
    # (one more in the older package), each id once.
    with open(a.table, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    ids = {name: int(i) for i, name, _, _ in rows}
    golden = {
        "Java_com_Tamberly_util_VotingManagerNativeGenProxy_vote": 201666,
        "Java_com_vexo_i18n_LocalizationManagerNativeGenProxy_GetString": 205423,
        "Java_com_Tamberly_GenericInterfaceNativeGenProxy_getVQX": 200110,
        "Java_com_vexo_GenericInterfaceNativeGenProxy_IsListener": 200123,
        "Java_com_Tamberly_io_DataPoolNativeGenProxy_readAvailableIntoBuffer": 205124,
        "Java_com_Tamberly_util_VotingMemberNativeGenProxy_notElected": 201639,
        "Java_com_Tamberly_DictionaryIteratorNativeGenProxy_getNext": 203140,
        "Java_com_Tamberly_DictionaryIteratorNativeGenProxy_getNextWithLock": 203143,
        "Java_com_vexo_DictionaryIteratorNativeGenProxy_GetNextWithLock": 203144,
        "Java_com_Tamberly_StringDictionaryIteratorNativeGenProxy_getNextString": 203170,
        "Java_com_vexo_StringDictionaryNativeGenProxy_ConvertToStringList": 203320,
        "Java_com_Tamberly_stream_InputDataStreamNativeGenProxy_readChars": 228622,
        "Java_com_vexo_io_DataPoolNativeGenProxy_CopyFile": 205086,
        "Java_com_Tamberly_xfdl_FormNodePNativeGenProxy_setLiteral": 201228,
        "Java_com_vexo_xfdl_formNodePNativeGenProxy_SetLiteral": 201229,
        "Java_com_Tamberly_xfdl_FormNodePNativeGenProxy_getBinMemLiteralByRef": 3886,
        "Java_com_vexo_xfdl_formNodePNativeGenProxy_GetBinMemLiteralByRef": 3888,
        "Java_com_Tamberly_editchecking_FTCheckRecNativeGenProxy_destroy": 200960,
        # The second block of the form node (its positions 94 on).
        "Java_com_Tamberly_xfdl_FormNodePNativeGenProxy_setComputationAndLiteral": 206602,
        # The object model and the security framework, with the older package's twins at
        # both ends of their ranges.
        "Java_com_Tamberly_formmodel_CanonicalizerNativeGenProxy_getVotingMember": 214310,
        "Java_com_Tamberly_security_CertificateNativeGenProxy_delete": 204652,
        "Java_com_Tamberly_security_CertificateNativeGenProxy_getDataByPath": 204658,
        "Java_com_vexo_security_CertificateNativeGenProxy_GetEngine": 204611,
        "Java_com_vexo_security_CertificateNativeGenProxy_GetCRL": 204665,
        "Java_com_vexo_security_CRLNativeGenProxy_GetEngine": 220011,
        "Java_com_Tamberly_security_CRLNativeGenProxy_getDataByPath": 220025,
        "Java_com_vexo_security_CRLNativeGenProxy_VerifyRevocation": 220029,
        "Java_com_vexo_security_DefaultSecurityEngineFactoryNativeGenProxy_SetName": 204961,
        "Java_com_vexo_security_DefaultSecurityEngineFactoryNativeGenProxy_VoteOnOperationalUse": 204982,
        "Java_com_vexo_security_StoreNativeGenProxy_GetEngine": 204511,
        "Java_com_Tamberly_security_DigitalSignatureNativeGenProxy_signMessage": 200310,
        "Java_com_Tamberly_viewer_SigningCeremonyNativeGenProxy_execute": 202810,
    }
    for name, want in golden.items():
        check(ids.get(name) == want, f"{name}: id {ids.get(name)}, expected {want}")
    check(len(ids) == len(set(ids.values())), "every native has an id of its own")
    routes = {name: route for _, name, _, route in rows}
    check(routes.get("Java_com_vexo_i18n_LocalizationManagerNativeGenProxy_GetString")
          == "LocalizationManager_GetStringWByObject", "a cached singleton's text method: its WByObject form")
    check(routes.get("Java_com_Tamberly_VQSUserDataNativeGenProxy_getLong") == "VQUDGetLong",
          "a method without text: its plain form")
    # A native's null-object location is its C function's: the native's id less 100000, plus one.
    check(ids.get("Java_com_Tamberly_security_CertificateNativeGenProxy_delete", 0) - 100000 + 1 == 104653,
          "Certificate_Delete's C location 104653")
    check(ids.get("Java_com_Tamberly_formmodel_CanonicalizerNativeGenProxy_getVotingMember", 0) - 100000 + 1
          == 114311, "Canonicalizer_GetVotingMember's C location 114311")
    for name, route in (("Java_com_Tamberly_formmodel_OMUtilsNativeGenProxy_parseNode", "OMUtils_ParseNodeByObject"),
                        ("Java_com_Tamberly_formmodel_OMUtilsNativeGenProxy_getXFDLVersion",
                         "OMUtils_GetXFDLVersionWByObject"),
                        ("Java_com_vexo_security_DigitalSignatureNativeGenProxy_VerifySignature", "DSVerifySignatureW"),
                        ("Java_com_Tamberly_viewer_SigningCeremonyNativeGenProxy_execute", "SCExecuteW")):
        check(routes.get(name) == route, f"{name}: route {routes.get(name)}, expected {route}")
    # Every twin of the older security classes is one above its current native.
    for name, nid in ids.items():
        if name.startswith("Java_com_vexo_security_"):
            current = name.replace("Java_com_vexo_", "Java_com_Tamberly_", 1)
            current = current[:current.rindex("_") + 1] + current[current.rindex("_") + 1:][:1].lower() \
                + current[current.rindex("_") + 2:]
            if current in ids:
                check(ids[current] + 1 == nid, f"{name}: id {nid}, its current native {ids[current]}")

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
