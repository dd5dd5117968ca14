"""Runs the signing example with a throw-away user store and checks its work.

A root and a signing certificate are made with the openssl command (the key goes into
the user's "MY" store as a PKCS #12 file, the root into "ROOT") under a temporary
TAMBERLY_APPDATA_DIR. The example must print that the signed form's signatures are valid
and the changed form's invalid, and `openssl cms -verify` must accept the signature over
the bytes the example wrote; a changed byte must make openssl refuse it.

    check_signform.py <tb_signform> <form>
"""
import os
import subprocess
import sys
import tempfile


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    program, form = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as root:
        work = os.path.join(root, "work")
        appdata = os.path.join(root, "appdata")
        stores = os.path.join(appdata, "tamberly", "certificates")
        for d in (work, os.path.join(stores, "MY"), os.path.join(stores, "ROOT"), os.path.join(root, "windows")):
            os.makedirs(d, mode=0o700)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
                "-subj", "/CN=Example Root", "-days", "365", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
                "-subj", "/CN=Ada Lovelace/emailAddress=ada@example.org", cwd=work)
        with open(os.path.join(work, "ext.cnf"), "w") as f:
            f.write("[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n")
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "7",
                "-days", "365", "-out", "signer.pem", "-extfile", "ext.cnf", "-extensions", "leaf", cwd=work)
        p12 = os.path.join(stores, "MY", "signer.p12")
        openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", p12, "-passout", "pass:",
                "-name", "Ada Lovelace", cwd=work)
        os.chmod(p12, 0o600)
        openssl("x509", "-in", "root.pem", "-outform", "DER", "-out", os.path.join(stores, "ROOT", "root.cer"),
                cwd=work)

        env = dict(os.environ, TAMBERLY_APPDATA_DIR=appdata, TAMBERLY_WINDOWS_DIR=os.path.join(root, "windows"))
        run = subprocess.run([program, form, work], env=env, capture_output=True, text=True, timeout=120)
        sys.stdout.write(run.stdout)
        failures = []
        if run.returncode != 0:
            failures.append("the example ended with %d: %s" % (run.returncode, run.stderr.strip()[-2000:]))
        if "signed form: valid" not in run.stdout:
            failures.append("the signed form does not read valid")
        if "changed form: invalid" not in run.stdout:
            failures.append("the changed form does not read invalid")
        verify = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", "signature.p7s", "-content",
                  "signed.bin", "-CAfile", "root.pem", "-out", os.devnull]
        if not failures:
            if subprocess.run(verify, cwd=work, capture_output=True).returncode != 0:
                failures.append("openssl cms -verify refuses the signature")
            printed = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in",
                                      "signature.p7s"], cwd=work, capture_output=True, text=True).stdout
            if "sha256" not in printed or "eContent: <ABSENT>" not in printed:
                failures.append("the signature is not a detached SHA-256 signature")
            with open(os.path.join(work, "signed.bin"), "rb") as f:
                data = bytearray(f.read())
            data[len(data) // 2] ^= 1
            with open(os.path.join(work, "signed.bin"), "wb") as f:
                f.write(data)
            if subprocess.run(verify, cwd=work, capture_output=True).returncode == 0:
                failures.append("openssl cms -verify accepts a changed byte")
        for f in failures:
            print("check_signform: " + f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
