#!/usr/bin/env python3
"""check_field_looks_xvfb.py VIEWER [FOLDER]: fields look as the form says, and the same
before, during and after their editing, in a real window under Xvfb, driven by xdotool and
judged by screenshots; and printed, judged by pdftotext -bbox.

The check writes a form of fields of one line: "left", "center" and "right" justified ones
of the same box, one of right-to-left (Hebrew) text justified left as fields are by
default, one whose line of 20-point Helvetica is taller than its box of 28 pixels, one
whose 10-point line is taller than its box of 16, one whose justification a compute turns
from left to right when a check box is clicked, and a right-justified combo box; and three
right-justified fields of several lines, whose vertical scrolling is "always", "never" (its
text longer than its box) and the default; and fields whose horizontal scrolling is
"always", of one line and of two (the first wider than the box), and "never"; left-justified
fields of several lines, their first line wider than the box, whose horizontal scrolling is
"never" and the default; and a field of several lines whose vertical scrolling and one of
one line whose horizontal scrolling a compute sets from the check box. The window is made
860 by 600 pixels, the fields all in sight.

- On the screen, before any click, the text's ink lies where the justification says: at
  the box's left edge, about its middle, at its right edge; the Hebrew text at the left;
  the combo box's in the right half of its edit part.
- Each field is clicked: what its box shows then is what it showed before, but for the
  caret (a column or two); a click into another field leaves it, and then its box shows
  what it showed before the click, pixel for pixel.
- The check box's click turns the fourth field's justification to right: its text moves
  to the box's right edge.
- The form printed with --print-output (pdftotext -bbox gives each word's box) puts the
  three justified words as the screen does: the centred word's middle halfway between the
  left word's start and the right word's end, and that span the same part of the field's
  width as on the screen.
- The field that always scrolls shows a scroll bar 16 pixels wide inside its border, the
  others none; each one's text ends as far left of the one-line right-justified field's
  on the screen as in print (1 pixel at most apart): 16 pixels for "always", none else.
- The fields that always scroll sideways show a scroll bar 16 pixels tall at the bottom
  inside their border (the one-line field's face as its editor, pixel for pixel), the one
  that never does none; their lines show unwrapped, and start as far below the multi-line
  default field's text on the screen as in print; the first line wider than the box
  prints unwrapped too (the second line right below it).
- The fields of several lines that scroll sideways "never" or by default show their two
  lines unwrapped, and print in two lines too (the lines pdftotext finds their words in).
- The check box's click turns the multi-line field's vertical scrolling "always": its bar
  shows; and the one-line field's horizontal scrolling "never": its face's bar goes, and
  its editor shows what the face showed. Unchecked again, the bars are back as before.
- A second form holds word-wrapping fields of several lines ("wordwrap", centred,
  right-justified) whose values have hyphenated words, a path and a web address, at
  several widths: each shows as many lines of ink on the screen as pdftotext finds printed
  in its box, at least two, and its box on paper holds every character of its value, in
  order (a word longer than the line broken inside it, on both), each printed word wholly
  inside the box across. Fields of letters and words between tabs (left, centred and
  right, at several widths) do too, and their editors show what their faces show but for
  the caret.

Before, the screen showed every plain field's text at the left whatever its
justification; the editor of the Hebrew field put it at the right; the tall lines showed
their bottom on the face and their top in the editor; "always" showed no scroll bar on
the screen while print left room for one, and "never" showed one; horizontal "always"
showed no bar, on the face or in the editor, while print left room for one at the
bottom, and the editor wrapped the lines that print did not; "never" and the default
wrapped long lines on the screen into several that printed as one; and a compute that
changed a shown field's scrolling left its bars as they were; and word-wrapping fields
broke lines after "-" and "/" on the screen, not on paper, so they printed more lines than
they showed and the paper cut off their last words; and tabs stood at Qt's stops of 80
pixels on the screen and at eight average characters on paper, so a field of tabs showed
more lines than it printed. The last pictures are kept as
FOLDER/field-looks.png and FOLDER/field-wrapping.png.

A display, Xvfb, xdotool, ImageMagick's import and pdftotext are needed: without them the
check fails.
"""
import os
import re
import shutil
import subprocess
import sys
from html import unescape
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
from private_session import SCALE, Checks, end_programs_of_this_run, missing_tools, picturing_check_main, wait_for, xdotool  # noqa: E402
from check_scroll_xvfb import MARGIN_X, MARGIN_Y, RED_BOX, Viewer, form_text, place  # noqa: E402
from check_shorten_xvfb import viewer_on  # noqa: E402

# (sid, x, y, width, height, fontinfo or None, justify or None, value)
HEBREW = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"
FIELDS = (
    ("LEFT", 20, 20, 240, 28, None, "left", "Leftward"),
    ("CENTER", 20, 60, 240, 28, None, "center", "Centred"),
    ("RIGHT", 20, 100, 240, 28, None, "right", "Rightward"),
    ("HEBREW", 20, 140, 240, 28, None, None, HEBREW),
    ("TALL", 20, 180, 240, 28, ("Helvetica", 20), None, "Tall line"),
    ("SMALL", 20, 220, 240, 16, ("Helvetica", 10), None, "Small box"),
    ("FLIP", 20, 250, 240, 28, None, "flip", "Flipping"),
)
OTHER = (300, 20, 120, 28)
COMBO = ("COMBO", 300, 60, 160, 28, None, "right", "Onward")
# Right-justified fields of several lines, each with its vertical scrolling (None: the
# default): (sid, x, y, width, height, fontinfo, justify, value, scrollvert). Their words
# end in the letter the one-line right-justified field's word ends in, so the ink ends as
# far before the word's end on the screen as in print. The field that never scrolls holds
# more (empty) lines than its box.
SCROLLED = (
    ("ALWAYS", 20, 290, 240, 60, None, "right", "Barred", "always"),
    ("NEVER", 20, 360, 240, 60, None, "right", "Unbarred" + "\n" * 8, "never"),
    ("DEFAULT", 20, 430, 240, 60, None, "right", "Defaulted", None),
)
# Fields by their horizontal scrolling: (sid, x, y, width, height, value, scrollhoriz). A
# field of one line and one of several (its box less the bar still two lines high) that
# always scroll, and one of one line that never does. Each first word holds an "l", whose
# top is the line's highest ink, as the multi-line DEFAULT field's word does. The first of
# the two lines is wider than the box: it runs on beyond the box, not wrapped, on the screen
# as on paper.
SIDEWAYS = (
    ("HLINE", 300, 290, 240, 44, "Lined", "always"),
    ("HLINES", 300, 350, 240, 76, "Upland" + " wide" * 12 + " rim\nLowland", "always"),
    ("HNEVER", 300, 440, 240, 28, "Unlined", "never"),
)
# Left-justified fields of several lines whose first line is wider than the box, by their
# horizontal scrolling (None: the default): (sid, x, y, width, height, value, scrollhoriz).
# Neither word-wraps: their lines run on past the box unwrapped, on the screen as on paper,
# so each shows and prints the two lines its value has. Each field's words are its own.
WRAPS = (
    ("WNEVER", 580, 20, 240, 60, "Nevermore" + " nv" * 40 + "\nNvend", "never"),
    ("WDEFAULT", 580, 90, 240, 60, "Defaultly" + " df" * 40 + "\nDfend", None),
)
# Fields whose scrolling a compute sets from the check box: (sid, x, y, width, height,
# value, option, its literal while the box is checked, while it is not). A field of several
# lines whose vertical scrolling turns "always" when the box is checked, and one of one line
# (the box less the bar; a face until it is clicked) whose horizontal scrolling turns
# "never" then.
FLIPS = (
    ("VFLIP", 580, 160, 240, 60, "Vertically", "scrollvert", "always", "never"),
    ("HFLIP", 580, 230, 240, 44, "Sideways", "scrollhoriz", "never", "always"),
)
# Word-wrapping fields on a page of their own, the screen against the paper: ordinary text
# with hyphenated words, a path and a web address, at several widths, each box tall enough
# for every line: (sid, x, y, width, height, justify, scrollhoriz, value). They wrap
# because their horizontal scrolling is "wordwrap", or because they are centred or
# right-justified (the default scrolling). A line ends at its last blank, and a word longer
# than the line is broken inside it, on the screen as on paper: each shows as many lines of
# ink as pdftotext finds printed in its box, and its box on paper holds every character of
# its value, in order. Two fields of one line anchor the paper's scale and origin.
HYPHENS = "A well-known co-worker re-entered the sub-committee's long-standing, up-to-date, self-financed re-evaluation."
PATH = "Saved in /home/clerk/forms/2027/travel-claims/march/expense-report.xfdl today, and sent."
ADDRESS = "See https://forms.example.org/claims/new-claim?step=two&lang=en-GB for the up-to-date form."
# Tabs (from a paste or the form's value) go to stops every eight average characters on the
# screen as on paper, and break lines alike: the same lines, each character inside the box.
TABS = "a\tb\tc\td\te\tf\tg\th\ti"
TABWORDS = "Qty\t12\tunit price\t3.50\ttotal\t\t42.00"
WRAPPED = (
    ("REMARKS", 20, 20, 126, 150, None, "wordwrap", HYPHENS),
    ("HYPHENS170", 160, 20, 170, 150, None, "wordwrap", HYPHENS),
    ("HYPHENS230", 345, 20, 230, 150, None, "wordwrap", HYPHENS),
    ("CENTRED", 590, 20, 200, 150, "center", None, HYPHENS),
    ("PATH126", 20, 190, 126, 150, None, "wordwrap", PATH),
    ("PATH200", 160, 190, 200, 150, "right", None, PATH),
    ("ADDRESS126", 375, 190, 126, 150, None, "wordwrap", ADDRESS),
    ("ADDRESS200", 515, 190, 200, 150, "center", "wordwrap", ADDRESS),
    ("TABS150", 20, 410, 150, 90, None, "wordwrap", TABS),
    ("TABSCENTRED", 185, 410, 150, 90, "center", None, TABS),
    ("TABSRIGHT", 350, 410, 150, 90, "right", None, TABS),
    ("TABS110", 515, 410, 110, 90, None, "wordwrap", TABS + "\tk"),
    ("TABWORDS", 640, 410, 160, 90, "right", None, TABWORDS),
)
# The word-wrapping fields whose values hold tabs: their editors show what their faces show.
TABBED = tuple(f for f in WRAPPED if "\t" in f[7])
ANCHORS = (("ANCHORA", 20, 370, 150, 28, "Anchorleft"), ("ANCHORB", 420, 370, 150, 28, "Anchorright"))
WINDOW = (860, 600)  # the window's size, the fields above all in sight
SCROLL_BAR = 16  # a field's scroll bar at zoom 100, on the screen as on paper
WHITE = (255, 255, 255)
BORDER_GREY = (192, 192, 192)
TOGGLE = (300, 250, 20, 20)
INK = 140  # a channel below this is the text's ink (black on white)


def looks_form():
    items = ['<global sid="global"><label>Field looks</label></global>', RED_BOX]
    for sid, x, y, w, h, font, justify, value in FIELDS:
        extra = ""
        if font:
            extra += "<fontinfo><ae>%s</ae><ae>%d</ae><ae>plain</ae></fontinfo>" % font
        if justify == "flip":
            extra += """<justify compute="TOGGLE.value == 'on' ? 'right' : 'left'">left</justify>"""
        elif justify:
            extra += "<justify>%s</justify>" % justify
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), extra, value))
    for sid, x, y, w, h, _, justify, value, scroll in SCROLLED:
        extra = "<justify>%s</justify>" % justify + ("<scrollvert>%s</scrollvert>" % scroll if scroll else "")
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), extra, value))
    for sid, x, y, w, h, value, scroll in SIDEWAYS:
        items.append('<field sid="%s">%s<scrollhoriz>%s</scrollhoriz><value>%s</value></field>'
                     % (sid, place(x, y, w, h), scroll, value))
    for sid, x, y, w, h, value, scroll in WRAPS:
        extra = "<scrollhoriz>%s</scrollhoriz>" % scroll if scroll else ""
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), extra, value))
    for sid, x, y, w, h, value, option, on, off in FLIPS:
        extra = """<%s compute="TOGGLE.value == 'on' ? '%s' : '%s'">%s</%s>""" % (option, on, off, off, option)
        items.append('<field sid="%s">%s%s<value>%s</value></field>' % (sid, place(x, y, w, h), extra, value))
    items.append('<field sid="OTHER">%s<value>elsewhere</value></field>' % place(*OTHER))
    items.append('<check sid="TOGGLE">%s<value>off</value></check>' % place(*TOGGLE))
    items.append('<combobox sid="COMBO">%s<justify>right</justify><value>%s</value></combobox>'
                 % (place(*COMBO[1:5]), COMBO[7]))
    return form_text("Field looks", '<page sid="P1">%s</page>' % "".join(items))


def box_of(v, field):
    """The field's box in the window's pixels: (left, top, width, height)."""
    x, y, w, h = field[1:5]
    return v.origin[0] + MARGIN_X + x, v.origin[1] + MARGIN_Y + y, w, h


def pixels(v, field):
    """The pixels inside the field's border (2 on every side), row by row, or None."""
    picture = v.shot()
    if not picture:
        return None
    left, top, w, h = box_of(v, field)
    pixel = picture[2]
    return [[pixel(left + i, top + j) for i in range(2, w - 2)] for j in range(2, h - 2)]


def ink(rows):
    """The columns (from the border's inside) of the text's ink: (first, last), or None."""
    columns = [i for i in range(len(rows[0])) if any(min(row[i]) < INK for row in rows)] if rows else []
    return (columns[0], columns[-1]) if columns else None


def bar_width(rows):
    """How many columns at the right of the room inside the border a scroll bar takes: the
    columns not of the field's white, counted from the right along a row below the text
    (past the border's inner line, light grey)."""
    return bar_run(list(rows[len(rows) * 3 // 4]) if rows else [])


def bar_height(rows):
    """How many rows at the bottom of the room inside the border a horizontal scroll bar
    takes: the rows not of the field's white, counted up from the bottom along a column right
    of the text (past the border's inner line, light grey)."""
    return bar_run([row[len(row) * 3 // 4] for row in rows] if rows else [])


def bar_run(line):
    """How many pixels at the end of a line of pixels (a row read rightwards or a column read
    downwards) are not of the field's white, once the border's inner line (light grey) at
    its end is passed: the scroll bar's width or height."""
    line = list(line)
    while line and line[-1] == BORDER_GREY:
        line.pop()
    run = 0
    for pixel in reversed(line):
        if pixel == WHITE:
            break
        run += 1
    return run


def ink_rows(rows):
    """The rows (from the border's inside) of the text's ink: (first, last), or None."""
    lines = [j for j, row in enumerate(rows) if any(min(p) < INK for p in row)] if rows else []
    return (lines[0], lines[-1]) if lines else None


def ink_lines(rows):
    """How many lines of ink the rows show (runs of rows with ink between rows without)."""
    inked = [any(min(p) < INK for p in row) for row in rows or []]
    return sum(1 for j, on in enumerate(inked) if on and (j == 0 or not inked[j - 1]))


def text_end(rows, bar):
    """The last column of the text's ink left of a scroll bar `bar` columns wide, or None."""
    span = ink([row[:len(row) - bar] for row in rows]) if rows else None
    return span[1] if span else None


def caret_aside(before, after):
    """Whether two pictures of a field differ at most in two neighbouring columns (where a
    caret stands), and how many pixels differ."""
    columns = {i for j, row in enumerate(before) for i in range(len(row)) if row[i] != after[j][i]}
    count = sum(1 for j, row in enumerate(before) for i in range(len(row)) if row[i] != after[j][i])
    return (not columns or max(columns) - min(columns) <= 1), count


def aligned(field, span):
    """Whether the ink's columns lie where the justification puts them in the field's room."""
    room = field[3] - 4
    first, last = span
    justify = field[6] or "left"
    if justify == "left":
        return first <= 4
    if justify == "right":
        return last >= room - 5
    return abs((first + last) / 2 - (room - 1) / 2) <= 2


def click_other(v):
    ox, oy, ow, oh = OTHER
    v.click(v.origin[0] + MARGIN_X + ox + ow // 2, v.origin[1] + MARGIN_Y + oy + oh // 2)
    subprocess.run(["sleep", "0.6"])


def flipped_bars(v, check, when, checked):
    """Whether the fields whose scrolling a compute sets show a bar where it is "always"
    with the box `checked` or not (the vertical one's at the right, the horizontal one's at
    the bottom) and none where it is "never", within 10 s."""
    for field in FLIPS:
        measure = bar_width if field[6] == "scrollvert" else bar_height
        want = SCROLL_BAR if field[7 if checked else 8] == "always" else 0
        wait_for(lambda: measure(pixels(v, field) or []) == want, 10)
        seen = measure(pixels(v, field) or [])
        check(seen == want, "%s: %s, its %s shows a bar %d pixels thick (%d wanted)"
              % (field[0], when, field[6], seen, want))


def on_the_screen(v, check, folder):
    # The keyboard focus in the other field: no field judged shows a caret.
    click_other(v)
    seen = {}
    for field in FIELDS:
        rows = pixels(v, field)
        span = ink(rows)
        seen[field[0]] = (rows, span)
        if field[6] != "flip" and field[0] not in ("TALL", "SMALL"):
            check(span is not None and aligned(field, span),
                  "%s: its text lies as its justification says (ink in columns %s of %d)" % (field[0], span, field[3] - 4))
    for field in SCROLLED:
        rows = pixels(v, field)
        bar = bar_width(rows)
        seen[field[0]] = (rows, (bar, text_end(rows, bar)))
        want = SCROLL_BAR if field[8] == "always" else 0
        check(bar == want, "%s: scrolling %s shows a scroll bar %d pixels wide (%d wanted)"
              % (field[0], field[8] or "by default", bar, want))
    for field in SIDEWAYS:
        rows = pixels(v, field)
        bar = bar_height(rows)
        # The text's rows above the bar (its ink's first row tells where it lies).
        seen[field[0]] = (rows, (bar, ink_rows(rows[:len(rows) - bar] if rows else None)))
        want = SCROLL_BAR if field[6] == "always" else 0
        check(bar == want, "%s: horizontal scrolling %s shows a scroll bar %d pixels tall at the bottom (%d wanted)"
              % (field[0], field[6], bar, want))
        lines = field[5].count("\n") + 1
        check(ink_lines(rows[:len(rows) - bar] if rows else None) == lines,
              "%s: its text shows in %d lines, unwrapped (%d seen)"
              % (field[0], lines, ink_lines(rows[:len(rows) - bar] if rows else None)))
    for field in WRAPS:
        rows = pixels(v, field)
        lines = ink_lines(rows)
        seen[field[0]] = (rows, lines)
        want = field[5].count("\n") + 1
        check(lines == want, "%s: horizontal scrolling %s shows its text in %d lines, unwrapped (%d seen)"
              % (field[0], field[6] or "by default", want, lines))
    flipped_bars(v, check, "while the box is unchecked", False)
    for field in FIELDS + SCROLLED + SIDEWAYS + WRAPS:
        rows, span = seen[field[0]]
        left, top, w, h = box_of(v, field)
        v.click(left + w // 2, top + h // 2)
        subprocess.run(["sleep", "0.6"])
        during = pixels(v, field)
        same, count = caret_aside(rows, during) if rows and during else (False, None)
        check(same, "%s: the editor shows what the face showed, the caret aside (%s pixels differ)" % (field[0], count))
        click_other(v)
        after = pixels(v, field)
        differ = sum(1 for j, row in enumerate(rows or []) for i in range(len(row)) if after and row[i] != after[j][i])
        check(rows and after and differ == 0, "%s: left, the field shows what it showed before (%d pixels differ)"
              % (field[0], differ))
    # The combo box's edit part, right of which its button stands: its text at its right.
    span = ink(pixels(v, COMBO))
    check(span is not None and span[0] > (COMBO[3] - 4) // 2,
          "COMBO: the edit part's text lies at its right (ink in columns %s of %d)" % (span, COMBO[3] - 4))
    flip = FIELDS[-1]
    rows, span = seen[flip[0]]
    check(span is not None and span[0] <= 4, "FLIP: its text starts at the left while the box is unchecked: %s" % (span,))
    x, y, w, h = TOGGLE
    v.click(v.origin[0] + MARGIN_X + x + w // 2, v.origin[1] + MARGIN_Y + y + h // 2)
    moved = wait_for(lambda: (lambda s: s if s and s[1] >= flip[3] - 4 - 5 else None)(ink(pixels(v, flip))), 10)
    check(moved, "FLIP: the check box turns its justification to right and its text goes to the right edge: %s"
          % (ink(pixels(v, flip)),))
    # The computes turn the flipped fields' scrolling: the bars come and go, on the face and
    # then on its editor (which shows what the face showed); unchecked again, back.
    flipped_bars(v, check, "once the box is checked", True)
    hflip = FLIPS[1]
    face = pixels(v, hflip)
    left, top, w, h = box_of(v, hflip)
    v.click(left + w // 2, top + h // 2)
    subprocess.run(["sleep", "0.6"])
    during = pixels(v, hflip)
    same, count = caret_aside(face, during) if face and during else (False, None)
    check(same, "HFLIP: its editor shows what the face showed, the caret aside (%s pixels differ)" % (count,))
    click_other(v)
    v.click(v.origin[0] + MARGIN_X + x + TOGGLE[2] // 2, v.origin[1] + MARGIN_Y + y + TOGGLE[3] // 2)
    flipped_bars(v, check, "once the box is unchecked again", False)
    if folder:
        shutil.copyfile(os.path.join(v.home, "scroll-%d.png" % v.shots), os.path.join(folder, "field-looks.png"))
    # The top of the multi-line DEFAULT field's text, the print's anchor for the rows below.
    rows = seen["DEFAULT"][0]
    spans = {"DEFAULT": ink_rows(rows)}
    return dict({sid: seen[sid][1] for sid in ("LEFT", "CENTER", "RIGHT") + tuple(f[0] for f in SCROLLED + SIDEWAYS + WRAPS)},
                rows=spans)


def printed(program, path, home):
    """The words of the printed form with their boxes, in the order printed: [(word, xMin,
    xMax, yMin, yMax)], or a reason."""
    out = os.path.join(home, "looks.pdf")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run([program, "--print-output", out, "--print", path], env=env, capture_output=True, text=True,
                       timeout=120 * SCALE)
    if p.returncode != 0 or not os.path.exists(out):
        return "--print failed: %d %s" % (p.returncode, p.stderr)
    boxes = subprocess.run(["pdftotext", "-bbox", out, "-"], capture_output=True, text=True).stdout
    return [(m.group(5), float(m.group(1)), float(m.group(3)), float(m.group(2)), float(m.group(4)))
            for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
                                 boxes)]


def printed_lines(every, value):
    """How many lines the printed words of a value lie in (tops within 2 points are one)."""
    tops = sorted(w[3] for w in every if w[0] in set(value.split()))
    return sum(1 for i, top in enumerate(tops) if i == 0 or top - tops[i - 1] > 2)


def in_print(program, path, home, screen, check):
    every = printed(program, path, home)
    words = {w[0]: w[1:] for w in every} if isinstance(every, list) else every
    if not check(isinstance(words, dict) and all(w in words for w in ("Leftward", "Centred", "Rightward", "elsewhere")),
                 "the three justified words are printed: %s" % (words,)):
        return
    left, centre, right = words["Leftward"], words["Centred"], words["Rightward"]
    span = right[1] - left[0]
    middle = (centre[0] + centre[1]) / 2
    check(span > 0 and abs((middle - left[0]) / span - 0.5) <= 0.03,
          "printed, the centred word lies halfway between the others: %s %s %s" % (left, centre, right))
    if not all(screen.get(s) for s in ("LEFT", "CENTER", "RIGHT")):
        return
    screen_span = screen["RIGHT"][1] - screen["LEFT"][0]
    screen_middle = (screen["CENTER"][0] + screen["CENTER"][1]) / 2 - screen["LEFT"][0]
    check(screen_span > 0 and abs(screen_middle / screen_span - 0.5) <= 0.03,
          "on the screen too the centred word lies halfway: %s" % (screen,))
    # The page's scale from two words at the left of their fields a known distance apart.
    per_pixel = (words["elsewhere"][0] - left[0]) / (OTHER[0] - FIELDS[0][1])
    check(per_pixel > 0 and abs(span / per_pixel - screen_span) <= 6,
          "the justified words span as many of the field's pixels in print as on the screen (%.1f, %d)"
          % (span / per_pixel if per_pixel > 0 else -1, screen_span))
    # The right-justified text of several lines ends as far left of the one-line field's
    # (same box across) in print as on the screen: a scroll bar's room on both or on neither.
    for field in SCROLLED:
        sid, word = field[0], field[7].strip()
        bar, end = screen.get(sid) or (None, None)
        if not check(word in words and end is not None and per_pixel > 0,
                     "%s: printed and shown (%s, %s)" % (sid, words.get(word), screen.get(sid))):
            continue
        on_screen = screen["RIGHT"][1] - end
        on_paper = (right[1] - words[word][1]) / per_pixel
        said = ("%s: its text ends %.1f pixels left of the one-line field's in print and %d on the screen "
                "(%.1f px apart)" % (sid, on_paper, on_screen, abs(on_paper - on_screen)))
        print(said)
        check(abs(on_paper - on_screen) <= 1, said)
    # The fields that scroll sideways: their text starts as far below the DEFAULT field's
    # text on the screen as in print (the words' tops; the bar at the bottom moves no line),
    # and the second line of the one of several lines shows above its bar, as it prints.
    # (A line of one line without a bar prints centred up and down, and shows at the top.)
    anchor = (screen.get("rows") or {}).get("DEFAULT")
    for field in (f for f in SIDEWAYS if f[6] == "always"):
        sid, word = field[0], field[5].split()[0]
        bar, span = screen.get(sid) or (None, None)
        if not check(word in words and "Defaulted" in words and span and anchor and per_pixel > 0,
                     "%s: printed and shown (%s, %s)" % (sid, words.get(word), screen.get(sid))):
            continue
        on_screen = (field[2] + 2 + span[0]) - (SCROLLED[2][2] + 2 + anchor[0])
        on_paper = (words[word][2] - words["Defaulted"][2]) / per_pixel
        said = ("%s: its text starts %.1f pixels below the DEFAULT field's in print and %d on the screen "
                "(%.1f px apart)" % (sid, on_paper, on_screen, abs(on_paper - on_screen)))
        print(said)
        check(abs(on_paper - on_screen) <= 1, said)
    # The fields that do not word-wrap print the lines they show, unwrapped.
    for field in WRAPS:
        lines, shown = printed_lines(every, field[5]), screen.get(field[0])
        check(lines == shown == field[5].count("\n") + 1,
              "%s: its text prints in as many lines as it shows, unwrapped (%d printed, %s shown)"
              % (field[0], lines, shown))
    upper, lower = words.get("Upland"), words.get("Lowland")
    check(upper and lower and 0 < (lower[2] - upper[2]) / per_pixel <= 20,
          "HLINES: its first line prints unwrapped, the second right below it: %s %s" % (upper, lower))


def wrapping_form():
    items = ['<global sid="global"><label>Field wrapping</label></global>', RED_BOX]
    for sid, x, y, w, h, justify, scroll, value in WRAPPED:
        extra = ("<justify>%s</justify>" % justify if justify else "") + \
            ("<scrollhoriz>%s</scrollhoriz>" % scroll if scroll else "")
        items.append('<field sid="%s">%s%s<value>%s</value></field>'
                     % (sid, place(x, y, w, h), extra, escape(value).replace("\t", "&#9;")))
    for sid, x, y, w, h, value in ANCHORS:
        items.append('<field sid="%s">%s<value>%s</value></field>' % (sid, place(x, y, w, h), value))
    return form_text("Field wrapping", '<page sid="P1">%s</page>' % "".join(items))


def printed_in_box(every, field, scale, origin):
    """The printed words whose middle lies in the field's box, in reading order (lines by
    their tops, 2 points apart at least, each from the left): [[word, ...], ...]."""
    x, y, w, h = field[1:5]
    left, top = origin[0] + x * scale, origin[1] + y * scale
    inside = [word for word in every if left <= (word[1] + word[2]) / 2 <= left + w * scale
              and top <= (word[3] + word[4]) / 2 <= top + h * scale]
    lines = []
    for word in sorted(inside, key=lambda word: word[3]):
        if lines and word[3] - lines[-1][0][3] <= 2:
            lines[-1].append(word)
        else:
            lines.append([word])
    return [[unescape(word[0]) for word in sorted(line, key=lambda word: word[1])] for line in lines]


def wrapping(program, home, check, folder):
    """The word-wrapping fields show and print the same lines, every word on paper."""
    path = os.path.join(home, "wrapping.xfdl")
    with open(path, "w", encoding="utf-8") as f:
        f.write(wrapping_form())
    v = Viewer(program, path, "Field wrapping", home)
    shown = {}
    try:
        if check(v.win, "the wrapping form's window shows"):
            xdotool("windowsize", "--sync", v.win, *WINDOW)
        if not v.win or not check(v.find_origin(), "the red box anchors the wrapping page"):
            return
        click_other_anchor = ANCHORS[0]
        left, top, w, h = box_of(v, click_other_anchor)
        v.click(left + w // 2, top + h // 2)
        subprocess.run(["sleep", "0.6"])
        for field in WRAPPED:
            rows = pixels(v, field)
            shown[field[0]] = ink_lines(rows)
            # The whole text shows: its last line of ink ends above the box's bottom.
            span = ink_rows(rows)
            check(span is not None and span[1] < len(rows) - 2,
                  "%s: every line shows inside the box (ink in rows %s of %d)" % (field[0], span, len(rows or [])))
        # The editor of a field of tabs breaks its lines and puts its tabs where its face
        # does: what the box shows is what it showed, but for the caret.
        for field in TABBED:
            face = pixels(v, field)
            left, top, w, h = box_of(v, field)
            v.click(left + w // 2, top + h // 2)
            subprocess.run(["sleep", "0.6"])
            during = pixels(v, field)
            same, count = caret_aside(face, during) if face and during else (False, None)
            check(same, "%s: the editor shows the face's lines and tabs, the caret aside (%s pixels differ)"
                  % (field[0], count))
        if folder:
            shutil.copyfile(os.path.join(v.home, "scroll-%d.png" % v.shots), os.path.join(folder, "field-wrapping.png"))
    finally:
        v.close()
        end_programs_of_this_run(("lumaview", "urlagent"))
    every = printed(program, path, home)
    if not check(isinstance(every, list), "the wrapping form prints: %s" % (every,)):
        return
    words = {w[0]: w[1:] for w in every}
    a, b = words.get("Anchorleft"), words.get("Anchorright")
    if not check(a and b, "the anchors are printed: %s %s" % (a, b)):
        return
    scale = (b[0] - a[0]) / (ANCHORS[1][1] - ANCHORS[0][1])
    # The page's (0, 0) on paper: the anchor's word starts 3 pixels into its field and its
    # line lies in the middle of the box.
    origin = (a[0] - (ANCHORS[0][1] + 3) * scale, (a[2] + a[3]) / 2 - (ANCHORS[0][2] + ANCHORS[0][4] / 2) * scale)
    for field in WRAPPED:
        sid, value = field[0], field[7]
        lines = printed_in_box(every, field, scale, origin)
        said = "%s: %d lines of ink on the screen, %d printed: %s" % (sid, shown.get(sid) or 0, len(lines), lines)
        print(said)
        check(len(lines) >= 2 and shown.get(sid) == len(lines), said)
        check("".join("".join(line) for line in lines) == "".join(value.split()),
              "%s: its box on paper holds every character of its value, in order: %s" % (sid, lines))
        # Every printed word of the value lies wholly inside the box across (a line placed by
        # another width than it is drawn with starts or ends beyond it).
        x, w = field[1], field[3]
        outside = [word for word in every if word[0] in value.split()
                   and field[2] * scale + origin[1] <= (word[3] + word[4]) / 2 <= (field[2] + field[4]) * scale + origin[1]
                   and origin[0] + x * scale - 0.5 < (word[1] + word[2]) / 2 < origin[0] + (x + w) * scale + 0.5
                   and (word[1] < origin[0] + x * scale - 0.5 or word[2] > origin[0] + (x + w) * scale + 0.5)]
        check(not outside, "%s: every printed word lies inside the box across: %s beyond it" % (sid, outside))


def inner(program, folder):
    check = Checks()
    if missing_tools(("pdftotext",)):
        return 1
    home, path, v = viewer_on(program, "looks.xfdl", looks_form(), "Field looks")
    screen = {}
    try:
        if check(v.win, "the window shows"):
            xdotool("windowsize", "--sync", v.win, *WINDOW)
        if not v.win or not check(v.find_origin(), "the red box anchors the page"):
            return check.report()
        screen = on_the_screen(v, check, folder)
    finally:
        v.close()
        end_programs_of_this_run(("lumaview", "urlagent"))
    in_print(program, path, home, screen, check)
    wrapping(program, home, check, folder)
    return check.report()


def main():
    return picturing_check_main(__file__, inner, "viewer_field_looks_", seconds=180)


if __name__ == "__main__":
    sys.exit(main())
