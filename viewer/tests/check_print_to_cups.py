#!/usr/bin/env python3
"""check_print_to_cups.py VIEWER FORMS: `lumaview --print-to tbtest FORM` (headless) on a
private CUPS queue whose backend records each job (scripts/cups_queue.py). A form asking
for 3 copies gives a job whose backend argv[4] is "3"; one asking for 30 gives "10" (a
form asks for at most 10). Each job is the form printed: a PDF of one page that pdftotext
finds the form's text in. An unknown destination ends the viewer with a non-zero status and
no job."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import cups_queue  # noqa: E402
from private_session import SCALE, Checks, private_home  # noqa: E402

VIEWER_LIMIT_S = 60 * SCALE


def main():
    viewer, forms = sys.argv[1:3]
    check = Checks()

    cases = [  # (fixture, argv[4] of its job, text printed on its page)
        ("print-copies-3.xfdl", "3", "Copies asked 3"),
        ("print-copies-30.xfdl", "10", "Copies asked 30"),
    ]
    try:
        with cups_queue.PrivateQueue() as q, private_home("print_to_cups_", base=q.env) as (home, env):

            def viewer_run(args):
                try:
                    p = subprocess.run([viewer] + args, env=env, capture_output=True, text=True,
                                       timeout=VIEWER_LIMIT_S)
                    return p.returncode, p.stderr
                except subprocess.TimeoutExpired as e:
                    return None, f"still running after {VIEWER_LIMIT_S} s: {e.stderr!r}"

            for n, (form, copies, text) in enumerate(cases, start=1):
                before = len(q.records())
                rc, err = viewer_run(["--print-to", q.queue, os.path.join(forms, form)])
                check(rc == 0, f"{form}: status {rc}: {err}")
                if rc != 0:
                    continue
                argv, data = q.wait_jobs(before + 1)[-1]
                check(argv[4] == copies, f"{form}: argv[4] {argv[4]!r}, expected {copies!r}: {argv}")
                job = os.path.join(home, f"job{n}.pdf")
                with open(job, "wb") as f:
                    f.write(data)
                info = subprocess.run(["pdfinfo", job], capture_output=True, text=True, timeout=60)
                check(info.returncode == 0 and re.search(r"^Pages:\s+1$", info.stdout, re.M) is not None,
                      f"{form}: the job is not a one-page PDF: {info.stdout}{info.stderr}")
                words = subprocess.run(["pdftotext", "-layout", job, "-"], capture_output=True, text=True,
                                       timeout=60)
                check(text in words.stdout, f"{form}: {text!r} not printed: {words.stdout!r}")

            # A destination that is not there: refused, and nothing reaches the queue.
            before = len(q.records())
            rc, err = viewer_run(["--print-to", "nosuchqueue", os.path.join(forms, cases[0][0])])
            check(rc == 1 and "nosuchqueue" in err, f"an unknown destination: status {rc}, {err!r}")
            check(len(q.records()) == before, f"jobs after an unknown destination: {sorted(q.records())}")
    except cups_queue.CupsQueueError as e:
        check(False, str(e))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
