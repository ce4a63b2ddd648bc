#pragma once
// Our reader of rich-text files (RTF) into a QTextDocument, for the read-only text view and for
// mail bodies stored as RTF. It keeps what a reader needs to see: paragraphs with their alignment
// and indents, fonts, sizes, bold, italic, underline, strike-out, colours, tables, Unicode and
// code-page characters. Pictures become a placeholder; hidden text, headers, footers, notes and
// the document's bookkeeping are left out. Data that is not RTF is shown as plain text.
#include <QByteArray>
#include <QString>

class QTextDocument;

namespace rtf {

struct Result {
    bool rtf = false;   // the data was read as RTF (false: as plain text, or refused)
    QString error;      // empty when everything was read; else why reading stopped
};

// What hostile data may cost at most.
inline constexpr qsizetype kMaxInput = 64 * 1024 * 1024;
inline constexpr int kMaxDepth = 256;
inline constexpr int kMaxParagraphs = 500000;
inline constexpr int kMaxTableColumns = 64;

// Replaces the document's content with the data. Data over kMaxInput is refused (the document is
// left empty); groups nested deeper than kMaxDepth or more than kMaxParagraphs paragraphs stop
// the reading with what was read until then.
Result ToDocument(const QByteArray& data, QTextDocument& document);

// As ToDocument, for a file; one that cannot be read, or is larger than kMaxInput, leaves the
// document empty with the reason in the result.
Result FileToDocument(const QString& path, QTextDocument& document);

// The placeholder a picture leaves in the text.
inline const QString kPicturePlaceholder = QStringLiteral("[Picture]");

}  // namespace rtf
