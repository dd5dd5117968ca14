#!/usr/bin/env python3
"""check_print_pdf.py VIEWER FORMS CHECK_PAGE_PIXELS: the staged viewer prints forms
without a window into PDF files (--print-output OUT --print FORM, offscreen, in a
temporary HOME whose preferences file chooses the page layout), and poppler's tools judge
them:
- print-pages.xfdl: pdfinfo counts 3 pages of "612 x 792 pts" (PAPERSIZE=letter), "792 x
  612 pts" once the form asks for landscape; A4 with PAPERSIZE=a4, Legal from the user's
  papersize file; pdftotext -layout finds "Page 2 of 3" on page 2 only, and the
  write-only field as "******", never its value;
- page-items.xfdl at actual size (shrinkToPage): pdftoppm -r 120 gives a form pixel per
  raster pixel, and the page issue's script samples every box, label and line at the
  rectangles it computes from the form;
- print-rich.xfdl tiled in two directions: the rich-text field crosses a sheet break and
  each of its hundred lines is printed once;
- --print-to a printer that does not exist ends with a non-zero status naming it.
Prints "N passed, N failed"; exits 1 on a failure."""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools, private_home  # noqa: E402

WAIT = 60 * SCALE


def main():
    if missing_tools(("pdfinfo", "pdftotext", "pdftoppm")):
        print("0 passed, 1 failed")
        return 1
    with private_home("viewer_print_pdf_") as (home, env):
        return prints(home, env)


def prints(work, env):
    """The checks, with the private home `work` holding the preferences and every output."""
    viewer, forms, pixels = sys.argv[1:4]
    prefs = os.path.join(work, "share/Tamberly/Viewer 6.5/prefs")
    os.makedirs(prefs)
    check = Checks()

    def layout(name):
        with open(os.path.join(prefs, "prefs.config"), "w") as f:
            f.write(f"printedPageLayout={name}\nprintFormBorder=off\n")

    def tool(*args):
        return subprocess.run(args, capture_output=True, text=True, timeout=WAIT).stdout

    def print_form(form, out, *extra):
        if os.path.exists(out):
            os.unlink(out)
        p = subprocess.run([viewer, *extra, "--print-output", out, "--print", form], env=env, capture_output=True,
                           text=True, timeout=WAIT)
        return p.returncode, p.stderr

    def page_size(pdf):
        m = re.search(r"Page size:\s+([\d.]+ x [\d.]+ pts)", tool("pdfinfo", pdf))
        return m.group(1) if m else None

    def pages(pdf):
        m = re.search(r"Pages:\s+(\d+)", tool("pdfinfo", pdf))
        return int(m.group(1)) if m else 0

    layout("shrinkToPage")
    # The paper is the user's: Letter by PAPERSIZE for most checks here.
    env["PAPERSIZE"] = "letter"
    env.pop("PAPERCONF", None)
    pages_form = os.path.join(forms, "print-pages.xfdl")
    pdf = os.path.join(work, "pages.pdf")
    rc, err = print_form(pages_form, pdf)
    check(rc == 0 and os.path.exists(pdf), f"print-pages printed: {rc} {err}")
    if os.path.exists(pdf):
        check(pages(pdf) == 3, "three pages: %r" % tool("pdfinfo", pdf))
        check(page_size(pdf) == "612 x 792 pts", f"Letter, portrait: {page_size(pdf)}")
        texts = [tool("pdftotext", "-layout", "-f", str(n), "-l", str(n), pdf, "-") for n in (1, 2, 3)]
        check("Page 2 of 3" in texts[1], "page 2's header: %r" % texts[1][:200])
        check("Page 2 of 3" not in texts[0] + texts[2], "only page 2 says so")
        check("******" in texts[0] and "secret" not in "".join(texts), "the write-only field: %r" % texts[0][:300])
        check("Second words" in texts[1] and "Third words" in texts[2], "the pages in order")

    # The same form asking for landscape paper.
    landscape = os.path.join(work, "landscape.xfdl")
    with open(pages_form) as f:
        text = f.read()
    with open(landscape, "w") as f:
        f.write(text.replace("<active>off</active>", "<active>off</active><orientation>landscape</orientation>"))
    pdf = os.path.join(work, "landscape.pdf")
    rc, err = print_form(landscape, pdf)
    check(rc == 0 and page_size(pdf) == "792 x 612 pts", f"landscape: {rc} {err} {page_size(pdf) if rc == 0 else ''}")

    # The user's paper by each of its sources: PAPERSIZE, else the user's papersize file
    # (first word that names a paper, after comments), whatever the system's file says.
    config = os.path.join(work, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "papersize"), "w") as f:
        f.write("# the user's paper\nLegal\n")
    papers = [({"PAPERSIZE": "a4"}, "595 x 842 pts", "A4 by PAPERSIZE"),
              ({"PAPERSIZE": None, "XDG_CONFIG_HOME": config}, "612 x 1008 pts", "Legal by the user's file")]
    for change, size, what in papers:
        paper_env = dict(env)
        for key, value in change.items():
            if value is None:
                paper_env.pop(key, None)
            else:
                paper_env[key] = value
        pdf = os.path.join(work, "paper.pdf")
        if os.path.exists(pdf):
            os.unlink(pdf)
        p = subprocess.run([viewer, "--print-output", pdf, "--print", pages_form], env=paper_env,
                           capture_output=True, text=True, timeout=WAIT)
        check(p.returncode == 0 and page_size(pdf) == size,
              f"{what}: {p.returncode} {p.stderr} {page_size(pdf) if p.returncode == 0 else ''}")

    # A form pixel per raster pixel at actual size: the boxes, labels and lines where and
    # in the colours the form gives them.
    items = os.path.join(forms, "page-items.xfdl")
    pdf = os.path.join(work, "items.pdf")
    rc, err = print_form(items, pdf)
    check(rc == 0, f"page-items printed: {rc} {err}")
    if rc == 0:
        subprocess.run(["pdftoppm", "-r", "120", "-f", "1", "-l", "1", "-png", pdf, os.path.join(work, "items")],
                       check=True, timeout=WAIT)
        png = os.path.join(work, "items-1.png")
        # Pictures of a PDF may be stored with lossy compression: a step or two off.
        p = subprocess.run([sys.executable, pixels, items, png, "100", "--anchor", "RED", "--picture-tolerance", "2"],
                           capture_output=True, text=True, timeout=WAIT)
        check(p.returncode == 0, "the raster samples: " + p.stdout[-1500:] + p.stderr[-500:])

    # Tiled: the rich-text field across a sheet break prints each line once.
    layout("tileTwoDirections")
    pdf = os.path.join(work, "rich.pdf")
    rc, err = print_form(os.path.join(forms, "print-rich.xfdl"), pdf)
    check(rc == 0 and pages(pdf) >= 2, f"the rich field spans sheets: {rc} {err}")
    if rc == 0:
        lines = re.findall(r"Line (\d{3})", tool("pdftotext", pdf, "-"))
        counts = {n: lines.count("%03d" % n) for n in range(1, 101)}
        wrong = {n: c for n, c in counts.items() if c != 1}
        check(not wrong and len(lines) == 100, f"each line once: {wrong}")

    # A printer that does not exist.
    p = subprocess.run([viewer, "--print-to", "NoSuchPrinter42", pages_form], env=env, capture_output=True, text=True,
                       timeout=WAIT)
    check(p.returncode != 0 and "NoSuchPrinter42" in p.stderr, f"--print-to a missing printer: {p.returncode} {p.stderr}")

    print(f"{check.passed} passed, {len(check.failures)} failed")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
