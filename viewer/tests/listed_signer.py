#!/usr/bin/env python3
"""A signer under a revocation list named by URL, and the list's server, for the viewer's
signing tests (the openssl command; no key is kept in the source tree).

    listed_signer.py serve <folder> <kind>
        Serves the folder's files on 127.0.0.1 at a port of its own, which it prints as a
        line: "answering" answers at once, "after:<seconds>" answers each request after that
        many seconds, "silent" accepts every connection and never answers. Each request is
        written as a line to <folder>.log. Runs until it is ended.

    listed_signer.py issue <work folder> <application data folder> <password> <name> <url> <list>
        Issues "<name>" by the viewer's test root (root.pem and root.key of the work folder,
        made by make_signing_pki.py) naming <url> as its revocation list, into the user's MY
        store as <name>.p12 (the key sealed with <password>), and writes the root's list
        (listing nothing, due in 30 days) to <list> (DER).
"""
import functools
import http.server
import os
import socketserver
import subprocess
import sys
import time


def serve(folder, kind):
    log = folder + ".log"

    class Files(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(log, "a") as f:
                f.write("asked\n")
            if kind.startswith("after:"):
                time.sleep(float(kind.split(":", 1)[1]))
            super().do_GET()

    class Silent(socketserver.BaseRequestHandler):
        def handle(self):
            with open(log, "a") as f:
                f.write("asked\n")
            while self.request.recv(4096):
                pass

    socketserver.ThreadingTCPServer.daemon_threads = True
    if kind == "silent":
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Silent)
    else:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Files, directory=folder))
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


def run(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def issue(work, appdata, password, name, url, target):
    ca = os.path.join(work, "ca-" + name.replace(" ", "-"))
    os.makedirs(ca, mode=0o700, exist_ok=True)
    for f, text in (("db", ""), ("serial", "1000\n"), ("crlnumber", "01\n")):
        with open(os.path.join(ca, f), "w") as out:
            out.write(text)
    with open(os.path.join(ca, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = t\n[t]\ndatabase = %s/db\ncrlnumber = %s/crlnumber\nnew_certs_dir = %s\n"
                "serial = %s/serial\npolicy = any\ndefault_md = sha256\ndefault_crl_days = 30\n"
                "unique_subject = no\n[any]\ncommonName = supplied\norganizationName = optional\n"
                "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n"
                "crlDistributionPoints = URI:%s\n" % (ca, ca, ca, ca, url))
    root_pem, root_key = os.path.join(work, "root.pem"), os.path.join(work, "root.key")
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
        "/CN=%s/O=Viewer Tests" % name, cwd=ca)
    run("ca", "-config", "ca.cnf", "-batch", "-notext", "-in", "leaf.csr", "-keyfile", root_key, "-cert", root_pem,
        "-extensions", "leaf", "-days", "30", "-out", "leaf.pem", cwd=ca)
    run("ca", "-config", "ca.cnf", "-gencrl", "-keyfile", root_key, "-cert", root_pem, "-out", "list.pem", cwd=ca)
    run("crl", "-in", "list.pem", "-outform", "DER", "-out", target, cwd=ca)
    p12 = os.path.join(appdata, "tamberly", "certificates", "MY", name.replace(" ", "-") + ".p12")
    run("pkcs12", "-export", "-in", "leaf.pem", "-inkey", "leaf.key", "-out", p12, "-name", name, "-certpbe", "NONE",
        "-passout", "pass:" + password, cwd=ca)
    os.chmod(p12, 0o600)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "serve":
        return serve(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 8 and sys.argv[1] == "issue":
        return issue(*sys.argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
