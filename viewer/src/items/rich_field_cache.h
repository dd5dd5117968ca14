// The hidden window that owns the three rich edits every field shares: one measures rich
// text, one converts between plain text and RTF, one prints. The program makes one such
// window (before its main window) and every field hands these jobs to it, so a page of
// many rich fields still has three hidden edits, reused job after job.
#pragma once

#include <QRect>
#include <QTextCharFormat>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

namespace tb::viewer {

class RichField;
class ScalingDC;

// Where a printed rectangle stands on its sheet (the sheet cutting of a tiled page).
struct PrintPlacement {
    int headerHeight = 0;
    int sheetBottom = 0; // 0: the page is not cut
    int rowPlusOne = 1;
    int overlap = 0;     // the page overlap preference for fields
};

class RichFieldCache : public QWidget {
    Q_OBJECT
  public:
    // The window is made hidden and disabled and becomes the program's cache until it goes.
    RichFieldCache();
    ~RichFieldCache() override;
    RichFieldCache(const RichFieldCache &) = delete;
    RichFieldCache &operator=(const RichFieldCache &) = delete;

    // The program's cache, or null when none was made.
    static RichFieldCache *current();

    RichField *printing_field() const { return printing_; }
    RichField *measuring_field() const { return measuring_; }
    RichField *drawing_field() const { return drawing_; }

    // The height in pixels of a rich text (or, without one, of `text` in `format`) laid out
    // `width` pixels wide: 0 for an empty text.
    int measure_rich_text(int width, const std::string &rtf, const QString &text, const QTextCharFormat &format);
    // A plain text as RTF in one character format and alignment; none when the text could
    // not be written.
    std::optional<std::string> text_to_rtf(const QString &text, const QTextCharFormat &format,
                                           Qt::Alignment alignment);
    // The plain text of an RTF (vertical tabs and carriage returns made line feeds), and the
    // RTF written again with its control characters made blanks when that differs from
    // `rtf` (else `normalised` is left empty). None when the RTF cannot be read.
    std::optional<std::u16string> rtf_and_text(const std::string &rtf, std::string &normalised);
    // Prints a rich text (or `text` in `format` with `alignment`) into the rectangle (form
    // pixels) through the scaled context; an inactive item's text prints grey.
    void print_rich_text(ScalingDC &dc, const QRect &box, const std::string &rtf, const QString &text,
                         const QTextCharFormat &format, Qt::Alignment alignment, bool active,
                         const PrintPlacement &placement);

  private:
    // Loads the rtf, or the text in the format with the alignment, into a cached edit.
    bool load(RichField *field, const std::string &rtf, const QString &text, const QTextCharFormat &format,
              Qt::Alignment alignment);

    RichField *printing_ = nullptr;
    RichField *measuring_ = nullptr;
    RichField *drawing_ = nullptr;
};

// The jobs as a field asks for them: through the program's cache, or, without one, an
// error is registered ("No richedit cache") and measuring answers -1, converting none and
// printing draws nothing.
int measure_rich_text(int width, const std::string &rtf, const QString &text, const QTextCharFormat &format);
std::optional<std::string> rich_text_from_plain(const QString &text, const QTextCharFormat &format,
                                                Qt::Alignment alignment);
std::optional<std::u16string> rich_text_and_plain(const std::string &rtf, std::string &normalised);
void print_rich_text(ScalingDC &dc, const QRect &box, const std::string &rtf, const QString &text,
                     const QTextCharFormat &format, Qt::Alignment alignment, bool active,
                     const PrintPlacement &placement);

} // namespace tb::viewer
