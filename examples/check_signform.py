"""Runs the signing example with a throw-away user store and checks its work.

A root and a signing certificate are made with the openssl command (the key goes into
the user's "MY" store as a PKCS #12 file, the root into "ROOT") under a temporary
TAMBERLY_APPDATA_DIR. The example must print that the signed form's signatures are valid
and the changed form's invalid, and that a copy of the changed form without the signature
item's data ("stripped") is invalid too and its button names no signer; `openssl cms
-verify` must accept the signature over the bytes the example wrote, and a changed byte
must make openssl refuse it.

    check_signform.py <tb_signform> <form>
    check_signform.py <form> -- <command line ...>

The second form runs any program that takes the form and the output folder as its last two
arguments (the Java example SignFormExample).
"""
import os
import subprocess
import sys
import tempfile

from signing_store import make_store


def main():
    if "--" in sys.argv:
        form = sys.argv[1]
        command = sys.argv[sys.argv.index("--") + 1:]
    else:
        form = sys.argv[2]
        command = [sys.argv[1]]
    with tempfile.TemporaryDirectory() as root:
        work = os.path.join(root, "work")
        os.makedirs(work, mode=0o700)
        env = make_store(root, work)
        run = subprocess.run(command + [form, work], env=env, capture_output=True, text=True, timeout=120)
        sys.stdout.write(run.stdout)
        failures = []
        if run.returncode != 0:
            failures.append("the example ended with %d: %s" % (run.returncode, run.stderr.strip()[-2000:]))
        if "signed form: valid" not in run.stdout:
            failures.append("the signed form does not read valid")
        if "changed form: invalid" not in run.stdout:
            failures.append("the changed form does not read invalid")
        if "stripped form: invalid" not in run.stdout.splitlines():
            failures.append("the form without its signature data does not read invalid")
        shown = [line for line in run.stdout.splitlines() if line.startswith("stripped form, button's signer:")]
        if len(shown) != 1 or "Ada Lovelace" in shown[0]:
            failures.append("the stripped form's button still names its signer: %r" % shown)
        # A program that reads the signer back names the store's signing certificate.
        if "signed by:" in run.stdout and "signed by: Ada Lovelace" not in run.stdout:
            failures.append("the signer read back is not the store's certificate")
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
