// Measurement of an item's box and the arithmetic of its itemlocation entries. Halves are
// arithmetic right shifts, so they round toward minus infinity like the form's own layout.
// The arithmetic runs in 64 bits on values of at most kMaxPaneCoordinate each way, and each
// result is brought back within that bound, so no form's numbers can overflow it.
#include "items/placement.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tb::viewer {
namespace {

inline int64_t half(int64_t v) { return v >> 1; }

// A reference box in 64 bits: a box of another item, whatever its values, sums safely.
struct Ref {
    int64_t x, y, width, height;
    explicit Ref(const Box &b) : x(b.x), y(b.y), width(b.width), height(b.height) {}
};

// The keywords of the entries (viewer texts compared exactly).
constexpr const char *kAbsolute = "absolute";
constexpr const char *kOffset = "offset";
constexpr const char *kExtent = "extent";
constexpr const char *kWithin = "within";
constexpr const char *kBelow = "below";
constexpr const char *kAbove = "above";
constexpr const char *kAfter = "after";
constexpr const char *kBefore = "before";
constexpr const char *kAlign = "align";
constexpr const char *kExpand = "expand";
constexpr const char *kAlignHorizBetween = "alignhorizbetween";
constexpr const char *kAlignVertBetween = "alignvertbetween";
constexpr const char *kEdgeTargets = "rltbc";

void align(Placement &p, const std::string &rest, const Box &box) {
    char moving = 0, target = 0;
    if (rest.size() == 3 && rest[1] == '2' && std::strchr(kEdgeTargets, rest[2]) && rest[2] != '\0') {
        moving = rest[0];
        target = rest[2];
    } else if (rest == "vertc2c") {
        moving = 'v';
    } else if (rest == "horizc2c") {
        moving = 'h';
    } else {
        return;
    }
    const Ref r(box);
    const int64_t w = p.width, h = p.height;
    switch (moving) {
    case 'l':
        p.leftFixed = true;
        if (target == 'l') p.x = pane_bounded(r.x);
        else if (target == 'c') p.x = pane_bounded(r.x + half(r.width));
        else if (target == 'r') p.x = pane_bounded(r.x + r.width + 1);
        break;
    case 'r':
        p.rightFixed = true;
        if (target == 'l') p.x = pane_bounded(r.x - w - 1);
        else if (target == 'c') p.x = pane_bounded(r.x + half(r.width) - w);
        else if (target == 'r') p.x = pane_bounded(r.x + r.width - w);
        break;
    case 't':
        p.topFixed = true;
        if (target == 't') p.y = pane_bounded(r.y);
        else if (target == 'c') p.y = pane_bounded(r.y + half(r.height));
        else if (target == 'b') p.y = pane_bounded(r.y + r.height + 1);
        break;
    case 'b':
        p.bottomFixed = true;
        if (target == 't') p.y = pane_bounded(r.y - h - 1);
        else if (target == 'c') p.y = pane_bounded(r.y + half(r.height) - h);
        else if (target == 'b') p.y = pane_bounded(r.y + r.height - h);
        break;
    case 'c':
        if (target == 'l') {
            p.x = pane_bounded(r.x - half(w));
            p.leftFixed = p.rightFixed = true;
        } else if (target == 'r') {
            p.x = pane_bounded(r.x + r.width - half(w) - 1);
            p.leftFixed = p.rightFixed = true;
        } else if (target == 't') {
            p.y = pane_bounded(r.y - half(h));
            p.topFixed = p.bottomFixed = true;
        } else if (target == 'b') {
            p.y = pane_bounded(r.y + r.height - half(h) - 1);
            p.topFixed = p.bottomFixed = true;
        } else {
            // Not one of l, r, h: the vertical centre's flags, and no move.
            p.topFixed = p.bottomFixed = true;
        }
        break;
    case 'h':
        p.x = pane_bounded(r.x + half(r.width) - half(w));
        p.leftFixed = p.rightFixed = true;
        break;
    case 'v':
        p.y = pane_bounded(r.y + half(r.height) - half(h));
        p.topFixed = p.bottomFixed = true;
        break;
    default:
        break;
    }
}

void expand(Placement &p, const std::string &rest, const Box &box) {
    if (rest.size() != 3 || rest[1] != '2') return;
    const char edge = rest[0], target = rest[2];
    const Ref r(box);
    int64_t e = 0;
    switch (edge) {
    case 'l':
    case 'r':
        if (target == 'l') e = edge == 'l' ? r.x : r.x - 1;
        else if (target == 'c') e = r.x + half(r.width);
        else if (target == 'r') e = edge == 'l' ? r.x + r.width + 1 : r.x + r.width - 1;
        else return;
        e = pane_bounded(e);
        p.widthSet = true;
        if (edge == 'l') {
            p.width = pane_bounded(int64_t{p.width} + p.x - e);
            p.x = static_cast<int32_t>(e);
            p.leftFixed = true;
        } else {
            p.width = pane_bounded(e - p.x + 1);
            p.rightFixed = true;
        }
        break;
    case 't':
    case 'b':
        if (target == 't') e = edge == 't' ? r.y : r.y - 1;
        else if (target == 'c') e = r.y + half(r.height);
        else if (target == 'b') e = edge == 't' ? r.y + r.height + 1 : r.y + r.height - 1;
        else return;
        e = pane_bounded(e);
        p.heightSet = true;
        if (edge == 't') {
            p.height = pane_bounded(int64_t{p.height} + p.y - e);
            p.y = static_cast<int32_t>(e);
            p.topFixed = true;
        } else {
            p.height = pane_bounded(e - p.y + 1);
            p.bottomFixed = true;
        }
        break;
    default:
        break;
    }
}

} // namespace

int32_t pane_bounded(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, -kMaxPaneCoordinate, kMaxPaneCoordinate));
}

int64_t whole_number(const std::string &literal, int64_t lowest, int64_t highest) {
    size_t i = 0;
    while (i < literal.size() && std::isspace(static_cast<unsigned char>(literal[i]))) ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) negative = literal[i++] == '-';
    // Digits past the bounds change nothing: the magnitude stops growing once it is out.
    const uint64_t most = static_cast<uint64_t>(std::max(highest, lowest == INT64_MIN ? INT64_MAX : -lowest)) + 1;
    uint64_t magnitude = 0;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i)
        if (magnitude < most) magnitude = magnitude * 10 + static_cast<uint64_t>(literal[i] - '0');
    magnitude = std::min(magnitude, most);
    const int64_t value = negative ? (magnitude >= uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude))
                                   : static_cast<int64_t>(std::min<uint64_t>(magnitude, INT64_MAX));
    return std::clamp(value, lowest, highest);
}

bool is_whole_number(const std::string &s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::optional<int32_t> option_number(const std::optional<std::string> &literal, int32_t lowest, int32_t highest) {
    if (!literal || !is_whole_number(*literal)) return std::nullopt;
    return static_cast<int32_t>(whole_number(*literal, lowest, highest));
}

int32_t location_number(const std::vector<std::string> &arguments, size_t index) {
    if (index >= arguments.size()) return 0;
    return static_cast<int32_t>(whole_number(arguments[index], -kMaxPaneCoordinate, kMaxPaneCoordinate));
}

const Box *resolve_reference(const std::string &literal, const LocationContext &context) {
    std::string name = literal;
    if (const size_t dot = literal.find('.'); dot != std::string::npos) {
        if (literal.compare(0, dot, context.pageName) != 0) return nullptr;
        name = literal.substr(dot + 1);
    }
    if (name.empty() || name == context.itemName || !context.lookup) return nullptr;
    return context.lookup(name);
}

void apply_location(Placement &p, const LocationEntry &entry, const LocationContext &context) {
    if (!entry.keyword) return;
    const std::string &kw = *entry.keyword;
    if (kw == kAbsolute) {
        p.x = pane_bounded(int64_t{location_number(entry.arguments, 0)} + kFormMarginX);
        p.y = pane_bounded(int64_t{location_number(entry.arguments, 1)} + kFormMarginY);
        return;
    }
    if (kw == kOffset) {
        p.x = pane_bounded(int64_t{p.x} + location_number(entry.arguments, 0));
        p.y = pane_bounded(int64_t{p.y} + location_number(entry.arguments, 1));
        return;
    }
    if (kw == kExtent) {
        p.width = location_number(entry.arguments, 0);
        p.height = location_number(entry.arguments, 1);
        p.widthSet = p.heightSet = true;
        p.leftFixed = p.rightFixed = p.topFixed = p.bottomFixed = true;
        return;
    }
    if (kw == kWithin) return;
    const Box *r = entry.arguments.empty() ? nullptr : resolve_reference(entry.arguments[0], context);
    if (!r) return;
    if (kw == kAlignHorizBetween || kw == kAlignVertBetween) {
        const Box *r2 = entry.arguments.size() < 2 ? nullptr : resolve_reference(entry.arguments[1], context);
        if (!r2) return;
        const Ref a(*r), b(*r2);
        if (kw == kAlignHorizBetween) {
            p.x = pane_bounded(half(a.x + a.width + b.x - 1) - half(p.width));
            p.leftFixed = p.rightFixed = true;
        } else {
            p.y = pane_bounded(half(a.y + a.height + b.y - 1) - half(p.height));
            p.topFixed = p.bottomFixed = true;
        }
        return;
    }
    const Ref ref(*r);
    if (kw == kBelow) {
        p.x = pane_bounded(ref.x);
        p.y = pane_bounded(ref.y + ref.height + kFormMarginY);
        p.leftFixed = p.topFixed = true;
    } else if (kw == kAbove) {
        p.x = pane_bounded(ref.x);
        p.y = pane_bounded(ref.y - p.height - kFormMarginY);
        p.leftFixed = p.bottomFixed = true;
    } else if (kw == kAfter) {
        p.x = pane_bounded(ref.x + ref.width + kFormMarginX);
        p.y = pane_bounded(ref.y);
        p.leftFixed = p.topFixed = true;
    } else if (kw == kBefore) {
        p.x = pane_bounded(ref.x - p.width - kFormMarginX);
        p.y = pane_bounded(ref.y);
        p.rightFixed = p.topFixed = true;
    } else if (kw.starts_with(kAlign)) {
        align(p, kw.substr(std::strlen(kAlign)), *r);
    } else if (kw.starts_with(kExpand)) {
        expand(p, kw.substr(std::strlen(kExpand)), *r);
    }
}

int32_t size_number(const std::string &literal) {
    const int64_t v = whole_number(literal, 0, kMaxPaneCoordinate);
    return static_cast<int32_t>(v);
}

void label_extent(const TextMeasure &font, const std::string &text, bool bordered, int32_t lineSpacing,
                  int32_t *width, int32_t *height) {
    *width = *height = 0;
    if (text.empty()) return;
    font.text(text, false, lineSpacing, width, height);
    *width = pane_bounded(int64_t{*width} + 2 + (bordered ? 2 : 0));
    *height = pane_bounded(int64_t{*height} + 2 + (bordered ? 4 : 0));
}

Measured measure(const MeasureInput &in, int32_t prevY, int32_t prevHeight) {
    Measured m;
    m.item.x = kFormMarginX;
    m.item.y = pane_bounded(int64_t{prevY} + prevHeight + kFormMarginY);
    int32_t chars = size_number(in.sizeChars), lines = size_number(in.sizeLines);
    const bool hasImage = in.imageWidth > 0 && in.imageHeight > 0;
    const std::optional<std::string> text = hasImage ? std::nullopt : in.measureText;
    if (!hasImage && (!text || text->empty()) && in.defaultSize) in.defaultSize(chars, lines);
    int32_t W = 0, H = 0;
    if (text && !text->empty() && in.valueFont) {
        in.valueFont->text(*text, in.omitLeading, in.lineSpacing, &W, &H);
        W = pane_bounded(W);
        H = pane_bounded(H);
    }
    if (W > 0) m.body.width = W;
    if (H > 0) m.body.height = H;
    if (in.labelText && in.labelFont) {
        label_extent(*in.labelFont, *in.labelText, in.labelBordered, in.lineSpacing, &m.label.width, &m.label.height);
        W = std::max(W, m.label.width);
        H += m.label.height;
    }
    if (hasImage) {
        m.body.width = W = pane_bounded(in.imageWidth);
        m.body.height = H = pane_bounded(in.imageHeight);
    }
    int32_t Wc = 0, Hc = 0;
    if ((chars > 0 || lines > 0) && in.valueFont) {
        in.valueFont->cells(chars, lines, in.lineSpacing, &Wc, &Hc);
        Wc = pane_bounded(Wc);
        Hc = pane_bounded(Hc);
        m.body.width = Wc;
        m.body.height = Hc;
        Hc += m.label.height;
    }
    W = chars > 0 ? Wc : std::max(W, Wc);
    H = lines > 0 ? Hc : std::max(H, Hc);
    int32_t dx = 0, dy = 0;
    if (in.padding) in.padding(dx, dy, hasImage);
    dx = pane_bounded(dx);
    dy = pane_bounded(dy);
    if (W > 0) {
        if (m.body.width == 0) m.body.width = W;
        m.body.width += dx;
        W += dx;
    }
    if (H > 0) {
        if (m.body.height == 0) m.body.height = H;
        m.body.height += dy;
        H += dy;
    }
    if (chars > 0 && W < m.label.width) {
        m.body.width = W;
        m.label.width += dx;
        W = m.label.width;
    }
    // Each value above is within the bounds, so the sums are too; the box is brought back
    // within them.
    m.item.width = pane_bounded(W);
    m.item.height = pane_bounded(H);
    m.body.width = pane_bounded(m.body.width);
    m.body.height = pane_bounded(m.body.height);
    m.label.width = pane_bounded(m.label.width);
    return m;
}

void finish_layout(Measured &m, const Placement &p, bool canGrowHeight, bool hasLabel) {
    m.item = Box{p.x, p.y, p.width, p.height};
    if (m.body.width < 1 || m.body.width > m.item.width || p.widthSet) m.body.width = m.item.width;
    if (canGrowHeight && (m.body.height < 1 || m.body.height > m.item.height || p.heightSet))
        m.body.height = m.item.height;
    m.body.x = m.item.x;
    m.body.y = m.item.y;
    if (hasLabel) {
        m.label.x = m.item.x;
        m.label.y = m.item.y;
        m.body.y = m.item.y + m.label.height;
        if (p.topFixed && p.bottomFixed && canGrowHeight) m.body.height = m.item.height - m.label.height;
        if (m.label.width > m.item.width) m.label.width = m.item.width;
        else if (m.label.width < m.body.width) m.label.width = m.body.width;
    }
}

int32_t pixels_in_units(int32_t pixels, int32_t unit) {
    if (unit < 1) return -1; // no measure to divide by
    int32_t n = pixels / unit;
    if (int64_t{pixels % unit} * 2 >= unit) ++n;
    return n < 1 ? 1 : n;
}

void line_default_size(int32_t &chars, int32_t &lines) {
    if (chars <= 0 && lines <= 0) chars = 30;
    if (chars > 0 && lines > 0) lines = 0;
}


LineShape line_shape(const std::string &sizeChars, const std::string &sizeLines, const std::string &thickness,
                     int32_t measuredWidth, int32_t measuredHeight) {
    LineShape s;
    int32_t chars = size_number(sizeChars), lines = size_number(sizeLines);
    line_default_size(chars, lines);
    s.vertical = whole_number(sizeLines, -1, 1) >= 1 && whole_number(sizeChars, -1, 1) <= 0;
    int32_t t = 1;
    if (is_whole_number(thickness)) t = static_cast<int32_t>(whole_number(thickness, -kMaxPaneCoordinate, kMaxPaneCoordinate));
    s.width = measuredWidth;
    s.height = measuredHeight;
    if (s.vertical) s.width = t;
    else s.height = t;
    if ((chars > 0 || lines > 0) && t < 4) {
        if (s.vertical) s.height -= 4;
        else s.width -= 4;
    }
    return s;
}

namespace {
// An edge plus an extent plus the one pixel a drawn rectangle ends past them, kept in 32 bits.
int32_t zoomed_sum(int32_t edge, int32_t extent) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{edge} + extent + 1, INT32_MIN, INT32_MAX));
}
} // namespace

PixelRect zoomed_box_rect(const Box &b, int32_t zoom) {
    PixelRect r;
    r.left = zoomed(b.x, zoom);
    r.top = zoomed(b.y, zoom);
    r.right = zoomed_sum(r.left, zoomed(b.width, zoom));
    r.bottom = zoomed_sum(r.top, zoomed(b.height, zoom));
    return r;
}

bool needs_relayout(const RelayoutQuery &q) {
    if (!q.optionValid) return false;
    const Placement &p = q.placement;
    const bool topBottom = p.topFixed && p.bottomFixed;
    // Text or size changes move nothing when every edge is fixed.
    auto asFont = [&] { return !p.allEdgesFixed(); };
    // A picture or a list's group changes the body unless the size or the edges hold it.
    auto asImage = [&] {
        if (q.sizeEntries >= 2) return false;
        if (q.sizeEntries == 1) return !topBottom;
        return !p.allEdgesFixed();
    };
    constexpr int32_t kButton = 8194, kComboBox = 8197, kLabel = 8203, kList = 8205, kPopup = 8206;
    switch (q.option) {
    case option_code::kFontInfo:
    case option_code::kSize: return asFont();
    case option_code::kLabel:
    case option_code::kLabelFontInfo: return q.labelWidth > q.bodyWidth ? asFont() : !topBottom;
    case option_code::kImage: return asImage();
    case option_code::kGroup:
        return q.itemType == kList || q.itemType == kComboBox || q.itemType == kPopup ? asImage() : true;
    case option_code::kValue: return q.itemType == kButton || q.itemType == kLabel ? asImage() : false;
    default: return true;
    }
}

} // namespace tb::viewer
