#!/usr/bin/env python3
"""Adds the notaries of the notarization tests to the stores that make_test_pki.py made,
with the openssl command (no key is kept in the source tree).

    make_notaries.py <work folder of make_test_pki.py> <application data folder>

Into the user's MY store, each as PKCS #12 with its key and an empty password:
    notary1.p12  "Notary One"   issued by the trusted intermediate (verifies clean)
    notary2.p12  "Notary Two"   issued by the trusted intermediate (verifies clean)
    stray.p12    "Stray Notary" issued by a root that no store holds (untrusted)
    stray2.p12   "Lost Notary"  issued by that root too (untrusted)
"""
import os
import subprocess
import sys


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    work, appdata = sys.argv[1], sys.argv[2]
    my = os.path.join(appdata, "tamberly", "certificates", "MY")
    with open(os.path.join(work, "notary.cnf"), "w") as f:
        f.write("""
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[notary]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
""")
    # The root of the untrusted notaries: never placed in a store.
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stray_root.key", "-out", "stray_root.pem",
        "-subj", "/CN=Stray Root", "-days", "3650", "-set_serial", "9", "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    notaries = (("notary1", "Notary One", "inter", 101), ("notary2", "Notary Two", "inter", 102),
                ("stray", "Stray Notary", "stray_root", 103), ("stray2", "Lost Notary", "stray_root", 104))
    for name, cn, issuer, serial in notaries:
        run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + cn, cwd=work)
        run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key", "-set_serial",
            str(serial), "-days", "3650", "-out", name + ".pem", "-extfile", "notary.cnf", "-extensions", "notary",
            cwd=work)
        target = os.path.join(my, name + ".p12")
        run("pkcs12", "-export", "-in", name + ".pem", "-inkey", name + ".key", "-out", target, "-passout", "pass:",
            "-name", cn, cwd=work)
        os.chmod(target, 0o600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
