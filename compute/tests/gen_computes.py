#!/usr/bin/env python3
"""Random computes from the compute language's grammar, for the parser's round-trip test.

gen_computes.py SEED COUNT prints COUNT computes, one a line, each as its UTF-16 units in
hexadecimal separated by blanks. Every compute is meant to parse in a 6.5 form: operands are
put in parentheses where the binding of the operators needs them (and now and then where it
does not), blanks, line breaks and comments are strewn between the tokens, literals use every
escape and adjacent literals, references use dots, brackets, "->", Latin-1 letters and colons
where a colon continues a reference.
"""
import random
import sys

# Binding levels of value expressions (higher binds tighter) and of conditions.
COND_EXPR, ADD, MUL, NEG, POW, PRIMARY = 1, 6, 7, 8, 9, 10
OR, AND, NOT, CMP = 2, 3, 4, 5

ADD_OPS = ["+", "-", "+."]
MUL_OPS = ["*", "/", "%"]
CMP_OPS = [">", "<", ">=", "<=", "==", "!="]
NAMES = ["a", "b", "field1", "PAGE1", "x_y", "\u00e9t\u00e9", "caf\u00e9", "n\u00b7m", "_t", "Ab9", "AND", "Or"]
FUNCTIONS = ["f", "g", "sum", "pkg.fn", "system.strlen", "\u00c0b", "Toggle", "foo.toggle"]


class Gen:
    def __init__(self, rnd):
        self.r = rnd

    def blank(self):
        r = self.r.random()
        if r < 0.55:
            return " "
        if r < 0.7:
            return ""
        if r < 0.8:
            return self.r.choice(["\t", "\n", "\r\n", "  "])
        if r < 0.9:
            return " /* c*m/ent */ "
        return " // line\n"

    def tok(self, *parts):
        return self.blank().join(parts)

    # ---- leaves ----
    # A character code for an escape: not NUL (which ends a text) and not CR (a lone CR
    # prints as \n and comes back as LF).
    def code(self):
        c = 13
        while c == 13:
            c = self.r.randint(1, 255)
        return c

    def literal_body(self, quote):
        out = []
        for _ in range(self.r.randint(0, 6)):
            k = self.r.random()
            if k < 0.45:
                out.append(self.r.choice("abc XYZ09.,;!?-_()[]{}<>=+*/%^&|~@#$"))
            elif k < 0.55:
                out.append(self.r.choice(["\\'", '\\"', "\\\\", "\\t", "\\n"]))
            elif k < 0.62:
                out.append(("\\x%02x" if self.r.random() < 0.5 else "\\x%02X") % self.code())
            elif k < 0.68:
                out.append("\\%03o" % self.code())
            elif k < 0.72:
                out.append(self.r.choice(["\\q", "\\x4", "\\9", "\\N"]))
            elif k < 0.8:
                out.append(self.r.choice(["\t", "\u00e9", "\u00a0", "\u0001", "\u007f", "\u0085"]))
            elif k < 0.9:
                out.append(chr(self.r.choice([0x100, 0x20AC, 0x4E2D, 0xFFFD, 0x3B1, 0xD83D])))
            else:
                out.append('"' if quote == "'" else "'")
        return "".join(out)

    def literal(self):
        parts = []
        for _ in range(1 if self.r.random() < 0.8 else self.r.randint(2, 3)):
            q = self.r.choice(["'", '"'])
            parts.append(q + self.literal_body(q) + q)
        sep = self.r.choice([" ", "", "\n\t", "  "])
        return sep.join(parts)

    def reference(self, colon_ok):
        name = self.r.choice(NAMES)
        k = self.r.random()
        if k < 0.2:
            name = "PAGE1." + name + ".value"
        elif k < 0.3:
            name = name + "[" + str(self.r.randint(0, 12)) + "]"
        elif k < 0.38:
            name = name + "->" + self.r.choice(NAMES)
        elif k < 0.45:
            name = "." + name
        elif k < 0.55 and colon_ok:
            name = "xfdl:" + name
        return name

    # ---- value expressions: (text, level) ----
    def expr(self, depth, colon_ok):
        if depth <= 0:
            return self.primary(0, colon_ok)
        k = self.r.random()
        if k < 0.25:
            return self.primary(depth, colon_ok)
        if k < 0.45:
            op = self.r.choice(ADD_OPS)
            return self.binary(op, ADD, depth, colon_ok)
        if k < 0.6:
            op = self.r.choice(MUL_OPS)
            return self.binary(op, MUL, depth, colon_ok)
        if k < 0.68:
            text, level = self.expr(depth - 1, colon_ok)
            text = self.wrap(text, level, NEG)
            return self.tok("-", text), NEG
        if k < 0.76:
            left, ll = self.expr(depth - 1, colon_ok)
            right, rl = self.expr(depth - 1, colon_ok)
            return self.tok(self.wrap(left, ll, PRIMARY), "^", self.wrap(right, rl, NEG)), POW
        if k < 0.84:
            text, _ = self.expr(depth - 1, True)
            return self.tok("(", text, ")"), PRIMARY
        # c ? a : b; inside the "?" a colon ends a reference.
        cond = self.cond(depth - 1, colon_ok)
        then, _ = self.expr(depth - 1, False)
        other, _ = self.expr(depth - 1, colon_ok)
        return self.tok(cond, "?", then, ":", other), COND_EXPR

    def wrap(self, text, level, need):
        if level < need or self.r.random() < 0.05:
            return self.tok("(", text, ")")
        return text

    def binary(self, op, level, depth, colon_ok):
        left, ll = self.expr(depth - 1, colon_ok)
        right, rl = self.expr(depth - 1, colon_ok)
        return self.tok(self.wrap(left, ll, level), op, self.wrap(right, rl, level + 1)), level

    def primary(self, depth, colon_ok):
        k = self.r.random()
        if depth <= 0 or k < 0.35:
            return self.literal(), PRIMARY
        if k < 0.65:
            return self.reference(colon_ok), PRIMARY
        # Inside a call's parentheses a colon continues a reference again.
        k = self.r.random()
        if k < 0.6:
            args = [self.expr(depth - 1, True)[0] for _ in range(self.r.randint(0, 4))]
            return self.tok(self.r.choice(FUNCTIONS), "(", self.tok(*self.sep(args)), ")"), PRIMARY
        if k < 0.75:
            args = [self.expr(depth - 1, True)[0] for _ in range(self.r.randint(1, 3))]
            return self.tok(self.r.choice(["toggle", "system.toggle"]), "(", self.tok(*self.sep(args)), ")"), PRIMARY
        if k < 0.88:
            args = [self.expr(depth - 1, True)[0] for _ in range(4)]
            return self.tok("forLoop", "(", self.tok(*self.sep(args)), ")"), PRIMARY
        return self.tok("noDeps", "(", self.expr(depth - 1, True)[0], ")"), PRIMARY

    @staticmethod
    def sep(args):
        out = []
        for i, a in enumerate(args):
            if i:
                out.append(",")
            out.append(a)
        return out

    # ---- conditions ----
    def cond(self, depth, colon_ok):
        text, _ = self.cond_level(depth, colon_ok)
        return text

    def cond_level(self, depth, colon_ok):
        k = self.r.random()
        if depth <= 0 or k < 0.45:
            return self.cmp(depth, colon_ok), CMP
        if k < 0.6:
            left, ll = self.cond_level(depth - 1, colon_ok)
            right, rl = self.cond_level(depth - 1, colon_ok)
            op = self.r.choice(["||", " or "])
            return self.tok(self.cwrap(left, ll, OR), op, self.cwrap(right, rl, AND)), OR
        if k < 0.75:
            left, ll = self.cond_level(depth - 1, colon_ok)
            right, rl = self.cond_level(depth - 1, colon_ok)
            op = self.r.choice(["&&", " and "])
            return self.tok(self.cwrap(left, ll, AND), op, self.cwrap(right, rl, NOT)), AND
        if k < 0.87:
            inner, il = self.cond_level(depth - 1, colon_ok)
            return self.tok("!", self.cwrap(inner, il, NOT)), NOT
        inner, _ = self.cond_level(depth - 1, True)
        return self.tok("(", inner, ")"), PRIMARY

    def cwrap(self, text, level, need):
        if level < need:
            return self.tok("(", text, ")")
        return text

    def cmp(self, depth, colon_ok):
        left, ll = self.expr(max(depth - 1, 0), colon_ok)
        right, rl = self.expr(max(depth - 1, 0), colon_ok)
        # A conditional on the left would take the comparison into its else branch.
        return self.tok(self.wrap(left, ll, ADD), self.r.choice(CMP_OPS), self.wrap(right, rl, ADD))


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    g = Gen(random.Random(seed))
    out = []
    for _ in range(count):
        text, _ = g.expr(g.r.randint(0, 6), True)
        units = text.encode("utf-16-le", "surrogatepass")
        words = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)]
        out.append(" ".join("%x" % w for w in words))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
