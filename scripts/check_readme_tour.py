#!/usr/bin/env python3
"""Runs every command of the README's tour, so that the tour stays true.

    check_readme_tour.py <build-dir> [README]

The tour is the README's section "## A short tour": each line of its ```sh blocks is one
command, run from the repository root with "build/" read as the given build folder, in a
private home. A command must end with status 0 within its time limit. A command that opens
the viewer is run under Xvfb instead: it passes when the viewer shows a window within the
time limit and is still running then; the check then ends it. Time limits are scaled by
TB_WAIT_SCALE. The check fails when the README has no tour or a tour without commands.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

COMMAND_SECONDS = 120      # a command of the tour that runs to its end
WINDOW_SECONDS = 30        # a viewer's window to appear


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
                print("ok" if ok else "FAILED", flush=True)
                failures += not ok
        finally:
            if xvfb is not None:
                xvfb.terminate()
                xvfb.wait()
    if failures:
        print(f"{failures} command(s) of the README's tour failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
