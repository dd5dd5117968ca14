"""Runs the Java signing example with a throw-away user store and checks its work.

A root and a signing certificate are made with the openssl command (the key goes into the
user's "MY" store as a PKCS #12 file, the root into "ROOT") under a temporary
TAMBERLY_APPDATA_DIR, as check_signform.py does for the C example. The example must print
that the signed data verifies and the changed data does not, and `openssl cms -verify`
must accept the signature it wrote over the data and refuse it over changed data.

    check_java_sign.py -- <java command line ...>

The data file and the signature file are appended to the command line.
"""
import os
import subprocess
import sys
import tempfile

from signing_store import make_store


def main():
    command = sys.argv[2:]
    with tempfile.TemporaryDirectory() as root:
        work = os.path.join(root, "work")
        os.makedirs(work, mode=0o700)
        env = make_store(root, work)
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            f.write(b"<claim><amount>120.50</amount><by>Ada Lovelace</by></claim>\n")
        signature = os.path.join(work, "signature.p7s")
        run = subprocess.run(command + [data, signature], env=env, capture_output=True, text=True, timeout=300)
        sys.stdout.write(run.stdout)
        failures = []
        if run.returncode != 0:
            failures.append("the example ended with %d: %s" % (run.returncode, run.stderr.strip()[-2000:]))
        for line in ("signed data: valid", "changed data: invalid"):
            if line not in run.stdout.splitlines():
                failures.append("no line '%s'" % line)
        if not failures:
            verify = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-CAfile",
                      os.path.join(work, "root.pem"), "-out", os.devnull, "-content"]
            if subprocess.run(verify + [data], capture_output=True).returncode != 0:
                failures.append("openssl cms -verify refuses the signature")
            changed = os.path.join(work, "changed.bin")
            with open(data, "rb") as f, open(changed, "wb") as g:
                g.write(f.read().replace(b"120.50", b"920.50"))
            if subprocess.run(verify + [changed], capture_output=True).returncode == 0:
                failures.append("openssl cms -verify accepts the signature over changed data")
        for f in failures:
            print("FAILED " + f)
        if failures:
            sys.exit(1)
        print("the Java signing example: openssl cms -verify agrees")


if __name__ == "__main__":
    main()
