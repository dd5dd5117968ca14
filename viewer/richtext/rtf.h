// Rich text as RTF over Qt's text documents: a reader of the control words rich-text
// fields use (fonts, colours, bold, italic, underline, sizes, alignment and indents,
// paragraphs, line breaks, tabs, escaped and Unicode characters) and a writer of the same
// words. The writer is deterministic, so a document written and read again gives the
// same text and formats. Outside input is bounded: its size, its group nesting, its
// numbers, the fonts and colours it declares.
#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QTextDocument;

namespace tb::richtext {

inline constexpr size_t kMaxRtfBytes = 8u << 20; // 8 MiB of RTF
inline constexpr int kMaxDepth = 100;            // nested groups
inline constexpr int kMaxTableEntries = 1024;    // fonts, colours
inline constexpr size_t kMaxTextChars = 4u << 20; // characters of text

enum class Status { ok, notRtf, tooLarge, tooDeep, unbalanced, tooManyEntries, tooMuchText };

// Reads RTF into the document (its previous content is replaced only on success).
Status read_rtf(std::string_view rtf, QTextDocument &document);
// The document as RTF.
std::string write_rtf(const QTextDocument &document);
// A plain text as RTF in one character format, one alignment and a background colour
// (invalid: none).
std::string text_to_rtf(const QString &text, const QTextCharFormat &format, Qt::Alignment alignment,
                        const QColor &background = QColor());
// Scales the numbers of \fs, \fi, \li and \ri for a screen of `dpi` dots per inch (the
// form's numbers are for 120): n becomes n * 120 / dpi, rounded up when twice the
// remainder exceeds dpi; the sign stays; 0 stays. Any other escaped character is copied
// with its backslash.
std::string rescale_rtf(std::string_view rtf, int dpi);

} // namespace tb::richtext
