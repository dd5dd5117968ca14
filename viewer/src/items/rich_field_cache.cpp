// The shared rich edits of every field (see rich_field_cache.h).
#include "items/rich_field_cache.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

#include "drawing/scaling_dc.h"
#include "items/field_widget.h"
#include "tamberly/legacy_errors.h"
#include "viewer/richtext/rtf.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

// Runs every field's rich text jobs through three hidden edits owned by one window. The free
// functions at the end look up the registered cache and forward to it, or report an error when
// there is none. Each job first loads its edit, replacing what the last job left there, then lays
// out, converts or prints the document. Because the edits are shared, a result must be taken
// before the next job on the same edit, and all of it belongs on the UI thread.
constexpr int32_t kMsgInternal = 118;   // "Internal function call failed."
constexpr uint32_t kMsgNoCache = 7521; // "No richedit cache"
constexpr uint32_t kInactiveGrey = 0xC0C0C0;

RichFieldCache *g_cache = nullptr; // the program's cache (UI thread only)

// The caller passes its own __LINE__, since taking it here would give the same line for every
// error.
void report(const char *extra, int32_t line) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, line, 8, 0, 7020, kMsgInternal, extra);
}

void report_no_cache(int32_t line) {
    const std::string text = bundle_string(kMsgNoCache, 0, false);
    report(text.c_str(), line);
}

} // namespace

RichFieldCache::RichFieldCache() : QWidget(nullptr) {
    setObjectName("CRichFieldCacheWindow");
    setWindowTitle("CRichFieldCacheWindow");
    setEnabled(false);
    // The three edits are children of this window, so Qt deletes them with it.
    setAttribute(Qt::WA_DontShowOnScreen);
    // Printing, measuring and drawing edits, as rich edits without an item or dialogs.
    printing_ = new RichField(this, true, false);
    printing_->setGeometry(0, 0, 100, 49);
    measuring_ = new RichField(this, true, false);
    measuring_->setGeometry(0, 50, 100, 49);
    drawing_ = new RichField(this, true, false);
    drawing_->setGeometry(0, 100, 100, 40);
    // Measures and prints are of the text alone, without the edit's margin; loads keep no
    // undo history.
    for (RichField *f : {printing_, measuring_, drawing_}) {
        // In this mode setLineWrapColumnOrWidth takes pixels, which measuring and printing rely
        // on.
        f->setLineWrapMode(QTextEdit::FixedPixelWidth);
        f->document()->setDocumentMargin(0);
        f->document()->setUndoRedoEnabled(false);
    }
    // The first window made stays the registered one; a later one neither replaces it nor, in the
    // destructor, clears it.
    if (!g_cache) g_cache = this;
}

RichFieldCache::~RichFieldCache() {
    if (g_cache == this) g_cache = nullptr;
}

RichFieldCache *RichFieldCache::current() { return g_cache; }

bool RichFieldCache::load(RichField *field, const std::string &rtf, const QString &text,
                          const QTextCharFormat &format, Qt::Alignment alignment) {
    QTextDocument *doc = field->document();
    // Rich text wins: text, format and alignment are then ignored.
    if (!rtf.empty()) return field->set_rtf(rtf, 1) == 0;
    doc->clear();
    QTextCursor c(doc);
    QTextBlockFormat block;
    block.setAlignment(alignment);
    c.setBlockFormat(block);
    // Gives the block itself the format, so that a blank line also takes its height from the right
    // font.
    c.setBlockCharFormat(format);
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = t.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The cleared document already has one block, which takes the first line. "a\r\n\r\nb"
        // becomes three blocks, the middle one empty.
        if (i > 0) c.insertBlock(block, format);
        c.insertText(lines[i], format);
    }
    return true;
}

int RichFieldCache::measure_rich_text(int width, const std::string &rtf, const QString &text,
                                      const QTextCharFormat &format) {
    if (!load(measuring_, rtf, text, format, Qt::AlignLeft)) return -1;
    QTextDocument *doc = measuring_->document();
    // Tested before the layout, because even an empty document is one line high.
    if (doc->isEmpty()) return 0;
    // The edit lays its document out at the width it is told (not at its window's).
    measuring_->setLineWrapColumnOrWidth(std::max(1, width));
    // Rounded up so that the last line is not cut: 30.2 gives 31.
    return static_cast<int>(std::ceil(doc->size().height()));
}

std::optional<std::string> RichFieldCache::text_to_rtf(const QString &text, const QTextCharFormat &format,
                                                       Qt::Alignment alignment) {
    if (!load(drawing_, "", text, format, alignment)) {
        report(nullptr, __LINE__);
        return std::nullopt;
    }
    return drawing_->get_rtf();
}

std::optional<std::u16string> RichFieldCache::rtf_and_text(const std::string &rtf, std::string &normalised) {
    // Cleared before any return, so a failed read leaves no result of an earlier call behind.
    normalised.clear();
    if (rtf.empty()) return std::u16string();
    if (!load(drawing_, rtf, QString(), QTextCharFormat(), Qt::AlignLeft)) {
        report(nullptr, __LINE__);
        return std::nullopt;
    }
    // Must come before both reads below, so that the RTF and the plain text come from the same
    // cleaned document.
    drawing_->replace_control_chars();
    const std::string again = drawing_->get_rtf();
    if (again != rtf) normalised = again;
    return drawing_->get_unicode_text().toStdU16String();
}

void RichFieldCache::print_rich_text(ScalingDC &dc, const QRect &box, const std::string &rtf, const QString &text,
                                     const QTextCharFormat &format, Qt::Alignment alignment, bool active,
                                     const PrintPlacement &placement) {
    if (!load(printing_, rtf, text, format, alignment)) return;
    QTextDocument *doc = printing_->document();
    if (doc->isEmpty()) return;
    if (!active) {
        // An inactive item prints grey, whatever colours its rich text names.
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        QTextCharFormat grey;
        // The lowest byte is red, then green, then blue. Only the foreground is merged, so fonts
        // and sizes survive.
        grey.setForeground(QColor(kInactiveGrey & 0xFF, (kInactiveGrey >> 8) & 0xFF, (kInactiveGrey >> 16) & 0xFF));
        all.mergeCharFormat(grey);
    }
    printing_->setLineWrapColumnOrWidth(std::max(1, box.width()));
    // Right and bottom are computed because QRect::right() is one less than left plus width: left
    // 10 and width 100 pass 110, not 109.
    dc.PrintRichEdit(*doc, box.left(), box.top(), box.left() + box.width(), box.top() + box.height(),
                     placement.headerHeight, placement.sheetBottom,
                     placement.rowPlusOne, placement.overlap);
}

int measure_rich_text(int width, const std::string &rtf, const QString &text, const QTextCharFormat &format) {
    if (RichFieldCache *c = RichFieldCache::current()) return c->measure_rich_text(width, rtf, text, format);
    report_no_cache(__LINE__);
    return -1;
}

std::optional<std::string> rich_text_from_plain(const QString &text, const QTextCharFormat &format,
                                                Qt::Alignment alignment) {
    if (RichFieldCache *c = RichFieldCache::current()) return c->text_to_rtf(text, format, alignment);
    report_no_cache(__LINE__);
    return std::nullopt;
}

std::optional<std::u16string> rich_text_and_plain(const std::string &rtf, std::string &normalised) {
    // Cleared here too, so that it is also empty when there is no cache.
    normalised.clear();
    if (RichFieldCache *c = RichFieldCache::current()) return c->rtf_and_text(rtf, normalised);
    report_no_cache(__LINE__);
    return std::nullopt;
}

void print_rich_text(ScalingDC &dc, const QRect &box, const std::string &rtf, const QString &text,
                     const QTextCharFormat &format, Qt::Alignment alignment, bool active,
                     const PrintPlacement &placement) {
    if (RichFieldCache *c = RichFieldCache::current()) {
        c->print_rich_text(dc, box, rtf, text, format, alignment, active, placement);
        return;
    }
    report_no_cache(__LINE__);
}

} // namespace tb::viewer
