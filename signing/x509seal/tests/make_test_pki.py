#!/usr/bin/env python3
"""Makes the certificates the engine's tests use, with the openssl command (no key is kept
in the source tree).

    make_test_pki.py <work folder> <application data folder>

In <work folder>: root, intermediate and leaf certificates and keys (PEM), a self-signed
certificate of the user's own and its forged twin (same name, other key), a
key-encipherment-only leaf, a leaf that expired in 1950, and revocation lists of the
intermediate numbered 5 and 255 (the second revokes the "revoked" leaf). In the user's
stores under <application data folder>/tamberly/certificates:
    MY    leaf.p12 (key, friendly name "Test Signer"), own.p12 (self-signed, key),
          enc.p12 (keyEncipherment only), revoked.p12
    CA    inter.pem
    ROOT  root.crt (DER)
"""
import os
import subprocess
import sys


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    work, appdata = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    stores = os.path.join(appdata, "tamberly", "certificates")
    for name in ("MY", "CA", "ROOT"):
        os.makedirs(os.path.join(stores, name), mode=0o700, exist_ok=True)
    write(os.path.join(work, "ext.cnf"), """
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
certificatePolicies = 1.2.3.4, 1.2.3.5
crlDistributionPoints = URI:http://127.0.0.1:9/inter.crl
[enc]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
[crl]
authorityKeyIdentifier = keyid
""")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-subj",
        "/CN=Test Root", "-days", "3650", "-set_serial", "1", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    run("x509", "-in", "root.pem", "-outform", "DER", "-out", os.path.join(stores, "ROOT", "root.crt"), cwd=work)

    def issue(name, subject, issuer, serial, ext):
        run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", subject, cwd=work)
        run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key", "-set_serial",
            str(serial), "-days", "3650", "-out", name + ".pem", "-extfile", "ext.cnf", "-extensions", ext, cwd=work)

    issue("inter", "/CN=Test Intermediate", "root", 2, "ca")
    with open(os.path.join(work, "inter.pem")) as f:
        write(os.path.join(stores, "CA", "inter.pem"), f.read())
    issue("leaf", "/CN=Test Signer/OU=Test Unit/CN=Second Name", "inter", 255, "leaf")
    issue("enc", "/CN=Test Encipherer", "inter", 3, "enc")
    issue("revoked", "/CN=Test Revoked", "inter", 4, "leaf")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "own.key", "-out", "own.pem", "-subj",
        "/CN=Test Own/O=Test Org", "-days", "3650", cwd=work)
    # A forged twin of the user's own certificate: the same name, another key.
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "twin.key", "-out", "twin.pem", "-subj",
        "/CN=Test Own/O=Test Org", "-days", "3650", cwd=work)
    for name, friendly in (("leaf", "Test Signer"), ("own", "Test Own"), ("enc", "Test Encipherer"),
                           ("revoked", "Test Revoked")):
        target = os.path.join(stores, "MY", name + ".p12")
        run("pkcs12", "-export", "-in", name + ".pem", "-inkey", name + ".key", "-out", target, "-passout", "pass:",
            "-name", friendly, cwd=work)
        os.chmod(target, 0o600)

    # Revocation lists of the intermediate: number 5 (empty) and 255 (revokes "revoked").
    db = os.path.join(work, "ca.db")
    write(db, "")
    write(os.path.join(work, "ca.cnf"), """
[ca]
default_ca = test
[test]
database = %s
crlnumber = %s
new_certs_dir = %s
serial = %s
policy = any
default_md = sha256
default_crl_days = 3650
crl_extensions = crl_ext
[any]
commonName = supplied
organizationalUnitName = optional
[crl_ext]
authorityKeyIdentifier = keyid
""" % (db, os.path.join(work, "crlnumber"), work, os.path.join(work, "serial")))
    write(os.path.join(work, "serial"), "40\n")
    # A leaf that expired on 1 January 1950 (the UTCTime year 50).
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key", "-out", "expired.csr", "-subj",
        "/CN=Test Expired/OU=Test Unit", cwd=work)
    run("ca", "-config", "ca.cnf", "-batch", "-notext", "-in", "expired.csr", "-keyfile", "inter.key", "-cert",
        "inter.pem", "-startdate", "19490101000000Z", "-enddate", "500101000000Z", "-extfile", "ext.cnf",
        "-extensions", "leaf", "-out", "expired.pem", cwd=work)
    write(os.path.join(work, "crlnumber"), "05\n")
    run("ca", "-config", "ca.cnf", "-gencrl", "-keyfile", "inter.key", "-cert", "inter.pem", "-out", "crl5.pem", cwd=work)
    run("ca", "-config", "ca.cnf", "-revoke", "revoked.pem", "-keyfile", "inter.key", "-cert", "inter.pem",
        cwd=work)
    write(os.path.join(work, "crlnumber"), "FF\n")
    run("ca", "-config", "ca.cnf", "-gencrl", "-keyfile", "inter.key", "-cert", "inter.pem", "-out", "crl255.pem", cwd=work)
    for n in ("5", "255"):
        run("crl", "-in", "crl%s.pem" % n, "-outform", "DER", "-out", "crl%s.der" % n, cwd=work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
