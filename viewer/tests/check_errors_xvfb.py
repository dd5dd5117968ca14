#!/usr/bin/env python3
"""check_errors_xvfb.py VIEWER FORMS: how errors reach the user, in real windows under Xvfb.

- With -error, a file that is not a form brings up one box ("Error") beside the empty
  viewer, not one per line of the reader's error stack.
- A form that is not there (`lumaview forms/nope.xfdl`) becomes the error form of a second
  viewer, whose window is titled "Error"; the error form (kept as check_signed_xvfb.py
  keeps it) says so in its message, whose lines start with a word and which keeps all of
  them on the Details page, and its Details say the message and its reason once, without
  the program's source places or the report's title record.
- The message tool ("This entry is invalid") beside a field of format-checks.xfdl is a
  window of the viewer's own: transient for the viewer's window (the window manager
  stacks it with that window) and not an override-redirect window held above every
  program's windows; the keyboard focus stays in the viewer's window.
- A saved form whose compute fails (Days typed as "3x", a division by zero) or whose item
  copies itself without end opens in its window, without an error form and without a crash.
- A form whose actions repeat every second a signing (which an action cannot do) and a page
  switch without its page starts one error form in 8 s, not one a second.

A display, Xvfb, xdotool, xprop and xwininfo are needed: without them the check fails.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, end, programs_of_this_run, run_viewer_checks, stop, viewer_check_main, wait_for, xdotool  # noqa: E402
from check_signed_xvfb import Keeper  # noqa: E402
import xml.etree.ElementTree as ET  # noqa: E402


def shown_windows(pid):
    """(id, title) of the shown windows of a process."""
    out = []
    for w in xdotool("search", "--onlyvisible", "--pid", pid).stdout.split():
        out.append((w, xdotool("getwindowname", w).stdout.strip()))
    return out


def one_box_for_an_unreadable_form(program, home, check):
    path = os.path.join(home, "not-a-form.xfdl")
    with open(path, "w") as f:
        f.write("this is not a form\n")
    p = subprocess.Popen([program, "-error", path])
    try:
        boxes = lambda: [t for _, t in shown_windows(p.pid) if t == "Error"]
        check(wait_for(boxes, 30), "a box tells that the form cannot be loaded")
        # Every box the failure would raise has come by the time the viewer idles.
        subprocess.run(["sleep", "2"])
        check(len(boxes()) == 1, "one box for the failure, not one per line of the error stack: %s"
              % (shown_windows(p.pid),))
    finally:
        stop(p)


def error_form_values(path):
    """The error form's message (ERROR_LABEL of page1) and Details, as written, and the
    size in lines of the message on each page ({page sid: lines})."""
    root = ET.parse(path).getroot()
    ns = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    found, lines = {}, {}
    for page in root.iter(ns + "page"):
        for item in page:
            sid = item.get("sid")
            if sid == "ERROR_LABEL":
                # A computed entry holds its value in a cval child.
                size = [e.findtext(ns + "cval", e.text) for e in item.findall("%ssize/%sae" % (ns, ns))]
                lines[page.get("sid")] = size[1] if len(size) == 2 else None
            if sid in ("ERROR_LABEL", "ERROR_HISTORY_FIELD") and sid not in found:
                value = item.find(ns + "value")
                found[sid] = value.text if value is not None and value.text else ""
    return found.get("ERROR_LABEL", ""), found.get("ERROR_HISTORY_FIELD", ""), lines


def error_form_for_a_missing_form(program, home, check):
    keeper = Keeper(home)
    os.makedirs(os.path.join(home, "forms"), exist_ok=True)
    p = subprocess.Popen([program, "forms/nope.xfdl"], cwd=home)
    try:
        kept = wait_for(lambda: list(keeper.kept), 30)
        if not check(kept, "an error form is written for the missing form"):
            return
        label, details, lines = error_form_values(kept[0])
        check("Unable to load form." in label and "nope.xfdl" in label, "the error form's message: %r" % label)
        check(not any(line.startswith((" ", "\t")) for line in label.splitlines()),
              "each line of the message starts with a word: %r" % label)
        check(details.count("Unable to open file.") == 1 and details.count("Unable to load form.") == 1,
              "the Details say the message and its reason once: %r" % details)
        check(lines.get("page1") == str(len(label.splitlines())) and lines.get("page2") == lines.get("page1"),
              "the message keeps its lines with the Details open: %s for %r" % (lines, label))
        check("\tat " not in details and "Title=" not in details and " : " not in details,
              "no source places, title records or records inside records: %r" % details)
        def error_windows():
            return [(w, t) for q in programs_of_this_run(("lumaview",)) if q != p.pid for w, t in shown_windows(q)]
        # A window is mapped before the viewer gives it its title: wait for the title, then
        # judge what is shown.
        wait_for(lambda: [t for _, t in error_windows()] == ["Error"], 30)
        shown = error_windows()
        check(shown and [t for _, t in shown] == ["Error"], "the error form's window is titled Error: %s" % (shown,))
    finally:
        keeper.stop()
        stop(p)
        for pid in programs_of_this_run(("lumaview",)):
            if pid != p.pid:
                end(pid)


def message_tool_goes_with_its_window(program, forms, home, check):
    path = os.path.join(home, "format-checks.xfdl")
    shutil.copyfile(os.path.join(forms, "format-checks.xfdl"), path)
    p = subprocess.Popen([program, path])
    try:
        main = wait_for(lambda: [w for w, t in shown_windows(p.pid) if t == "Format checks"], 30)
        if not check(main, "the viewer's window shows"):
            return
        main = main[0]
        xdotool("windowfocus", "--sync", main)
        # Tab to the field holding "twelve" and on: the field is left once, then shown again.
        for key in ("Tab", "Tab"):
            xdotool("key", key)
            subprocess.run(["sleep", "0.5"])
        tool = wait_for(lambda: [w for w, t in shown_windows(p.pid) if w != main], 10)
        if not check(tool, "the message tool shows beside the field"):
            return
        tool = tool[0]
        transient = subprocess.run(["xprop", "-id", tool, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
        check(transient.strip().endswith("0x%x" % int(main)),
              "the message tool is transient for the viewer's window: %s" % transient.strip())
        info = subprocess.run(["xwininfo", "-id", tool], capture_output=True, text=True).stdout
        check("Override Redirect State: no" in info, "the message tool is left to the window manager")
        focus = xdotool("getwindowfocus").stdout.strip()
        check(focus == main, "the keyboard focus stays in the viewer's window (%s, %s)" % (focus, main))
    finally:
        stop(p)


def failing_computes_open(program, home, check):
    """A saved form whose compute fails (Days typed as 3x, a division by zero) or whose item
    copies itself without end opens in its window, with no error form and no crash."""
    source = os.path.join(HERE, "..", "..", "examples", "forms", "canonical.xfdl")
    with open(source, encoding="utf-8") as f:
        canonical = f.read()
    copier = ("<field sid=\"GO\"><value xfdl:compute=\"duplicate('PAGE1.GO', 'item', 'PAGE1.GO', 'item', "
              "'after_sibling', '')\"></value></field>")
    cases = {
        "days-3x.xfdl": canonical.replace("<value>3</value>", "<value>3x</value>", 1),
        "by-zero.xfdl": canonical.replace("DAYS.value * '120'", "DAYS.value / '0'", 1),
        "copies.xfdl": canonical.replace('<field sid="NOTES">', copier + '<field sid="NOTES">', 1),
    }
    for name, text in cases.items():
        check(text != canonical, "%s differs from the claim" % name)
        path = os.path.join(home, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.Popen([program, path])
        try:
            shown = wait_for(lambda: [t for _, t in shown_windows(p.pid) if t and t != "Error"], 30)
            check(shown, "%s opens in its window: %s" % (name, shown_windows(p.pid)))
            subprocess.run(["sleep", "1"])
            check(p.poll() is None, "%s: the viewer runs on (exit %s)" % (name, p.poll()))
            others = [t for q in programs_of_this_run(("lumaview",)) if q != p.pid for _, t in shown_windows(q)]
            check("Error" not in others and "Error" not in [t for _, t in shown_windows(p.pid)],
                  "%s: no error form and no error box: %s" % (name, others))
        finally:
            stop(p)
            for pid in programs_of_this_run(("lumaview",)):
                if pid != p.pid:
                    end(pid)


REPEATING_FAILURES = """<?xml version="1.0" encoding="UTF-8"?>
<XFDL xmlns="http://www.tamberly.example/XFDL/6.5" version="6.5">
<globalpage sid="global"><global sid="global"><formid><title>Ticks</title></formid></global></globalpage>
<page sid="PAGE1"><global sid="global"></global>
<field sid="NAME"><itemlocation><x>10</x><y>10</y><width>200</width></itemlocation><value>v</value></field>
<action sid="TICK"><delay><ae>repeat</ae><ae>1</ae></delay><type>signature</type><signature>SIG1</signature></action>
<action sid="FLIP"><delay><ae>repeat</ae><ae>1</ae></delay><type>pagedone</type></action>
</page></XFDL>
"""


def repeating_failures_open_one_window(program, home, check):
    """A form whose actions repeat every second a task an action cannot do (signing) and
    one that fails (a page switch without its page): over 8 s the viewer starts one error
    form for the failure, not one a second."""
    path = os.path.join(home, "ticks.xfdl")
    with open(path, "w") as f:
        f.write(REPEATING_FAILURES)
    p = subprocess.Popen([program, path])
    seen = set()
    try:
        check(wait_for(lambda: shown_windows(p.pid), 30), "the form opens")
        finish = time.monotonic() + 8 * SCALE
        while time.monotonic() < finish:
            seen.update(q for q in programs_of_this_run(("lumaview",)) if q != p.pid)
            time.sleep(0.2)
        check(len(seen) == 1, "one error form in 8 s, not one a second: %d started" % len(seen))
        check(p.poll() is None, "the viewer runs on (exit %s)" % p.poll())
    finally:
        stop(p)
        for pid in programs_of_this_run(("lumaview",)):
            if pid != p.pid:
                end(pid)


def inner(program, forms):
    home = os.environ["HOME"]

    def parts(check):
        one_box_for_an_unreadable_form(program, home, check)
        error_form_for_a_missing_form(program, home, check)
        message_tool_goes_with_its_window(program, forms, home, check)
        failing_computes_open(program, home, check)
        repeating_failures_open_one_window(program, home, check)
    return run_viewer_checks(parts)


def main():
    return viewer_check_main(__file__, __doc__, inner, "viewer_errors_", ("Xvfb", "xdotool", "xprop", "xwininfo"), 120, 2)


if __name__ == "__main__":
    sys.exit(main())
