#!/usr/bin/env python3
"""check_prefs_profile.py VIEWER NEWER_FORM FORM: the user's profile through starts of the
staged viewer (headless, each in a temporary HOME), each ended by SIGTERM once it has
refused NEWER_FORM (so its start-up is over).

A fresh profile gets the viewer's defaults: predictive checking, radios printed as checks,
the form border and scrolling fields on zoom on, pages fitted to the paper, and the rest
off; FORM printed by --print with that profile gives the same words in the same boxes
(pdftotext -bbox) as with no profile at all, so a window's print and --print agree. Then a
profile holding a value of the user's for every key, with one key left out in turn: the
start adds that key with its default and every other line, mail settings included, stays
exactly as the user wrote it."""
import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools, private_home  # noqa: E402

MSG_8010 = "The version of the form is higher than the version of the Viewer."
PREFS = "share/Tamberly/Viewer 6.5/prefs/prefs.config"
# The fresh profile's values that the viewer's table of defaults gives.
DEFAULTS = {
    "predictiveChecking": "on", "printRadiosAsChecks": "on", "printFormBorder": "on",
    "printedPageLayout": "fitToPage", "scrollFieldsOnZoom": "on", "printRadiosWithoutValues": "off",
    "printSingleLineFieldsAsLines": "off", "printScrollbarsOnFields": "off", "printPagesSeparately": "off",
    "printBlackAndWhite": "off", "displayBoundingBoxes": "off", "useSystemColors": "off",
    "focusIndicator": "off", "forbidTaboutOnError": "off", "forbidTaboutOnMandatory": "off",
}
# Values a user set, none of them a default.
USER = {"mailHost": "smtp.example.org", "returnEmailAddress": "me@example.org", "useMAPI": "on",
        "networkAccess": "OFFLINE", "locale": "en", "printedPageLayout": "tileOneDirection",
        "defaultDateFormat": "YearMonthDay", "checkBoxStyle": "X"}


def read_profile(path):
    """The profile's lines as key: value (comments and blank lines left out)."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            out[key.strip()] = value.strip()
    return out


def start_and_end(viewer, newer, profile_text):
    """A start of the viewer in a HOME of its own whose profile holds `profile_text` (none
    when None), ended by SIGTERM once it refused the newer form. (ended, profile after)."""
    with private_home("viewer_prefs_") as (home, env):
        env["XDG_DATA_DIRS"] = home + "/none"
        path = os.path.join(home, PREFS)
        os.makedirs(os.path.dirname(path))
        if profile_text is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(profile_text)
        p = subprocess.Popen([viewer, newer], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True)
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: p.stderr.read1(4096), b"")))
        reader.start()
        end = time.monotonic() + 60 * SCALE
        while p.poll() is None and time.monotonic() < end and MSG_8010 not in b"".join(chunks).decode("utf-8", "replace"):
            time.sleep(0.05)
        # The refusal is also handed to an error form in a viewer of its own: that start is
        # let finish before the session ends.
        time.sleep(SCALE)
        up = p.poll() is None
        if up:
            os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=60 * SCALE)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            up = False
        try:
            os.killpg(p.pid, signal.SIGKILL)  # the error form's viewer, should it still run
        except ProcessLookupError:
            pass
        reader.join(timeout=10 * SCALE)
        return up, (read_profile(path) if os.path.exists(path) else {})


def printed_words(viewer, form, profile_text):
    """FORM printed by --print into a PDF file in a HOME whose profile holds `profile_text`
    (none when None): the words of its pages with their boxes, as pdftotext -bbox gives them."""
    with private_home("viewer_prefs_print_") as (home, env):
        env["XDG_DATA_DIRS"] = home + "/none"
        if profile_text is not None:
            path = os.path.join(home, PREFS)
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(profile_text)
        out = os.path.join(home, "out.pdf")
        p = subprocess.run([viewer, "--print-output", out, "--print", form], env=env, capture_output=True,
                           text=True, timeout=120 * SCALE)
        if p.returncode != 0 or not os.path.exists(out):
            return "--print failed: %d %s" % (p.returncode, p.stderr)
        boxes = subprocess.run(["pdftotext", "-bbox", out, "-"], capture_output=True, text=True).stdout
        return [line.strip() for line in boxes.splitlines() if "<word" in line or "<page" in line]


def main():
    if missing_tools(("pdftotext",)):
        return 1
    viewer, newer, form = sys.argv[1:4]
    check = Checks()

    ended, fresh = start_and_end(viewer, newer, None)
    check(ended, "a fresh profile: the viewer started and ended on SIGTERM")
    for key, want in DEFAULTS.items():
        check(fresh.get(key) == want, "a fresh profile: %s=%s, not %r" % (key, want, fresh.get(key)))
    check(len(fresh) > len(DEFAULTS), "a fresh profile has every key of the preferences form: %r" % sorted(fresh))
    alone = printed_words(viewer, form, None)
    after = printed_words(viewer, form, "".join("%s=%s\n" % kv for kv in fresh.items()))
    check(isinstance(alone, list) and len(alone) > 10 and alone == after,
          "--print of a fresh profile and of one a window's start filled agree: %r" %
          ([a for a, b in zip(alone, after) if a != b][:3] if isinstance(alone, list) and isinstance(after, list)
           else (alone, after)))

    # The user's profile: every key the fresh start wrote and the mail and network settings
    # it leaves empty, each with a value of the user's.
    user = dict(USER)
    for key, value in fresh.items():
        user.setdefault(key, {"on": "off", "off": "on"}.get(value, "user-" + key))

    def one(missing):
        text = "".join("%s=%s\n" % (k, v) for k, v in user.items() if k != missing)
        return missing, start_and_end(viewer, newer, text)

    with ThreadPoolExecutor(max_workers=3) as pool:
        for missing, (ended, after) in pool.map(one, sorted(user)):
            check(ended, "without %s: the viewer started and ended on SIGTERM" % missing)
            want = fresh.get(missing, "")
            check(after.get(missing, "") == want,
                  "without %s: it gets its default %r, not %r" % (missing, want, after.get(missing)))
            changed = {k: (v, after.get(k)) for k, v in user.items() if k != missing and after.get(k) != v}
            check(not changed, "without %s: the user's other values stay: %r" % (missing, changed))
    print("%d checks passed over %d keys" % (check.passed, len(user)))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
