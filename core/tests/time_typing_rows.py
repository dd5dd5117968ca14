"""Rows of times typed key by key into a time field with a range, for the form types' and
the viewer's tests: every written form of a time (24-hour with and without minutes, with a
colon, a point or digits alone; 12-hour with its marker before or after, with and without a
blank and minutes, with "a", "am", "a.m.", "A.M." and the P forms), for times in a range, out
of it before and after, and at its ends, each typed straight, with its last keys deleted and
typed again, and with a wrong digit corrected by Backspace ("<"). Python's datetime says
whether the time is in the range and how the field writes it.

Each line: keys|low|high|saved|valid|bells. A time in its range is saved as the field writes
it; one outside it is kept as typed and flagged. No key of a written form is refused.

"one" as the argument gives one time per written form, range and place in the range (inside,
before, after, at each end), for the window's test; no argument gives every time.
"""
import datetime as d
import sys

t = lambda h, m: d.time(h, m)
TIMES = [t(h, m) for h, m in [(0, 0), (0, 1), (0, 30), (0, 59), (1, 0), (1, 5), (7, 59), (8, 0), (8, 30),
                             (9, 0), (9, 15), (10, 0), (11, 0), (11, 30), (11, 59), (12, 0), (12, 1),
                             (12, 30), (13, 0), (13, 5), (17, 0), (17, 30), (20, 30), (22, 0), (22, 30),
                             (23, 30), (23, 59)]]
RANGES = [(t(0, 0), t(8, 0)), (t(9, 0), t(17, 0)), (t(13, 0), t(17, 0)), (t(22, 0), t(23, 59)),
          (t(0, 0), t(0, 59)), (t(10, 0), t(11, 30)), (t(11, 0), t(13, 0))]
MARKS = [("a", "p"), ("am", "pm"), ("a.m.", "p.m."), ("A.M.", "P.M.")]


def forms(x):
    out = ["%-H:%M", "%H:%M", "%-H.%M", "%H%M"] + (["%-H", "%H"] if x.minute == 0 else [])
    for am, pm in MARKS:
        m = am if x.hour < 12 else pm
        out += ["%-I:%M " + m, "%-I:%M" + m, "%-I.%M " + m, "%-I%M " + m, m + " %-I:%M", m + "%-I:%M"]
        if x.minute == 0:
            out += ["%-I " + m, "%-I" + m, m + " %-I"]
    return out


def corrections(typed):
    yield typed
    k = min(3, len(typed))
    yield typed + "<" * k + typed[-k:]
    i = max(j for j, c in enumerate(typed) if c.isdigit())
    yield typed[:i] + ("0" if typed[i] != "0" else "1") + "<" + typed[i:]


def place(x, low, high):
    if x == low:
        return "low end"
    if x == high:
        return "high end"
    return "inside" if low < x < high else "before" if x < low else "after"


def rows(one):
    seen = set()
    for x in TIMES:
        at = d.datetime.combine(d.date(2004, 4, 15), x)
        shown = at.strftime("%-I:%M ") + ("A.M." if x.hour < 12 else "P.M.")
        for way in forms(x):
            for n, (low, high) in enumerate(RANGES):
                where = place(x, low, high)
                if one:
                    if (way, n, where) in seen:
                        continue
                    seen.add((way, n, where))
                typed = at.strftime(way)
                inside = low <= x <= high
                fixes = list(corrections(typed))
                if one:
                    fixes = [fixes[len(seen) % len(fixes)]]
                for keys in fixes:
                    print(keys, low.strftime("%-H:%M"), high.strftime("%-H:%M"), shown if inside else typed,
                          int(inside), 0, sep="|")


rows(len(sys.argv) > 1 and sys.argv[1] == "one")
