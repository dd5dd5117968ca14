#!/usr/bin/env python3
"""Runs every command of the README's tour, so that the tour stays true.

    check_readme_tour.py <build-dir> [README]

The tour is the README's section "## A short tour": each line of its ```sh blocks is one
command, run from the repository root with "build/" read as the given build folder, in a
private home. A command must end with status 0 within its time limit. A command that opens
the viewer is run under Xvfb instead: it passes when the viewer shows a window within the
time limit and is still running then; the check then ends it. Time limits are scaled by
TB_WAIT_SCALE. The check fails when the README has no tour or a tour without commands.

Each command's outcome is also checked against what the README says it does (EXPECTED):
the values it lists, the files it writes read back, the window's title. A command the table
does not know fails, so that a new line of the tour comes with its check. The tracked
sample form must be unchanged after the tour.
"""
import hashlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import xml.etree.ElementTree as ET

COMMAND_SECONDS = 120      # a command of the tour that runs to its end
WINDOW_SECONDS = 30        # a viewer's window to appear
SAMPLE = "examples/forms/sample.xfdl"

# The sample's listing as the C and Java examples print it after setting the approver.
FILLED_LINES = ['field TOTAL = "360"', 'check PAID = "on"', 'field APPROVER = "Grace Hopper"',
                'label STATUS = "Approved by Grace Hopper"']


def item_values(path):
    """{page.item: value} of a form file, read by Python's own XML parser."""
    values = {}
    root = ET.parse(path).getroot()
    for page in root:
        if page.tag.split("}")[-1] != "page":
            continue
        for item in page:
            value = next((o for o in item if o.tag.split("}")[-1] == "value"), None)
            if item.get("sid") and value is not None:
                values[page.get("sid") + "." + item.get("sid")] = (value.text or "").strip()
    return values


def check_filled(path):
    problems = []
    if not os.path.isfile(path):
        return [f"{path} was not written"]
    values = item_values(path)
    for key, want in (("PAGE2.APPROVER", "Grace Hopper"), ("PAGE1.TOTAL", "360"),
                      ("PAGE2.STATUS", "Approved by Grace Hopper")):
        if values.get(key) != want:
            problems.append(f"{path}: {key} is {values.get(key)!r}, not {want!r}")
    return problems


def lines_missing(output, lines):
    return [f"the output lacks {line!r}" for line in lines if line not in output]


def expect_formfill(argv, output, build, env):
    written = os.path.join(build, "examples", "sample-filled.xfdl")
    read_back = output.split("as read back:", 1)
    problems = [] if len(read_back) == 2 else ["the output does not read the written form back"]
    problems += lines_missing(read_back[-1], FILLED_LINES)
    problems += lines_missing(output, ['PAGE2.APPROVER = "Grace Hopper"', "wrote " + written])
    return problems + check_filled(written)


def expect_java_form(argv, output, build, env):
    return lines_missing(output, FILLED_LINES) + check_filled(argv[-1])


def expect_formtree(argv, output, build, env):
    return lines_missing(output, ['title = "Leave request"', 'value = "Request for leave"', "page sid=PAGE2",
                                  "field sid=APPROVER"])


def expect_compute(argv, output, build, env):
    after = output.split('after PAGE1.LAST = "Byron":', 1)
    if len(after) != 2:
        return ["the output does not show the values after the last name is set"]
    return (lines_missing(after[0], ['FULL = "Ada Lovelace"', 'INITIALS = "AL"', 'PAYMENT = "304.22"']) +
            lines_missing(after[1], ['FULL = "Ada Byron"', 'INITIALS = "AB"', 'NAMELENGTH = "9"']) +
            lines_missing(after[1], ["compute-malformed.xfdl: refused"]))


def expect_signform(argv, output, build, env):
    return lines_missing(output, ["signed form: valid", "changed form: invalid"])


def expect_submit(argv, output, build, env):
    folder = argv[-1]
    problems = []
    try:
        encoded = open(os.path.join(folder, "submit.urlencoded"), encoding="utf-8").read()
        if "PAGE1-NAME=Ada+Lovelace" not in encoded or "PAGE1-TOTAL=360" not in encoded:
            problems.append("submit.urlencoded does not hold the form's values: " + encoded[:200])
        ufdl = open(os.path.join(folder, "submit.ufdl"), encoding="utf-8").read()
        if 'version = "6.5.0";' not in ufdl:
            problems.append("submit.ufdl is not a UFDL form")
        multipart = open(os.path.join(folder, "submit.multipart"), encoding="utf-8", errors="replace").read()
        if 'name="PAGE1-NAME"' not in multipart:
            problems.append("submit.multipart does not hold the name field")
    except OSError as e:
        problems.append(str(e))
    return problems + lines_missing(output, ["multipart/form-data; boundary="])


def expect_copy(argv, output, build, env):
    return [] if os.path.isfile(argv[-1]) else [f"{argv[-1]} was not made"]


def expect_viewer(argv, output, build, env):
    # The window's title is the label of the form's first page (its page global's label).
    title = env.get("_tour_window_title", "")
    root = ET.parse(argv[-1]).getroot()
    want = None
    for page in root:
        if page.tag.split("}")[-1] == "page":
            for option in page.iter():
                if option.tag.split("}")[-1] == "label" and option.text and option.text.strip():
                    want = option.text.strip()
                    break
            break
    return [] if want and want in title else [f"the window's title {title!r} is not the first page's label {want!r}"]


# What each command of the tour must show beyond its exit status, by its program's name.
EXPECTED = {
    "tb_formfill": expect_formfill,
    "tb_formtree": expect_formtree,
    "tb_compute": expect_compute,
    "tb_submit": expect_submit,
    "check_signform.py": expect_signform,
    "FormExample": expect_java_form,
    "cp": expect_copy,
    "lumaview": expect_viewer,
}


def expectation_for(argv):
    for word in argv:
        name = os.path.basename(word)
        if name in EXPECTED:
            return EXPECTED[name]
    return None


def tour_commands(readme):
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"^## A short tour\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not m:
        raise SystemExit("the README has no section \"## A short tour\"")
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", m.group(1), re.S):
        for line in block.splitlines():
            line = line.split(" #", 1)[0].strip()
            if line and not line.startswith("#"):
                commands.append(line)
    if not commands:
        raise SystemExit("the README's tour has no commands")
    return commands


def with_build(command, build):
    # "build/..." where a word or an assignment's value begins with it.
    return re.sub(r"(?:(?<=^)|(?<=[\s=:]))build/", build.rstrip("/") + "/", command)


def private_env(home):
    env = dict(os.environ)
    for sub in ("share", "config", "state", "run", "tmp"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=os.path.join(home, "tmp"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_xvfb(env):
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing (scripts/install-deps.sh)")
    r, w = os.pipe()
    # -noreset: the server stays up between the tour's windows (scripts/xvfb_run.sh says why).
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
    env["DISPLAY"] = ":" + number.decode().strip()
    env["QT_QPA_PLATFORM"] = "xcb"
    return xvfb


def run_window(command, root, env, scale):
    proc = subprocess.Popen(shlex.split(command), cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    deadline = time.monotonic() + WINDOW_SECONDS * scale
    shown = False
    while time.monotonic() < deadline and proc.poll() is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if found:
            shown = True
            # The title may follow the window's first showing.
            time.sleep(0.5)
            env["_tour_window_title"] = " ".join(
                subprocess.run(["xdotool", "getwindowname", w], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.strip() for w in found)
            break
        time.sleep(0.2)
    alive = proc.poll() is None
    if alive:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10 * scale)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    output = proc.stdout.read().decode(errors="replace")
    if not (shown and alive):
        return False, output + ("\nno window appeared" if not shown else "\nthe viewer ended by itself")
    return True, output


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "README.md")
    scale = float(os.environ.get("TB_WAIT_SCALE", "1") or 1)
    failures = 0
    sample = os.path.join(root, SAMPLE)
    sample_before = hashlib.sha256(open(sample, "rb").read()).hexdigest()
    with tempfile.TemporaryDirectory(prefix="readme_tour_") as home:
        env = private_env(home)
        xvfb = None
        try:
            for command in tour_commands(readme):
                actual = with_build(command, build)
                print(f"$ {actual}", flush=True)
                if "/lumaview" in shlex.split(actual)[0]:
                    if xvfb is None:
                        xvfb = start_xvfb(env)
                    ok, output = run_window(actual, root, env, scale)
                else:
                    argv = shlex.split(actual)
                    assignments = {}
                    while argv and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", argv[0]):
                        k, v = argv.pop(0).split("=", 1)
                        assignments[k] = v
                    try:
                        done = subprocess.run(argv, cwd=root, env={**env, **assignments}, stdout=subprocess.PIPE,
                                              stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS * scale)
                        ok, output = done.returncode == 0, done.stdout.decode(errors="replace")
                        if not ok:
                            output += f"\nexit status {done.returncode}"
                    except subprocess.TimeoutExpired as e:
                        ok, output = False, (e.stdout or b"").decode(errors="replace") + "\ntimed out"
                print(output.rstrip()[-4000:])
                argv = shlex.split(actual)
                while argv and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", argv[0]):
                    argv.pop(0)
                expect = expectation_for(argv)
                problems = ["the check knows no outcome of this command (EXPECTED)"] if expect is None else []
                if ok and expect is not None:
                    problems = expect([os.path.join(root, a) if a.startswith(("examples/", "build-")) else a
                                       for a in argv], output, build, env)
                for problem in problems:
                    print("  " + problem)
                ok = ok and not problems
                print("ok" if ok else "FAILED", flush=True)
                failures += not ok
        finally:
            if xvfb is not None:
                xvfb.terminate()
                xvfb.wait()
    if hashlib.sha256(open(sample, "rb").read()).hexdigest() != sample_before:
        print(f"the tour changed the tracked {SAMPLE}")
        failures += 1
    if failures:
        print(f"{failures} command(s) of the README's tour failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
