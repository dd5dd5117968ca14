#!/usr/bin/env python3
"""Makes a small PKI for the certificate engine's tests with the openssl command line.

Nothing of it is committed: every run makes fresh keys. Usage:

    make_pki.py OUTDIR [--cdp-url URL]

OUTDIR receives, for every certificate NAME, NAME.pem (certificate), NAME.key
(unencrypted PKCS #8 key), and the revocation lists *.crl.pem / *.crl (DER). It also lays
out stores as the engine reads them:

    OUTDIR/appdata/tamberly/certificates/{MY,CA,ROOT}   (TAMBERLY_APPDATA_DIR=OUTDIR/appdata)
    OUTDIR/windows/certificates/{CA,ROOT}               (TAMBERLY_WINDOWS_DIR=OUTDIR/windows)

and writes OUTDIR/pki.json: {"certs": {NAME: {"pem", "key", "issuer", "subject"}},
"crls": {NAME: {"pem", "der", "number"}}, "passwords": {...}, "stores": {...}}.

Valid certificates run from 2020-01-01 to 2040-01-01 (UTCTime). Expired ones end at the
UTCTime 500101000000Z, which is 1 January 1950.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

VALID = ("20200101000000Z", "20400101000000Z")
EXPIRED = ("19490101000000Z", "500101000000Z")
FUTURE = ("20400101000000Z", "20450101000000Z")

MY_PASSWORD = "pki-password"

CA_CNF = """\
[ca]
default_ca = CA_default
[CA_default]
database = {db}/index.txt
new_certs_dir = {db}
serial = {db}/serial
crlnumber = {db}/crlnumber
default_md = sha256
default_crl_days = 30
policy = pol
unique_subject = no
[pol]
commonName = optional
"""


def run(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise SystemExit("command failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r.stdout


class Pki:
    def __init__(self, out, cdp_url=None):
        self.out = out
        self.cdp_url = cdp_url
        self.tmp = tempfile.mkdtemp(prefix="pki-", dir=out)
        self.certs = {}
        self.crls = {}
        self.serial = 0x1000

    def path(self, name):
        return os.path.join(self.out, name)

    def key(self, name, bits=2048):
        k = self.path(name + ".key")
        if not os.path.exists(k):
            run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits, "-out", k])
            os.chmod(k, 0o600)
        return k

    def db(self, issuer):
        """The openssl ca database of an issuer (one per issuer, for its revocations)."""
        d = os.path.join(self.tmp, "db-" + issuer)
        if not os.path.isdir(d):
            os.makedirs(d)
            open(os.path.join(d, "index.txt"), "w").close()
            with open(os.path.join(d, "serial"), "w") as f:
                f.write("%04X\n" % self.serial)
            self.serial += 0x100
            with open(os.path.join(d, "crlnumber"), "w") as f:
                f.write("01\n")
            with open(os.path.join(d, "ca.cnf"), "w") as f:
                f.write(CA_CNF.format(db=d))
        return d

    def issue(self, name, subject, issuer, ext, dates=VALID, key_name=None, issuer_key=None, issuer_cert=None,
              serial=None, md="sha256"):
        """Issues NAME.pem. issuer None: self-signed. ext: extension lines ("" gives a v1
        certificate)."""
        key = self.key(key_name or name)
        csr = os.path.join(self.tmp, name + ".csr")
        run(["openssl", "req", "-new", "-key", key, "-subj", subject, "-out", csr])
        db = self.db(issuer or name)
        if serial is not None:
            with open(os.path.join(db, "serial"), "w") as f:
                f.write("%s\n" % serial)
        args = ["openssl", "ca", "-batch", "-config", os.path.join(db, "ca.cnf"), "-in", csr,
                "-out", self.path(name + ".pem"), "-startdate", dates[0], "-enddate", dates[1],
                "-notext", "-preserveDN", "-md", md]
        if issuer is None:
            args += ["-selfsign", "-keyfile", key]
        else:
            args += ["-cert", issuer_cert or self.path(issuer + ".pem"),
                     "-keyfile", issuer_key or self.path(issuer + ".key")]
        if ext:
            e = os.path.join(self.tmp, name + ".ext")
            with open(e, "w") as f:
                f.write("[e]\n" + ext + "\n")
            args += ["-extfile", e, "-extensions", "e"]
        run(args)
        self.certs[name] = {"pem": self.path(name + ".pem"), "key": key, "issuer": issuer, "subject": subject}
        return self.path(name + ".pem")

    def revoke(self, issuer, name):
        db = self.db(issuer)
        run(["openssl", "ca", "-batch", "-config", os.path.join(db, "ca.cnf"), "-revoke", self.path(name + ".pem"),
             "-cert", self.path(issuer + ".pem"), "-keyfile", self.path(issuer + ".key")])

    def crl(self, name, issuer, number, last="20200101000000Z", next_="20400101000000Z", exts=None):
        """A revocation list of the issuer's revocations so far; by default current until
        2040, so that the tests do not age. exts: extension lines of the list."""
        db = self.db(issuer)
        with open(os.path.join(db, "crlnumber"), "w") as f:
            f.write("%02X\n" % number if number < 256 else "%04X\n" % number)
        pem = self.path(name + ".crl.pem")
        args = ["openssl", "ca", "-batch", "-config", os.path.join(db, "ca.cnf"), "-gencrl", "-out", pem,
                "-cert", self.path(issuer + ".pem"), "-keyfile", self.path(issuer + ".key")]
        args += ["-crl_lastupdate", last, "-crl_nextupdate", next_]
        if exts:
            cnf = os.path.join(db, "crlexts-%s.cnf" % name)
            with open(os.path.join(db, "ca.cnf")) as f:
                base = f.read()
            with open(cnf, "w") as f:
                f.write(base + "[crlexts]\n" + exts + "\n")
            args[args.index("-config") + 1] = cnf
            args += ["-crlexts", "crlexts"]
        run(args)
        der = self.path(name + ".crl")
        run(["openssl", "crl", "-in", pem, "-outform", "DER", "-out", der])
        self.crls[name] = {"pem": pem, "der": der, "number": number, "issuer": issuer}


CA_EXT = ("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid")
ROOT_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash"
LEAF_EXT = ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid")


def build(out, cdp_url=None):
    os.makedirs(out, exist_ok=True)
    p = Pki(out, cdp_url)
    leaf_ext = LEAF_EXT
    if cdp_url:
        leaf_ext += "\ncrlDistributionPoints=URI:" + cdp_url

    # The main chain.
    p.issue("root", "/CN=Test Root/O=Tamberly Test", None, ROOT_EXT)
    p.issue("inter", "/CN=Test Intermediate/O=Tamberly Test", "root", CA_EXT)
    p.issue("leaf", "/CN=Test Leaf/O=Tamberly Test", "inter", leaf_ext)
    p.issue("signer", "/CN=Test Signer/O=Tamberly Test", "inter", leaf_ext)
    p.issue("leaf_v1", "/CN=Version One Leaf/O=Tamberly Test", "inter", "")

    # Times.
    p.issue("leaf_expired", "/CN=Expired Leaf/O=Tamberly Test", "inter", leaf_ext, dates=EXPIRED)
    p.issue("leaf_future", "/CN=Future Leaf/O=Tamberly Test", "inter", leaf_ext, dates=FUTURE)
    p.issue("inter_expired", "/CN=Expired Intermediate/O=Tamberly Test", "root", CA_EXT, dates=EXPIRED)
    p.issue("leaf_of_expired", "/CN=Leaf Of Expired/O=Tamberly Test", "inter_expired", leaf_ext)

    # Revocation: lists of the intermediate numbered 5 and 255, both naming leaf_revoked;
    # an outdated list (number 3) that names leaf_old_revoked; an empty list of the root.
    p.issue("leaf_revoked", "/CN=Revoked Leaf/O=Tamberly Test", "inter", leaf_ext)
    p.issue("leaf_old_revoked", "/CN=Old Revoked Leaf/O=Tamberly Test", "inter", leaf_ext)
    p.revoke("inter", "leaf_old_revoked")
    p.crl("inter_3", "inter", 3, last="20000101000000Z", next_="20010101000000Z")
    # Later lists name only leaf_revoked: take leaf_old_revoked off the database again.
    idx = os.path.join(p.db("inter"), "index.txt")
    with open(idx) as f:
        lines = [l for l in f if not (l.startswith("R") and "Old Revoked Leaf" in l)]
    with open(idx, "w") as f:
        f.writelines(lines)
    p.revoke("inter", "leaf_revoked")
    p.crl("inter_5", "inter", 5)
    p.crl("inter_255", "inter", 255)
    p.crl("root_1", "root", 1)
    # A delta list (number 256 over the base 255) that alone names leaf_delta_only, and a
    # partitioned list (an issuing distribution point: user certificates only).
    p.issue("leaf_delta_only", "/CN=Delta Only Leaf/O=Tamberly Test", "inter", leaf_ext)
    p.revoke("inter", "leaf_delta_only")
    p.crl("inter_delta_256", "inter", 256, exts="2.5.29.27=critical,DER:020200FF")
    p.crl("inter_idp_300", "inter", 300, exts="2.5.29.28=critical,DER:30038101FF")

    # A leaf that issues: no CA itself; and a CA without keyCertSign.
    p.issue("leaf_issuing", "/CN=Issuing Leaf/O=Tamberly Test", "inter",
            "basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid")
    p.issue("child_of_leaf", "/CN=Child Of Leaf/O=Tamberly Test", "leaf_issuing", leaf_ext)
    p.issue("ca_nocertsign", "/CN=CA Without CertSign/O=Tamberly Test", "root",
            "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,cRLSign\nsubjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid")
    p.issue("child_of_nocertsign", "/CN=Child Of NoCertSign/O=Tamberly Test", "ca_nocertsign", leaf_ext)

    # A self-signed twin of the root's name (another key), and a leaf it issued.
    p.issue("root_twin", "/CN=Test Root/O=Tamberly Test", None, ROOT_EXT)
    p.issue("leaf_of_twin", "/CN=Leaf Of Twin/O=Tamberly Test", "root_twin", leaf_ext)

    # An own self-signed certificate and a forged twin of it: same names and serial number,
    # another key.
    own_ext = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash"
    p.issue("own_self", "/CN=Own Self Signed/O=Tamberly Test", None, own_ext, serial="7A7A")
    p.issue("own_forged", "/CN=Own Self Signed/O=Tamberly Test", None, own_ext, serial="7A7A")

    # keyEncipherment only; an unknown critical extension.
    p.issue("leaf_kenc", "/CN=KeyEncipherment Leaf/O=Tamberly Test", "inter",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,keyEncipherment\nsubjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid")
    p.issue("leaf_crit", "/CN=Critical Unknown Leaf/O=Tamberly Test", "inter",
            leaf_ext + "\n1.3.6.1.4.1.55555.1=critical,DER:0500")

    # Path length: a CA with pathlen 0 above another CA.
    p.issue("inter_pl0", "/CN=PathLen Zero CA/O=Tamberly Test", "root",
            "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid")
    p.issue("sub_pl", "/CN=Below PathLen Zero/O=Tamberly Test", "inter_pl0", CA_EXT)
    p.issue("leaf_pl", "/CN=Leaf Below PathLen/O=Tamberly Test", "sub_pl", leaf_ext)

    # A chain of ten: deep_root, deep1 ... deep8, deep_leaf.
    p.issue("deep_root", "/CN=Deep Root/O=Tamberly Test", None, ROOT_EXT)
    prev = "deep_root"
    for i in range(1, 9):
        n = "deep%d" % i
        p.issue(n, "/CN=Deep CA %d/O=Tamberly Test" % i, prev, CA_EXT)
        prev = n
    p.issue("deep_leaf", "/CN=Deep Leaf/O=Tamberly Test", prev, leaf_ext)

    # A cross-issued pair: cross_a issued by cross_b and cross_b by cross_a, and a leaf.
    p.issue("cross_b0", "/CN=Cross B/O=Tamberly Test", None, ROOT_EXT, key_name="cross_b")
    p.issue("cross_a", "/CN=Cross A/O=Tamberly Test", "cross_b0", CA_EXT, issuer_key=p.path("cross_b.key"))
    p.issue("cross_b", "/CN=Cross B/O=Tamberly Test", "cross_a", CA_EXT)
    p.issue("cross_leaf", "/CN=Cross Leaf/O=Tamberly Test", "cross_a", leaf_ext)

    # Extensions for the data paths.
    p.issue("ext_demo", "/CN=Extension Demo/O=Tamberly Test", "inter",
            "basicConstraints=critical,CA:TRUE\n"
            "keyUsage=critical,digitalSignature,keyCertSign,cRLSign,decipherOnly\n"
            "certificatePolicies=1.2.3.4,1.2.3.5\n"
            "policyConstraints=requireExplicitPolicy:3,inhibitPolicyMapping:1\n"
            "inhibitAnyPolicy=0\n"
            "subjectAltName=email:demo@example.com,DNS:demo.example.com,URI:http://example.com/demo\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid")

    # Signature algorithms other than SHA-256.
    p.issue("leaf_sha1", "/CN=SHA1 Leaf/O=Tamberly Test", "inter", leaf_ext, md="sha1")

    # Stores.
    stores = {}
    user = os.path.join(out, "appdata", "tamberly", "certificates")
    machine = os.path.join(out, "windows", "certificates")
    for d in [os.path.join(user, s) for s in ("MY", "CA", "ROOT")] + [os.path.join(machine, s) for s in ("CA", "ROOT")]:
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o700)
    for n in ("root", "deep_root"):
        shutil.copy(p.path(n + ".pem"), os.path.join(user, "ROOT", n + ".pem"))
    for n in ("inter", "inter_expired", "ca_nocertsign", "inter_pl0", "sub_pl", "cross_a", "cross_b", "root_twin",
              "leaf_issuing") + tuple("deep%d" % i for i in range(1, 9)):
        shutil.copy(p.path(n + ".pem"), os.path.join(user, "CA", n + ".pem"))
    shutil.copy(p.crls["inter_5"]["der"], os.path.join(user, "CA", "inter_5.crl"))
    shutil.copy(p.crls["root_1"]["pem"], os.path.join(machine, "CA", "root_1.crl.pem"))
    # MY: leaf as PKCS #12 with an empty password; signer as PEM with an encrypted PKCS #8
    # key; own_self as PKCS #12 whose key needs a password.
    my = os.path.join(user, "MY")
    run(["openssl", "pkcs12", "-export", "-in", p.path("leaf.pem"), "-inkey", p.path("leaf.key"),
         "-certfile", p.path("inter.pem"), "-name", "Test Leaf Key", "-passout", "pass:",
         "-out", os.path.join(my, "leaf.p12")])
    shutil.copy(p.path("signer.pem"), os.path.join(my, "signer.pem"))
    run(["openssl", "pkcs8", "-topk8", "-in", p.path("signer.key"), "-v2", "aes-256-cbc",
         "-passout", "pass:" + MY_PASSWORD, "-out", os.path.join(my, "signer.key")])
    # own_self: the certificate in clear (listed without a password), the key sealed.
    run(["openssl", "pkcs12", "-export", "-in", p.path("own_self.pem"), "-inkey", p.path("own_self.key"),
         "-name", "Own Self", "-certpbe", "NONE", "-passout", "pass:" + MY_PASSWORD,
         "-out", os.path.join(my, "own_self.pfx")])
    for root, dirs, files in os.walk(os.path.join(out, "appdata")):
        for f in files:
            os.chmod(os.path.join(root, f), 0o600)
    stores = {"appdata": os.path.join(out, "appdata"), "windows": os.path.join(out, "windows"),
              "MY": my, "CA": os.path.join(user, "CA"), "ROOT": os.path.join(user, "ROOT"),
              "machine_CA": os.path.join(machine, "CA"), "machine_ROOT": os.path.join(machine, "ROOT")}

    shutil.rmtree(p.tmp)
    manifest = {"certs": p.certs, "crls": p.crls, "passwords": {"signer.key": MY_PASSWORD,
                "own_self.pfx": MY_PASSWORD, "leaf.p12": ""}, "stores": stores}
    with open(os.path.join(out, "pki.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
    return manifest


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    cdp = None
    if "--cdp-url" in args:
        i = args.index("--cdp-url")
        cdp = args[i + 1]
        del args[i:i + 2]
    build(os.path.abspath(args[0]), cdp)


if __name__ == "__main__":
    main()
