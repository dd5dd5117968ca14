#!/usr/bin/env python3
"""Makes the viewer's signing test PKI with the openssl command (no key is kept in the
source tree).

    make_signing_pki.py <work folder> <application data folder> <password>

A root and a signer issued by it; in the user's stores under
<application data folder>/tamberly/certificates:
    MY    signer.p12 (friendly name "Viewer Signer"; the certificate readable without a
          password, the key sealed with <password>)
    ROOT  root.crt (DER)
"""
import os
import subprocess
import sys


def run(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    work, appdata, password = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, mode=0o700, exist_ok=True)
    stores = os.path.join(appdata, "tamberly", "certificates")
    for store in ("MY", "CA", "ROOT"):
        os.makedirs(os.path.join(stores, store), mode=0o700, exist_ok=True)
    with open(os.path.join(work, "ext.cnf"), "w") as f:
        f.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-subj",
        "/CN=Viewer Test Root", "-days", "3650", "-set_serial", "1", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr", "-subj",
        "/CN=Viewer Signer/O=Viewer Tests", cwd=work)
    run("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "2", "-days",
        "3650", "-extfile", "ext.cnf", "-extensions", "leaf", "-out", "signer.pem", cwd=work)
    run("x509", "-in", "root.pem", "-outform", "DER", "-out", os.path.join(stores, "ROOT", "root.crt"), cwd=work)
    target = os.path.join(stores, "MY", "signer.p12")
    run("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", target, "-name", "Viewer Signer",
        "-certpbe", "NONE", "-passout", "pass:" + password, cwd=work)
    os.chmod(target, 0o600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
