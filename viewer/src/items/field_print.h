// A field on paper: what the field item hands to the printing of its value, and the
// printing itself through the scaled context (scroll bars, the bottom line of single-line
// fields, the inset text, plain or rich).
#pragma once

#include <QRect>
#include <QTextCharFormat>

#include <cstdint>
#include <string>

#include "items/rich_field_cache.h"
#include "viewerkit/fonts.h"

namespace tb::viewer {

class ScalingDC;

struct FieldPrintJob {
    QRect box;                   // the field's body in form pixels
    bool rich = false;           // rich text: `rtf`, or the value when it is empty
    std::string rtf;
    std::u16string value;        // the value (from the live widget's first visible line)
    QTextCharFormat format;      // rich text without rtf: the item's font and colour
    Qt::Alignment alignment = Qt::AlignLeft;
    bool active = true;
    bool multiLine = false, wordWrap = false;
    bool horizontalAlways = false, verticalAlways = false; // scrolling "always"
    bool singleLineAsLine = false; // preference: a line along the bottom of one-line fields
    bool scrollBars = false;       // preference: "always" scroll bars are printed
    // Plain text as the item text routine draws it.
    int justify = 1;
    const FontEntry *font = nullptr;
    uint32_t fontColour = 0, backColour = 0xFFFFFF;
    bool writeOnly = false;
    bool omitsExternalLeading = false;
    int lineSpacing = 0;
    PrintPlacement placement;
};

// The text is inset by this many form pixels on every side.
inline constexpr int kPrintedFieldInset = 3;

void print_field(ScalingDC &dc, const FieldPrintJob &job);

} // namespace tb::viewer
