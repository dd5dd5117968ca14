"""A throw-away certificate store for the signing examples' checks.

make_store(root, work, days=365) makes, with the openssl command, a root and a signing
certificate valid for `days` days under `work` (root.pem stays there for `openssl cms
-verify -CAfile`), puts the signer's key as a PKCS #12 file in the user's "MY" store and the
root in "ROOT" under a private application-data folder below `root`, and returns the
environment that points the system at it (TAMBERLY_APPDATA_DIR, TAMBERLY_WINDOWS_DIR).

Run as a program, it makes such a store for trying the signing examples by hand:

    python3 examples/signing_store.py <folder>

makes <folder> (which must not exist), the certificates in <folder>/work and the store in
<folder>/appdata, and prints the two `export` lines that point a shell at the store.
"""
import os
import subprocess
import sys


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_store(root, work, days=365):
    appdata = os.path.join(root, "appdata")
    stores = os.path.join(appdata, "tamberly", "certificates")
    for d in (os.path.join(stores, "MY"), os.path.join(stores, "ROOT"), os.path.join(root, "windows")):
        os.makedirs(d, mode=0o700)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
            "-subj", "/CN=Example Root", "-days", str(days), "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Ada Lovelace/emailAddress=ada@example.org", cwd=work)
    with open(os.path.join(work, "ext.cnf"), "w") as f:
        f.write("[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "7",
            "-days", str(days), "-out", "signer.pem", "-extfile", "ext.cnf", "-extensions", "leaf", cwd=work)
    p12 = os.path.join(stores, "MY", "signer.p12")
    openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", p12, "-passout", "pass:",
            "-name", "Ada Lovelace", cwd=work)
    os.chmod(p12, 0o600)
    openssl("x509", "-in", "root.pem", "-outform", "DER", "-out", os.path.join(stores, "ROOT", "root.cer"), cwd=work)
    return dict(os.environ, TAMBERLY_APPDATA_DIR=appdata, TAMBERLY_WINDOWS_DIR=os.path.join(root, "windows"))


def main():
    if len(sys.argv) != 2:
        print("usage: signing_store.py <folder>", file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    work = os.path.join(root, "work")
    os.makedirs(work, mode=0o700)
    env = make_store(root, work)
    print("export TAMBERLY_APPDATA_DIR=%s" % env["TAMBERLY_APPDATA_DIR"])
    print("export TAMBERLY_WINDOWS_DIR=%s" % env["TAMBERLY_WINDOWS_DIR"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
