#pragma once
// Header blocks of an Internet message put into the shape the MIME parser reads in full, the way
// a tolerant mail program reads damaged ones.
#include <QByteArray>

namespace mail {

// In every header block (the message's, each body part's, each attached message's):
// - a first header line that is indented loses its indent;
// - a line that is neither a header field nor a continuation starts the body, as if the blank
//   line before it were there;
// - "Content-Type: text" without a subtype is text/plain;
// - adjacent encoded words of one charset become one word: each is decoded on its own and the
//   bytes are joined, so a character split over two words and padding inside the run survive.
QByteArray tidyHeaderBlocks(const QByteArray& message);

}  // namespace mail
