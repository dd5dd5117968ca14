#!/usr/bin/env python3
"""Runs a Java test program over a throw-away PKI in the user's certificate stores:

    run_with_pki.py <make_test_pki.py> -- <java command ...> {work}

A fresh folder holds the PKI's work files ({work} in the command stands for them), the
application data folder with the stores and the system's windows folder; the program runs
with TAMBERLY_APPDATA_DIR and TAMBERLY_WINDOWS_DIR naming them, and the folder is removed
afterwards. Its exit status is the program's (a PKI that cannot be made fails)."""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    sep = sys.argv.index("--")
    maker, command = sys.argv[1], sys.argv[sep + 1:]
    root = tempfile.mkdtemp(prefix="tb_jnibind_pki_")
    try:
        work, appdata, windows = (os.path.join(root, n) for n in ("work", "appdata", "windows"))
        os.makedirs(windows)
        made = subprocess.run([sys.executable, maker, work, appdata])
        if made.returncode != 0:
            print("FAILED the test PKI could not be made")
            return 1
        env = dict(os.environ, TAMBERLY_APPDATA_DIR=appdata, TAMBERLY_WINDOWS_DIR=windows)
        return subprocess.run([a.replace("{work}", work) for a in command], env=env).returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
