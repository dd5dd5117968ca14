#!/usr/bin/env python3
"""A private CUPS scheduler with one queue whose backend records every job, for tests.

    cups_queue.py [--queue NAME] [--jobs DIR] -- PROGRAM [ARGS...]

starts cupsd in the foreground on a folder of its own (configuration, spool, logs, cache,
state and a server-binary folder holding the recording backend; one unix socket in that
folder is its only listener: no network port, no browsing), adds the queue NAME (default
"tbtest") on that backend, runs PROGRAM with CUPS_SERVER naming the socket, waits (at most
60 s) for the jobs it sent to end, stops cupsd whatever happens and exits with PROGRAM's
status. Each job the backend receives leaves <jobs>/<job-id>.data (the job's bytes) and
<jobs>/<job-id>.json (the backend's argument list: argv[4] is the number of copies asked).
Without --jobs they stay in a temporary folder that is removed at the end.

Tests in Python use the class PrivateQueue directly. A scheduler that cannot start, a
queue that cannot be added and a job that never arrives are errors (CupsQueueError), so a
test built on them fails rather than skips.

Works as root (the scheduler then runs its filters as the unprivileged user "lp"; the
backend, mode 0700, runs as root and may write the jobs folder) and as any other user
(everything runs as that user)."""
import argparse
import ctypes
import grp
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Time the scheduler may take to answer after its start.
START_LIMIT_S = 30
# Time a job may take from its submission to the backend's record.
JOB_LIMIT_S = 60
# Time the scheduler may take to end after SIGTERM before it is killed.
STOP_LIMIT_S = 10
# Time one administration command (lpadmin, lpstat) may take.
COMMAND_LIMIT_S = 30

# The backend cupsd runs for each job: with no argument it lists its device (what
# lpinfo -v asks); with five or six it records its argument list and the job's bytes (the
# file named by the sixth, else standard input) in the folder its device URI names.
BACKEND = r'''#!{python}
import json, os, sys
if len(sys.argv) == 1:
    print('direct recorder "Unknown" "Recording backend"')
    sys.exit(0)
if len(sys.argv) not in (6, 7):
    sys.stderr.write("ERROR: usage: recorder job-id user title copies options [file]\n")
    sys.exit(1)
uri = os.environ.get("DEVICE_URI", "")
folder = uri.split(":", 1)[1] if ":" in uri else ""
if not folder.startswith("/"):
    sys.stderr.write("ERROR: device URI names no folder: %s\n" % uri)
    sys.exit(1)
job = sys.argv[1]
if len(sys.argv) == 7:
    with open(sys.argv[6], "rb") as f:
        data = f.read()
else:
    data = sys.stdin.buffer.read()
with open(os.path.join(folder, job + ".data"), "wb") as f:
    f.write(data)
# The argument list is written last, under a name it takes at once when complete: a
# reader that finds it finds the job's bytes too.
part = os.path.join(folder, job + ".json.part")
with open(part, "w") as f:
    json.dump(sys.argv, f)
os.rename(part, os.path.join(folder, job + ".json"))
sys.exit(0)
'''


def _end_with_parent():
    """In the started scheduler, before it runs: the kernel sends it SIGTERM when the
    process that started it ends, even killed, so no scheduler outlives its test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class CupsQueueError(RuntimeError):
    """The private scheduler or its queue failed; the message holds the scheduler's log."""


def _find(program, folders):
    for folder in folders:
        path = os.path.join(folder, program)
        if os.access(path, os.X_OK):
            return path
    found = shutil.which(program)
    if not found:
        raise CupsQueueError(f"{program} not found (Debian packages cups-daemon, cups-client)")
    return found


class PrivateQueue:
    """A private cupsd with one recording queue; a context manager that stops it on exit.

    env: the environment for programs that should print to it (CUPS_SERVER and
    CUPS_SERVERROOT set). jobs: the folder the backend writes into."""

    def __init__(self, queue="tbtest", jobs=None, cupsd=None):
        self.queue = queue
        self.cupsd = cupsd or os.environ.get("TB_CUPSD") or _find("cupsd", ["/usr/sbin", "/sbin"])
        self.lpadmin = _find("lpadmin", ["/usr/sbin", "/sbin"])
        self.lpstat = _find("lpstat", ["/usr/bin"])
        self.system_bin = "/usr/lib/cups"
        self.proc = None
        self.log = None
        # A short folder name: the socket's path must fit a sockaddr_un (108 bytes).
        base = tempfile.gettempdir()
        self.root = tempfile.mkdtemp(prefix="tbcups", dir=base if len(base) <= 64 else "/tmp")
        self.jobs = os.path.realpath(jobs) if jobs else os.path.join(self.root, "jobs")
        self.socket = os.path.join(self.root, "cups.sock")
        self.env = dict(os.environ)
        self.env["CUPS_SERVER"] = self.socket
        self.env["CUPS_SERVERROOT"] = os.path.join(self.root, "etc")
        # Clients must not ask for a password or read a user's own defaults.
        self.env.pop("CUPS_USER", None)
        self.env["HOME"] = os.path.join(self.root, "home")

    # -- set-up -------------------------------------------------------------------------

    def _write(self, path, text, mode=0o644):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def _layout(self):
        as_root = os.getuid() == 0
        r = self.root
        os.chmod(r, 0o755)
        for sub in ("etc", "etc/ppd", "etc/ssl", "spool", "spool/tmp", "log", "cache", "state",
                    "bin", "bin/backend", "bin/filter", "bin/daemon", "home"):
            os.makedirs(os.path.join(r, sub), mode=0o755, exist_ok=True)
        os.makedirs(self.jobs, exist_ok=True)
        # The scheduler runs helpers (cups-exec, which starts every filter and backend) from
        # its server-binary folder: the system's, linked into the private one.
        for name in ("cups-exec",):
            os.symlink(os.path.join(self.system_bin, "daemon", name), os.path.join(r, "bin", "daemon", name))
        self._write(os.path.join(r, "bin", "backend", "recorder"),
                    BACKEND.replace("{python}", sys.executable or "/usr/bin/python3"),
                    # As root, a backend that only its owner may run runs as root (so it
                    # may write the jobs folder); any other user runs everything as itself.
                    0o700)
        if as_root:
            user, group = ("lp", "lp")
            try:
                pwd.getpwnam(user)
                grp.getgrnam(group)
            except KeyError:
                user, group = ("nobody", "nogroup")
            system_group = "root"
        else:
            user = pwd.getpwuid(os.getuid()).pw_name
            group = grp.getgrgid(os.getgid()).gr_name
            system_group = group
        self._write(os.path.join(r, "etc", "cups-files.conf"), f"""\
User {user}
Group {group}
SystemGroup {system_group}
ServerRoot {r}/etc
ServerBin {r}/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot {r}/spool
TempDir {r}/spool/tmp
CacheDir {r}/cache
StateDir {r}/state
AccessLog {r}/log/access_log
ErrorLog {r}/log/error_log
PageLog {r}/log/page_log
Printcap {r}/state/printcap
ServerKeychain {r}/etc/ssl
CreateSelfSignedCerts no
FileDevice no
""")
        self._write(os.path.join(r, "etc", "cupsd.conf"), f"""\
LogLevel debug
Listen {self.socket}
Browsing Off
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultAuthType None
MaxJobs 100
PreserveJobFiles No
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
""")
        self._write(os.path.join(r, "etc", "client.conf"), f"ServerName {self.socket}\n")

    def _run(self, args, limit=COMMAND_LIMIT_S):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=limit)

    def error_log(self):
        try:
            with open(os.path.join(self.root, "log", "error_log"), errors="replace") as f:
                lines = f.readlines()
        except OSError:
            lines = []
        try:
            with open(os.path.join(self.root, "log", "cupsd.out"), errors="replace") as f:
                lines += f.readlines()
        except OSError:
            pass
        return "".join(lines[-60:])

    def _fail(self, what):
        etc = os.path.join(self.root, "etc")
        try:
            checked = subprocess.run([self.cupsd, "-t", "-c", os.path.join(etc, "cupsd.conf"), "-s",
                                      os.path.join(etc, "cups-files.conf")],
                                     capture_output=True, text=True, timeout=COMMAND_LIMIT_S)
            check = checked.stdout + checked.stderr
        except (OSError, subprocess.TimeoutExpired) as e:
            check = str(e)
        raise CupsQueueError(f"{what}\n--- cupsd -t ---\n{check}\n--- cupsd log (last lines) ---\n{self.error_log()}")

    def start(self):
        try:
            self._layout()
            self.log = open(os.path.join(self.root, "log", "cupsd.out"), "w")
            etc = os.path.join(self.root, "etc")
            try:
                self.proc = subprocess.Popen(
                    [self.cupsd, "-f", "-c", os.path.join(etc, "cupsd.conf"), "-s", os.path.join(etc, "cups-files.conf")],
                    stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, env=self.env,
                    preexec_fn=_end_with_parent)
            except OSError as e:
                self._fail(f"cupsd could not be started: {e}")
            deadline = time.monotonic() + START_LIMIT_S
            while True:
                if self.proc.poll() is not None:
                    self._fail(f"cupsd ended with status {self.proc.returncode} while starting")
                if os.path.exists(self.socket) and self._run([self.lpstat, "-r"]).returncode == 0:
                    break
                if time.monotonic() > deadline:
                    self._fail(f"cupsd did not answer within {START_LIMIT_S} s")
                time.sleep(0.2)
            added = self._run([self.lpadmin, "-p", self.queue, "-E", "-v", f"recorder:{self.jobs}"])
            if added.returncode != 0:
                self._fail(f"lpadmin could not add {self.queue}: {added.stderr.strip()}")
            accepting = self._run([self.lpstat, "-a", self.queue])
            if accepting.returncode != 0 or "accepting" not in accepting.stdout:
                self._fail(f"queue {self.queue} does not accept jobs: {accepting.stdout}{accepting.stderr}")
        except BaseException:
            self.stop()
            raise
        return self

    # -- jobs ---------------------------------------------------------------------------

    def records(self):
        """{job id: (argv, bytes)} of every job the backend has recorded so far."""
        out = {}
        for name in os.listdir(self.jobs):
            if name.endswith(".json"):
                job = name[:-5]
                with open(os.path.join(self.jobs, name)) as f:
                    argv = json.load(f)
                with open(os.path.join(self.jobs, job + ".data"), "rb") as f:
                    out[int(job)] = (argv, f.read())
        return out

    def wait_jobs(self, count, limit=JOB_LIMIT_S):
        """The first <count> recorded jobs in job-id order, each (argv, bytes); fails with the
        scheduler's log when they have not all arrived within <limit> seconds."""
        deadline = time.monotonic() + limit
        while True:
            got = self.records()
            if len(got) >= count:
                return [got[j] for j in sorted(got)][:count]
            if self.proc.poll() is not None:
                self._fail(f"cupsd ended with status {self.proc.returncode} before {count} job(s) arrived")
            if time.monotonic() > deadline:
                self._fail(f"{len(got)} of {count} job(s) reached the backend within {limit} s")
            time.sleep(0.2)

    def wait_idle(self, limit=JOB_LIMIT_S):
        """Waits until the scheduler holds no job that has not ended (lpstat -o lists none);
        fails with its log after <limit> seconds."""
        deadline = time.monotonic() + limit
        while True:
            pending = self._run([self.lpstat, "-o"])
            if pending.returncode == 0 and not pending.stdout.strip():
                return
            if time.monotonic() > deadline:
                self._fail(f"jobs still pending after {limit} s: {pending.stdout}{pending.stderr}")
            time.sleep(0.2)

    # -- end ----------------------------------------------------------------------------

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.log is not None:
            self.log.close()
            self.log = None
        if os.environ.get("TB_CUPS_KEEP"):
            sys.stderr.write(f"cups_queue: kept {self.root}\n")
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--queue", default="tbtest")
    ap.add_argument("--jobs", help="folder for the recorded jobs (kept)")
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        ap.error("no program to run")
    try:
        with PrivateQueue(args.queue, args.jobs) as q:
            status = subprocess.call(program, env=q.env)
            # The jobs the program sent reach the backend before the scheduler stops.
            q.wait_idle()
            return status
    except CupsQueueError as e:
        sys.stderr.write(f"cups_queue: {e}\n")
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
