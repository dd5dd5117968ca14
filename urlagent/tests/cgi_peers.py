"""The peers of the agent's web-server runs, shared by check_cgi.py and check_cgi_answers.py:
a private user (HOME and XDG folders) with recorders in place of the desktop's openers,
Python's CGI server as it stands, curl, and the reading of a CGI answer."""
import os
import re
import select
import subprocess
import sys

# The server: Python's CGI handler as it stands. The handler drops to the user "nobody"
# when it can; here the programs run as the test's own user, whose folders they use.
CGI_SERVER = r"""
import http.server, os, sys
os.setuid = lambda uid: None
os.chdir(sys.argv[1])
class Server(http.server.ThreadingHTTPServer):
    pass
httpd = Server(("127.0.0.1", 0), http.server.CGIHTTPRequestHandler)
print("PORT", httpd.server_address[1], flush=True)
httpd.serve_forever()
"""

# The desktop's openers: each stand-in appends its arguments to <root>/<name>.txt.
DESKTOP_OPENERS = ("xdg-open", "xdg-email")


def private_env(root, stage):
    """The environment of a private user under `root` (its folders made here), with
    recorders of the desktop's openers first on PATH and no display."""
    for d in ("home", "tmp", "config", "share", "state", "path"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    os.makedirs(os.path.join(root, "run"), mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=root + "/home", XDG_RUNTIME_DIR=root + "/run", TMPDIR=root + "/tmp",
               XDG_CONFIG_HOME=root + "/config", XDG_DATA_HOME=root + "/share", XDG_STATE_HOME=root + "/state",
               TAMBERLY_INI=os.path.join(stage, "bin", "TamberlyAPI.ini"))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "GATEWAY_INTERFACE", "TAMBERLY_APPDATA_DIR",
                 "TAMBERLY_COMMON_APPDATA_DIR"):
        env.pop(name, None)
    pathdir = os.path.join(root, "path")
    for name in DESKTOP_OPENERS:
        with open(os.path.join(pathdir, name), "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_record(root, name) + "'\n")
        os.chmod(os.path.join(pathdir, name), 0o755)
    env["PATH"] = pathdir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    return env


def opened_record(root, name="xdg-open"):
    """The file the stand-in of the opener `name` writes its arguments to."""
    return os.path.join(root, name + ".txt")


def desktop_handed(root, clear=False):
    """What reached the desktop's openers so far: {opener: its recorded arguments}; with
    `clear` the records are removed, so that the next call tells what came after."""
    found = {}
    for name in DESKTOP_OPENERS:
        path = opened_record(root, name)
        if os.path.exists(path):
            with open(path) as f:
                found[name] = f.read()
            if clear:
                os.unlink(path)
    return found


def start_cgi_server(www, env, log):
    """Python's CGI server serving `www` (its programs in www/cgi-bin): (process, port), or
    (process, None) when it did not start."""
    server = subprocess.Popen([sys.executable, "-u", "-c", CGI_SERVER, www], env=env, stdout=subprocess.PIPE,
                              stderr=log)
    ready, _, _ = select.select([server.stdout], [], [], 30)
    line = server.stdout.readline().decode() if ready else ""
    m = re.match(r"PORT (\d+)", line)
    return server, (int(m.group(1)) if m else None)


def curl(url, *args):
    """curl's exit status and what it received (headers and body) for the URL."""
    p = subprocess.run(["curl", "-sS", "-m", "120", "-D", "-"] + list(args) + [url], capture_output=True,
                       timeout=150)
    return p.returncode, p.stdout


def split(answer):
    """An answer read as a status line, header fields and a body: ({lower-case name: value}, body)."""
    head, _, body = answer.partition(b"\r\n\r\n")
    fields = {}
    for raw in head.split(b"\r\n")[1:]:
        name, _, value = raw.decode("latin-1").partition(":")
        fields.setdefault(name.strip().lower(), value.strip())
    return fields, body
