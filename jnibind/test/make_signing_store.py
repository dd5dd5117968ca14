#!/usr/bin/env python3
"""Makes the signing examples' throw-away store (examples/signing_store.py: a root, and a
signer "Ada Lovelace" whose key is in the user's MY store) where run_with_pki.py wants it:

    make_signing_store.py <work folder> <application data folder>

The certificates and keys go into <work folder>, the stores under <application data folder>."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from signing_store import make_store  # noqa: E402


def main():
    work, appdata = sys.argv[1], sys.argv[2]
    os.makedirs(work, mode=0o700, exist_ok=True)
    with tempfile.TemporaryDirectory() as root:
        make_store(root, work)
        shutil.move(os.path.join(root, "appdata"), appdata)
    return 0


if __name__ == "__main__":
    sys.exit(main())
