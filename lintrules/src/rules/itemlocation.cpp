// The "itemlocation" check: each entry is a modifier and its arguments; numbers
// for the numeric modifiers, otherwise items of the same page placed before this one, with
// the toolbar ("within") rules between the two items.
#include <string>
#include <vector>

#include "formNodeP.h"
#include "rules/handlers.h"
#include "tamberly/formnode_functions.h"

namespace tb::lintrules {
namespace {

constexpr int32_t kLocation = 6554;
constexpr uint32_t kFindItem = 0x20000;

constexpr const char16_t *kModifierWords[] = {
    u"absolute",  u"offset",    u"extent",    u"below",     u"before",    u"above",        u"after",
    u"expandr2r", u"expandr2l", u"expandr2c", u"expandb2t", u"expandb2b", u"expandb2c",    u"expandl2r",
    u"expandl2l", u"expandl2c", u"expandt2t", u"expandt2b", u"expandt2c", u"alignr2r",     u"alignr2l",
    u"alignr2c",  u"alignl2r",  u"alignl2l",  u"alignl2c",  u"alignt2t",  u"alignt2b",     u"alignt2c",
    u"alignb2t",  u"alignb2b",  u"alignb2c",  u"alignc2l",  u"alignc2r",  u"alignc2t",     u"alignc2b",
    u"alignvertc2c", u"alignhorizc2c", u"alignhorizbetween", u"alignvertbetween", u"within"};
constexpr KeywordList kModifiers{kModifierWords, 40};
// The 40 in kModifiers is written by hand, so a new word above needs both that number and this one
// raised. Without the assert, a list longer than its count would leave its last words out of the
// lookup.
static_assert(sizeof(kModifierWords) / sizeof(kModifierWords[0]) == 40);

enum : int32_t {
    kMsgArrayRequired = 6519,
    kMsgNotNumber = 6524,
    kMsgTwoElements = 6526,
    kMsgTwoDimensions = 6555,
    kMsgModifier = 6556,
    kMsgNotOnPage = 6557,
    kMsgNotBefore = 6558,
    kMsgWithinFirst = 6559,
    kMsgNotInToolbar = 6560,
    kMsgInToolbar = 6561,
    kMsgThreeElements = 6562,
};

// Filled once per handler call, before the entries are walked. If the option's parent is not among
// the page's items, position is 0, and each reference that is found on the page is then reported
// as not before it.
struct Context {
    Run run;
    VQSObject page = nullptr;
    std::vector<VQSObject> items; // the page's items in order
    size_t position = 0;          // this item's place among them (1-based)
};

// Objects are compared by handle. Places count from 1 so that 0 can mean "not in the list".
size_t position_of(const Context &c, VQSObject item) {
    for (size_t i = 0; i < c.items.size(); ++i)
        if (c.items[i] == item) return i + 1;
    return 0;
}

// An item argument: on this page and before the current item. The found item (null after
// a finding) goes to *found; the status of reporting is returned.
int32_t item_argument(const Context &c, const std::u16string &value, VQSObject *found) {
    *found = nullptr;
    // The lookup starts at the page, and its result counts only if it is one of the page's direct
    // elements. A null result and an object from elsewhere both end as 6557.
    VQSObject item = ZFLDereferenceW(c.page, value.c_str(), 0, kFindItem);
    const size_t at = item ? position_of(c, item) : 0;
    if (at == 0) return report(c.run, kMsgNotOnPage, 1);
    // The equal case refuses a reference to the item itself: at position 3, places 1 and 2 pass,
    // while 3 and later give 6558.
    if (at >= c.position) return report(c.run, kMsgNotBefore, 1);
    *found = item;
    return 0;
}

// Tests one argument of a numeric or item modifier.
int32_t argument(const Context &c, VQSObject element, bool numeric, VQSObject *item) {
    *item = nullptr;
    const std::u16string value = literal_of(element);
    // *item stays null for a number, so the caller's toolbar rules do not run for it.
    if (numeric) return is_number(value) ? 0 : report(c.run, kMsgNotNumber, 1);
    return item_argument(c, value, item);
}

// Looks at entry 0 alone, which matches the rule in the handler that "within" must be the first
// entry. A failed read or a null literal counts as no "within".
bool first_modifier_is_within(VQSObject item) {
    TBWChar *literal = nullptr; // kept by the form
    if (ZFLGetLiteralByRefW(item, u"itemlocation[0][0]", 0, &literal) != 0 || !literal) return false;
    return std::u16string_view(literal) == u"within";
}

} // namespace

int16_t itemlocation_handler(VQSObject h, VQSObject node, uint32_t level, VQSObject, uint32_t version,
                             VQSObject **errors, int32_t *count) {
    if (!h || !node) {
        LR_INVALID(kLocation);
        return -1;
    }
    Context c;
    c.run = Run{node, level, version, errors, count, kLocation};
    const std::vector<VQSObject> specs = elements_of(node);
    // A recorded finding is not a failure: the handler returns 0 after it, and -1 only when report
    // returns non-zero.
    if (specs.empty()) return report(c.run, kMsgArrayRequired, 2) == 0 ? 0 : -1;
    VQSObject item = ZFLGetParent(node);
    c.page = item;
    while (c.page && ZFLGetDepth(c.page) > 1) c.page = ZFLGetParent(c.page);
    // The climb above ends at depth 1 or at null. This test stops the null case and a start above
    // depth 1, before the page's elements are read.
    if (!c.page || ZFLGetDepth(c.page) != 1) {
        LR_CALL(kLocation, -1);
        return -1;
    }
    c.items = elements_of(c.page);
    c.position = position_of(c, item);

    // Once set, it stays set for the later entries. With "within, T" and then "below, B", item B
    // must itself start with "within", or 6560 is reported.
    bool within = false; // an earlier (or this) entry was "within"
    for (size_t s = 0; s < specs.size(); ++s) {
        const std::vector<VQSObject> parts = elements_of(specs[s]);
        if (parts.empty()) return report(c.run, kMsgTwoDimensions, 2) == 0 ? 0 : -1;
        bool failed = false;
        if (computed(parts[0], &failed)) {
            if (failed) return -1;
            continue; // a computed modifier: its arguments are not tested
        }
        const std::u16string modifier = literal_of(parts[0]);
        if (!in_list(modifier, kModifiers)) {
            if (report(c.run, kMsgModifier, 1) != 0) return -1;
            continue;
        }
        // After the list test above, only alignhorizbetween and alignvertbetween can match. They
        // and the numeric modifiers need three parts, the other modifiers two.
        const bool twoReferences = modifier.find(u"between") != std::u16string::npos;
        const bool numeric = modifier == u"absolute" || modifier == u"offset" || modifier == u"extent";
        const bool isWithin = modifier == u"within";
        const bool earlierWithin = within;
        if (isWithin) within = true;
        int32_t st = 0;

        if (parts.size() < 2) {
            st = report(c.run, numeric || twoReferences ? kMsgThreeElements : kMsgTwoElements, 2);
            if (st != 0) return -1;
            continue;
        }
        if (computed(parts[1], &failed)) {
            if (failed) return -1;
        } else {
            VQSObject referenced = nullptr;
            st = argument(c, parts[1], numeric, &referenced);
            // referenced is null for a number and after a finding, so a reference that already
            // gave 6557 or 6558 gets no toolbar finding as well.
            if (st == 0 && referenced) {
                if (isWithin) {
                    if (s != 0) st = report(c.run, kMsgWithinFirst, 1);
                } else {
                    const bool theirsWithin = first_modifier_is_within(referenced);
                    if (!earlierWithin && theirsWithin) st = report(c.run, kMsgInToolbar, 1);
                    else if (earlierWithin && !theirsWithin) st = report(c.run, kMsgNotInToolbar, 1);
                }
            }
            if (st != 0) return -1;
        }

        // Two parts complete an entry such as "below, B". For "offset, 10" the missing third part
        // gives 6562.
        if (parts.size() < 3) {
            if ((numeric || twoReferences) && report(c.run, kMsgThreeElements, 2) != 0) return -1;
            continue;
        }
        if (computed(parts[2], &failed)) {
            if (failed) return -1;
            continue;
        }
        if (!numeric && !twoReferences) {
            if (report(c.run, kMsgTwoElements, 2) != 0) return -1;
            continue;
        }
        VQSObject referenced = nullptr;
        // The third part takes the same path as the second: a number test for "extent", the page
        // and order tests for a "between" modifier.
        if (argument(c, parts[2], numeric, &referenced) != 0) return -1;
        if (parts.size() > 3 && report(c.run, kMsgThreeElements, 2) != 0) return -1;
    }
    return 0;
}

} // namespace tb::lintrules
