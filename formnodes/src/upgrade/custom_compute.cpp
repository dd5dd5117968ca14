// The references of a compute text rewritten for the upgrade: each reference token is
// parsed by the "XFDL" reference scheme in the context of the compute's element,
// validated and written back without blanks, custom option names get the "custom:"
// prefix, and the then-branch of a conditional is put between parentheses.
#include <string>
#include <vector>

#include "ComputeManager.h"
#include "PropertyAccess.h"
#include "Reference.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "tamberly/cp_string.h"
#include "upgrade/upgrade.h"

// Reads a compute text once from left to right, gathers the characters between delimiters into a
// token and rewrites that token in the caller's string when its delimiter is met. Scan holds the
// shared state: the position, the token and its start, and a stack with an entry for each open
// parenthesis or conditional. Reference tokens are parsed through the ComputeManager and replaced
// by the string it gives back; quoted tokens change only in a call argument known to name an
// option. The edits are made in place, so a failure leaves the text rewritten up to that point.
#define NC_SOURCE u"src/nodecompat/upgrade/custom_compute"

namespace tb::nodecompat::upgrade {

using formmodel::OwnedRef;
using formmodel::OwnedText;

bool CustomNames::contains(std::u16string_view name) const {
    for (const std::u16string &n : names)
        if (n == name) return true;
    return false;
}

// A name is kept once, at the place where it was first met. The loops that stop at the first
// match, or let the last one win, depend on that order.
void CustomNames::add(std::u16string_view name) {
    if (!contains(name)) names.emplace_back(name);
}

namespace {


bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// "-", ":", "?", "," and the parentheses are absent because run() has a branch for each of them.
// An operator of two characters such as "==" needs no case of its own: its second character just
// meets an empty token.
bool is_operator(char16_t c) { return std::u16string_view(u"+!%^&|*/><=").find(c) != std::u16string_view::npos; }

// One open "(" or "?" of the scan.
struct UpdateStruct {
    bool call = false;          // the "(" follows a function name
    uint32_t argumentFlags = 0; // 1, 2, 4: argument 0, 1, 2 names an option
    int32_t argument = 0;       // commas met in this call
    bool insertedParenthesis = false; // a "(" was inserted after this "?"
};

// The arguments of the form functions that name an option.
uint32_t argument_flags_of(std::u16string_view name) {
    // The flags are bits by argument position: 5 for "duplicate" means arguments 0 and 2, and 2
    // for "formatString" means argument 1. The name must match exactly; a function that is not
    // listed gives 0, and its quoted arguments stay as they are.
    static const struct {
        std::u16string_view name;
        uint32_t flags;
    } kTable[] = {
        {u"get", 1},           {u"set", 1},           {u"checkValidFormats", 1}, {u"destroy", 1},
        {u"generateUniqueName", 1}, {u"getReference", 1}, {u"isValidFormat", 2},  {u"formatString", 2},
        {u"duplicate", 5},
    };
    for (const auto &row : kTable)
        if (row.name == name) return row.flags;
    return 0;
}

// In set('note', 'note') the first literal is met with argument 0 and passes through flag 1; the
// second is met with argument 1 and is left as plain data.
bool names_option(const UpdateStruct &u) {
    return u.call && ((u.argumentFlags & 1 && u.argument == 0) || (u.argumentFlags & 2 && u.argument == 1) ||
                      (u.argumentFlags & 4 && u.argument == 2));
}

// The state of one pass over one text. While `b` is not empty it equals the characters of `t` from
// `tokenStart` to `c`; each edit of `t` has to keep this true, or rewrite() replaces the wrong
// run. An object serves for a single run(), as nothing resets the position or the stack.
struct Scan {
    Scan(VQSObject e, std::u16string &text, const CustomNames *n, VQSObject m)
        : element(e), t(text), names(n), manager(m) {}
    VQSObject element;
    std::u16string &t;
    const CustomNames *names;
    VQSObject manager; // borrowed from the caller's holder
    size_t c = 0;
    size_t tokenStart = 0; // where the token in `b` begins in `t`
    std::u16string b;      // the token: the run of `t` from `tokenStart` to `c`
    std::vector<UpdateStruct> stack;

    void append(size_t count = 1) {
        if (b.empty()) tokenStart = c;
        b.append(t, c, count);
        c += count;
    }
    void clear() { b.clear(); }

    // Replaces the token's run (ending at `c`) by `text`; `c` moves to its end.
    void rewrite(const std::u16string &text) {
        // The new text may differ in length from the old run. Moving `c` to its end puts the scan
        // back on the delimiter that ended the token, so the branches of run() can step on with a
        // plain ++c.
        t.replace(tokenStart, c - tokenStart, text);
        c = tokenStart + text.size();
    }

    int32_t treat() {
        if (b.empty()) return 0;
        return b[0] == u'\'' || b[0] == u'"' ? treat_quoted() : treat_reference();
    }

    // A quoted option name in an argument that names an option.
    int32_t treat_quoted() {
        if (!names || stack.empty() || !names_option(stack.back())) return 0;
        std::u16string candidate;
        // Each name is tried on the unchanged token and a later match replaces an earlier
        // candidate, so at most one rewrite follows. With the name "note", 'note' becomes
        // 'custom:note', 'P1.F.note' becomes 'P1.F.custom:note' and 'P1.F[note]' becomes
        // 'P1.F[custom:note]'.
        for (const std::u16string &n : names->names) {
            if (b == u"'" + n + u"'") {
                candidate = u"'custom:" + n + u"'";
            } else if (size_t at = b.find(u"." + n); at != std::u16string::npos) {
                candidate = b;
                candidate.replace(at, n.size() + 1, u".custom:" + n);
            } else if (size_t in = b.find(u"[" + n + u"]"); in != std::u16string::npos) {
                candidate = b;
                candidate.replace(in, n.size() + 2, u"[custom:" + n + u"]");
            }
        }
        if (!candidate.empty()) rewrite(candidate);
        return 0;
    }

    int32_t fail_reference(int32_t st, const std::u16string &text) {
        NC_REPORT(TB_ERRKIND_CALL, st, kLocUpdateReference, TB_MSG_CALL_FAILED, text.c_str());
        return st ? st : -1;
    }

    // The token is parsed from a copy without blanks, changed in its parsed form and read back as
    // "reference_string". For the token "P1 . F " the manager gets "P1.F", and the trailing blank
    // is put back behind the result.
    int32_t treat_reference() {
        // The blanks around the token are kept; those inside it go.
        size_t first = 0;
        while (first < b.size() && is_blank(b[first])) ++first;
        size_t last = b.size();
        while (last > first && is_blank(b[last - 1])) --last;
        const std::u16string lead = b.substr(0, first), trail = b.substr(last);
        std::u16string copy;
        for (size_t i = first; i < last; ++i)
            if (!is_blank(b[i])) copy.push_back(b[i]);

        OwnedRef reference;
        int32_t st = ComputeManager_CreateReferenceW(manager, u"XFDL", copy.c_str(), element, nullptr,
                                                     reference.out());
        if (st != 0) return fail_reference(st, copy);
        if (!reference) {
            NC_INVALID(kLocUpdateReference);
            return -1;
        }
        if ((st = Reference_Validate(reference)) != 0) return fail_reference(st, copy);
        OwnedRef access;
        if ((st = VQSObject_QueryInterfaceW(reference, u"com.Tamberly.PropertyAccess", access.out())) != 0 ||
            !access) {
            NC_CALL(kLocUpdateReference, st);
            return st ? st : -1;
        }
        reference.reset(); // the interface holds the reference
        // The prefixes are written into the parsed reference, so this has to come before
        // "reference_string" is read.
        if (names && (st = prefix_custom_names(access)) != 0) return st;
        OwnedText text;
        if ((st = PropertyAccess_GetStringDataByPathW(access, u"reference_string", text.out())) != 0) {
            NC_CALL(kLocUpdateReference, st);
            return st;
        }
        rewrite(lead + text.str() + trail);
        return 0;
    }

    // The last identifier of each segment and each bracket entry that is a custom option's
    // name gets the prefix.
    int32_t prefix_custom_names(VQSObject access) {
        auto read = [&](const std::u16string &path, std::u16string *out) -> int32_t {
            OwnedText value;
            int32_t st = PropertyAccess_GetStringDataByPathW(access, path.c_str(), value.out());
            if (st != 0) NC_CALL(kLocUpdateReference, st);
            *out = value.str();
            return st;
        };
        auto count_of = [&](const std::u16string &path, long *n) -> int32_t {
            std::u16string text;
            if (int32_t st = read(path, &text); st != 0) return st;
            *n = 0;
            // The size arrives as text and is read up to the first character that is not a digit:
            // "12" gives 12. An empty text gives 0, and the loop over that list does not run.
            for (char16_t ch : text) {
                if (ch < u'0' || ch > u'9') break;
                *n = *n * 10 + (ch - u'0');
            }
            return 0;
        };
        auto write = [&](const std::u16string &path, const std::u16string &value) -> int32_t {
            int32_t st = PropertyAccess_SetStringDataByPathW(access, path.c_str(), value.c_str());
            if (st != 0) NC_CALL(kLocUpdateReference, st);
            return st;
        };
        auto num = [](long n) {
            std::u16string s;
            for (char ch : std::to_string(n)) s.push_back(static_cast<char16_t>(ch));
            return s;
        };
        long segments = 0;
        if (int32_t st = count_of(u"segment_list_size", &segments); st != 0) return st;
        for (long j = 0; j < segments; ++j) {
            const std::u16string segment = u"segment_list:" + num(j);
            long ids = 0;
            if (int32_t st = count_of(segment + u":ID_list_size", &ids); st != 0) return st;
            // The test also guards the index: with an empty list, ids - 1 would be -1. Identifiers
            // before the last one are not compared with the names.
            if (ids > 0) {
                const std::u16string path = segment + u":ID_list:" + num(ids - 1);
                std::u16string id;
                if (int32_t st = read(path, &id); st != 0) return st;
                if (names->contains(id))
                    if (int32_t st = write(path, u"custom:" + id); st != 0) return st;
            }
            long brackets = 0;
            if (int32_t st = count_of(segment + u":bracket_list_size", &brackets); st != 0) return st;
            for (long i = 0; i < brackets; ++i) {
                const std::u16string path = segment + u":bracket_list:" + num(i);
                std::u16string entry;
                if (int32_t st = read(path, &entry); st != 0) return st;
                if (names->contains(entry))
                    if (int32_t st = write(path, u"custom:" + entry); st != 0) return st;
            }
        }
        return 0;
    }

    // A ")" or ":" that would close the struct the scan began with has nothing open to
    // close: the compute is unbalanced.
    int32_t unbalanced() {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocUpdateCustomCompute, TB_MSG_CALL_FAILED, t.c_str());
        return -1;
    }

    // An insertion at or before the start of the token pushes the token one place to the right,
    // and `tokenStart` follows. `c` is not adjusted here; that is left to the caller.
    void insert_at(size_t at, char16_t ch) {
        t.insert(at, 1, ch);
        if (tokenStart >= at && !b.empty()) ++tokenStart;
    }

    int32_t run() {
        // This bottom entry stands for the whole text and is neither a call nor a conditional. The
        // size tests at ")" and ":" keep it from being popped, so stack.back() is valid during the
        // whole scan.
        stack.emplace_back();
        char16_t quote = 0; // the quote of the string being read, 0 outside strings
        while (c < t.size()) {
            const char16_t ch = t[c];
            if (quote) {
                // A backslash takes the next character along, so an escaped quote does not end the
                // string.
                if (ch == u'\\') {
                    append(c + 1 < t.size() ? 2 : 1);
                } else {
                    append();
                    if (ch == quote) quote = 0;
                }
                continue;
            }
            int32_t st = 0;
            if (is_operator(ch)) {
                st = treat();
                clear();
                ++c;
            } else if (is_blank(ch)) {
                const size_t n = b.size();
                if (b == u"or" || b == u"and") {
                    clear();
                    ++c;
                } else if (n >= 4 && (b.compare(n - 4, 4, u" and") == 0 || b.compare(n - 3, 3, u" or") == 0)) {
                    // The word operator at the end of the token is read again after it.
                    const size_t cut = b.compare(n - 4, 4, u" and") == 0 ? 4 : 3;
                    // In "a and b" the blank at position 5 is met with the token "a and". The
                    // token is cut to "a" and `c` goes back to 1 first, so that rewrite() replaces
                    // only the "a". The scan then reads "and" again as a token of its own, which
                    // the branch above drops.
                    b.resize(n - cut);
                    c -= cut;
                    st = treat();
                    clear();
                    ++c;
                } else if (b.empty()) {
                    ++c;
                } else {
                    // The blank stays in the token for now, because only the next characters tell
                    // whether the reference goes on, as in "P1 . F".
                    append();
                }
            } else if (is_quote(ch)) {
                quote = ch;
                append();
            } else if (ch == u'(') {
                UpdateStruct u;
                // A token in front of "(" is taken as a function name: it selects the flags and is
                // cleared without being parsed as a reference. Without a token the parenthesis
                // only groups.
                if (!b.empty()) {
                    u.call = true;
                    size_t end = b.size();
                    while (end > 0 && is_blank(b[end - 1])) --end;
                    u.argumentFlags = argument_flags_of(std::u16string_view(b).substr(0, end));
                }
                stack.push_back(u);
                clear();
                ++c;
            } else if (ch == u')') {
                // The last argument has no comma behind it and is treated here, before the pop;
                // after it, treat_quoted() would ask the enclosing entry instead of this call.
                st = treat();
                if (st == 0 && stack.size() <= 1) return unbalanced();
                if (st == 0) stack.pop_back();
                clear();
                ++c;
            } else if (ch == u',') {
                if (stack.back().call) {
                    st = treat();
                    // The count goes up after treat(), since the token before the comma still
                    // belongs to the old argument number.
                    ++stack.back().argument;
                }
                clear();
                ++c;
            } else if (ch == u'-') {
                // Without a token the minus has no left operand in `b` and is stepped over. "->"
                // is part of a reference and stays in the token; any other minus ends the token as
                // an operator does.
                if (b.empty()) {
                    ++c;
                } else if (c + 1 < t.size() && t[c + 1] == u'>') {
                    append(2);
                } else {
                    st = treat();
                    clear();
                    ++c;
                }
            } else if (ch == u'.') {
                if (b.empty()) ++c;
                else append();
            } else if (ch == u':') {
                st = treat();
                if (st == 0 && stack.size() <= 1) return unbalanced();
                // The parenthesis goes in front of the blanks before ":", and `c` moves one
                // further to stay on the ":". "a ? (b : c" becomes "a ? (b) : c", and `c` goes
                // from 7 to 8.
                if (st == 0 && stack.back().insertedParenthesis) {
                    size_t at = c;
                    while (at > 0 && is_blank(t[at - 1])) --at;
                    insert_at(at, u')');
                    ++c;
                }
                if (st == 0) stack.pop_back();
                clear();
                ++c;
            } else if (ch == u'?') {
                st = treat();
                clear();
                ++c;
                UpdateStruct u;
                size_t next = c;
                while (next < t.size() && is_blank(t[next])) ++next;
                // A then-branch that already begins with "(" gets no other one. Otherwise "a ? b :
                // c" becomes "a ? (b : c", using the blank that is there, and "a?b:c" becomes "a?
                // (b:c"; both times `c` ends just behind the new parenthesis.
                if (next >= t.size() || t[next] != u'(') {
                    if (c < t.size() && t[c] == u' ') {
                        insert_at(c + 1, u'(');
                        c += 2;
                    } else {
                        t.insert(c, u" (");
                        c += 2;
                    }
                    u.insertedParenthesis = true;
                }
                // With nested conditionals the innermost "?" is on top, so "a?b?c:d:e" closes the
                // inner one at its first ":".
                stack.push_back(u);
            } else {
                append();
            }
            if (st != 0) return st;
        }
        // The last token has no delimiter behind it and is still waiting here.
        return treat();
    }

    static bool is_quote(char16_t ch) { return ch == u'\'' || ch == u'"'; }
};

} // namespace

// With `names` null the references are still validated and written back and the parentheses still
// added; only the prefixes are left out.
int32_t update_custom_compute(VQSObject element, std::u16string &text, const CustomNames *names) {
    if (!element) {
        NC_INVALID(kLocUpdateCustomCompute);
        return -1;
    }
    OwnedRef manager;
    if (int32_t st = ComputeManager_GetSingleton(manager.out()); st != 0 || !manager) {
        NC_CALL(kLocUpdateCustomCompute, st);
        return st ? st : -1;
    }
    Scan scan(element, text, names, manager);
    if (int32_t st = scan.run(); st != 0) {
        NC_CALL(kLocUpdateCustomCompute, st);
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat::upgrade
