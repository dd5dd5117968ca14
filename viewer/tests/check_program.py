#!/usr/bin/env python3
"""check_program.py VIEWER SAMPLE NEWER_FORM: runs of the staged viewer in a temporary HOME
(headless): -RunOnce twice (the second finds its marker); a form newer than the viewer is
refused with message 8010 and the viewer stays up empty, and ended by SIGTERM it writes
the preferences; SIGTERM ends a viewer reading a form whose compute loops 2^31 times, the fresh profile's filled with their defaults; a -t document is deleted once
read; a FIFO is refused at once; a form that cannot be loaded gives its message, with the
reader's reason, to an error form that a relaunched
viewer shows (the hand-off seen in the debug log), the start-up splash running from before
the API starts until the form is taken; --register (with the all-users trust points folder) and --unregister through the program, checked by desktop-file-validate;
and refused command lines end with status 2."""
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools, private_home  # noqa: E402

MSG_8010 = "The version of the form is higher than the version of the Viewer."
# A form whose one compute loops to 2147483647.
LOOP_FORM = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" xmlns:xfdl="http://www.tamberly.example/XFDL/6.5" version="6.5">
<globalpage sid="global"><global sid="global"/></globalpage>
<page sid="PAGE1"><global sid="global"/>
<field sid="N"><value>0</value></field>
<field sid="L"><value xfdl:compute="forLoop('N.value', '1', '2147483647', 'x')"></value></field>
</page>
</XFDL>
"""
# Time a viewer may take to end after SIGTERM before the check fails and it is killed.
SIGTERM_LIMIT_S = 60 * SCALE


def main():
    if missing_tools(("desktop-file-validate",)):
        return 1
    with private_home("viewer_runs_") as (home, env):
        env["XDG_DATA_DIRS"] = home + "/none"
        return runs(home, env)


def runs(home, env):
    viewer, sample, newer = sys.argv[1:4]
    check = Checks()

    def run_for(args, seconds, until=None):
        """Runs the viewer; a viewer that is still up after `seconds` is ended (None)."""
        return run_session(args, seconds, until=until)[:2]

    def run_session(args, seconds, during=None, until=None):
        """run_for in a session of its own, so that a viewer it relaunched (an error form)
        ends with it; `during(pid)` looks at the session while it is up. `until(err, pid)`,
        when given, ends the wait as soon as it holds; the viewer must then stay up for a
        second more. The waits scale with TB_WAIT_SCALE (a sanitizer build runs the viewer
        several times slower)."""
        p = subprocess.Popen([viewer] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True)
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: p.stderr.read1(4096), b"")))
        reader.start()

        def err_text():
            return b"".join(list(chunks)).decode("utf-8", "replace")

        end = time.monotonic() + seconds * SCALE
        while p.poll() is None and time.monotonic() < end:
            if until and until(err_text(), p.pid):
                end = min(end, time.monotonic() + SCALE)
                until = None
            time.sleep(0.05)
        seen = None
        if p.poll() is not None:
            reader.join()
            return p.returncode, err_text(), seen
        if during:
            seen = during(p.pid)
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=SIGTERM_LIMIT_S)
        except subprocess.TimeoutExpired:
            # A viewer that does not end on SIGTERM fails the check rather than holding the
            # run until the test's time-out.
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            check(False, "the viewer did not end on SIGTERM: %r" % args)
        reader.join()
        return None, err_text(), seen

    prefs = os.path.join(home, "share/Tamberly/Viewer 6.5/prefs")
    older = os.path.join(home, "share/Tamberly/Viewer 6.1/prefs")
    os.makedirs(older)
    with open(older + "/prefs.config", "w") as f:
        f.write("# 6.1\n")
    rc, err = run_for(["-RunOnce"], 60)
    check(rc == 0, "the first -RunOnce: %r %r" % (rc, err))
    check(os.path.exists(prefs + "/RunOnce"), "the marker")
    check(open(prefs + "/prefs.config").read() == "# 6.1\n", "the older preferences were copied")
    with open(prefs + "/prefs.config", "w") as f:
        f.write("# mine\n")
    rc, err = run_for(["-RunOnce"], 60)
    check(rc == 0 and open(prefs + "/prefs.config").read() == "# mine\n", "the second -RunOnce changes nothing")

    rc, err = run_for([newer], 8, until=lambda e, _: MSG_8010 in e)
    check(rc is None and MSG_8010 in err, "6.6 gives 8010 and the viewer stays up: %r %r" % (rc, err))

    # The run ended by SIGTERM wrote the preferences: a fresh profile got the preferences
    # form's defaults, next to what RunOnce copied.
    written = open(prefs + "/prefs.config").read()
    check("displayBoundingBoxes=" in written, "the defaults were written: %r" % written[:200])

    # A form whose compute loops 2147483647 times (525 bytes that kept the read busy for
    # hours): the read ends at the compute's loop limit, so SIGTERM sent while the viewer
    # reads it ends the viewer within the limit.
    loop = os.path.join(home, "loop.xfdl")
    with open(loop, "w") as f:
        f.write(LOOP_FORM)
    started = time.monotonic()
    rc, err = run_for([loop], 1)
    check(time.monotonic() - started < SIGTERM_LIMIT_S, "SIGTERM ended a viewer reading a hostile loop")

    # A FIFO is refused at once with its reason (the reading thread never waits on it), and
    # SIGTERM still ends the viewer.
    fifo = os.path.join(home, "pipe.xfdl")
    os.mkfifo(fifo, 0o600)
    rc, err = run_for([fifo], 8, until=lambda e, _: "not a regular file" in e)
    check(rc is None and "Unable to load form." in err and "not a regular file" in err,
          "a FIFO is refused and the viewer ends on SIGTERM: %r %r" % (rc, err))
    os.unlink(fifo)

    # A temporary document is deleted once it has been read.
    temp = os.path.join(home, "ZT_TMP_copy.xfdl")
    shutil.copy(sample, temp)
    rc, err = run_for(["-t", temp], 8, until=lambda e, _: not os.path.exists(temp))
    check(rc is None and not os.path.exists(temp), "-t deletes its file once read: %r" % err)

    # A form that cannot be loaded: the empty viewer stays, and its message goes to the error
    # form, written to a temporary file that a viewer relaunched with -error reads and
    # deletes; the debug log (switched on by its switch file) records the hand-off.
    logs = os.path.join(home, "log")
    os.makedirs(logs, mode=0o700)
    fd = os.open(os.path.join(logs, "lumaview.qvl"), os.O_CREAT | os.O_WRONLY, 0o600)
    os.close(fd)
    env["TAMBERLY_LOG_DIR"] = logs
    broken = os.path.join(home, "broken.xfdl")
    with open(broken, "w") as f:
        f.write("this is not a form\n")

    leader = []

    def error_viewers(pid):
        leader.append(str(pid))
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                args = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")
                if os.getsid(int(entry)) == pid and b"-error" in args:
                    found.append((int(entry), [a.decode() for a in args if a]))
            except OSError:
                pass
        return found

    def error_form_taken(err, pid):
        """The relaunched viewer has logged taking the error form it was handed."""
        try:
            text = open(os.path.join(logs, "lumaview.log"), encoding="utf-8", errors="replace").read()
        except OSError:
            return False
        if "invalid document structure" not in err or "delete detection successful" not in text:
            return False
        pids = {str(p) for p, _ in error_viewers(pid)}
        return any(line.split(" ")[1:2] and line.split(" ")[1] in pids and
                   "CFormViewer::ReadingThreadProc taken" in line for line in text.splitlines())

    rc, err, relaunched = run_session([broken], 10, error_viewers, error_form_taken)
    check(rc is None and "Unable to load form." in err, "a broken form leaves the viewer up: %r %r" % (rc, err))
    check("invalid document structure" in err, "the reader's reason follows the message: %r" % err)
    log = open(os.path.join(logs, "lumaview.log"), encoding="utf-8", errors="replace").read()
    handed = re.search(r'Launch error form file "([^"]+)" delete detection successful', log)
    check(handed is not None, "the error form was handed over: %r" % log[-2000:])
    if handed:
        form = handed.group(1)
        check(os.path.basename(form).startswith("ZT_TMP_") and not os.path.exists(form),
              "the error form's file was taken: %r" % form)
        check(len(relaunched or []) == 1 and relaunched[0][1][1:] == ["-error", form],
              "one viewer relaunched on it: %r" % relaunched)
        if relaunched:
            # The relaunched viewer read the form and reported nothing of its own.
            tid = str(relaunched[0][0])
            own = [line for line in log.splitlines() if line.split(" ")[1:2] == [tid]]
            check(any("CFormViewer::ReadingThreadProc taken, message 0" in line for line in own),
                  "the error viewer took the form it read: %r" % own)
            check(not any("ReportAppMsg" in line for line in own), "the error form loaded: %r" % own)
    # The start-up splash ran from before the API started until the form was taken (a quick
    # start-up never shows it), and the progress went on meanwhile.
    first = [line.split(" ", 2)[2] for line in log.splitlines() if line.split(" ")[1:2] == leader[:1]]
    marks = [m for m in first if m.startswith("CSplashDialog::") or m.startswith("CFormViewer::ReadingThreadProc")
             or m.startswith("VIEWER_INIFILE_APPNAME")]
    check(marks[:1] == ["CSplashDialog::Start"] and "CSplashDialog::End" in marks and
          marks.index("CSplashDialog::End") > marks.index('VIEWER_INIFILE_APPNAME "Viewer"'),
          "the splash's start and end: %r" % marks)
    check(not any("Call to ProgressManager failed" in m for m in first), "progress reported: %r" % first)
    del env["TAMBERLY_LOG_DIR"]

    env["TAMBERLY_COMMON_APPDATA_DIR"] = home + "/common"
    os.makedirs(home + "/common")
    rc, err = run_for(["--register"], 60)
    desktop = os.path.join(home, "share/applications/lumaview.desktop")
    check(rc == 0 and os.path.exists(desktop), "--register: %r %r" % (rc, err))
    check(os.path.isdir(home + "/common/Tamberly/KTRV47TrustPoints"), "the trust points folder was made")
    v = subprocess.run(["desktop-file-validate", desktop], capture_output=True)
    check(v.returncode == 0 and not v.stdout, "desktop-file-validate: %r" % v.stdout)
    check(("Exec=\"%s\" %%f" % os.path.realpath(viewer)) in open(desktop).read(), "Exec names the whole path")
    rc, err = run_for(["--unregister", "-Quiet"], 60)
    check(rc == 0 and not os.path.exists(desktop), "--unregister: %r" % err)

    for args in (["-runonce"], ["--embedding"], ["a.xfdl", "b.xfdl"]):
        rc, err = run_for(args, 30)
        check(rc == 2 and "usage:" in err, "refused: %r" % args)

    if check.status():
        return 1
    print("program runs: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
