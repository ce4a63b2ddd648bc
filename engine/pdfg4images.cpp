/*
 * Swaps small placeholder images in a finished PDF for Group 4 data. Draw codes the image at once,
 * keeps the result in images_ and paints a 64 x 1 image whose pixels spell its index there; that
 * index is the only link between the two steps. Finish reads the closed file, finds objects
 * through the cross-reference table, recognises placeholders by their pixels, and builds a new
 * file in memory with the replaced objects and corrected offsets. It matches the exact text layout
 * it expects, and a mismatch it detects ends the work before the file is touched.
 */
#include "engine/pdfg4images.h"

#include "engine/g4encoder.h"
#include "engine/rxmodel.h"

#include <QFile>
#include <QPainter>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <map>

namespace rx {

namespace {

// The stand-in: 64 x 1 pixels whose 8 bytes carry a mark and the image's number.
constexpr int kStandInWidth = 64;
constexpr char kMark[] = "VG4";

// Bytes 0 to 2 are the mark, 3 to 6 the number in big-endian order, and 7 a closing byte. Image 1
// gives V G 4 00 00 00 01 5A.
QByteArray standInBytes(std::uint32_t index)
{
    QByteArray b(kMark, 3);
    b.resize(8);
    qToBigEndian(index, b.data() + 3);
    b[7] = char(0x5A);
    return b;
}

// The image number a stand-in's pixels carry; -1 when they are not a stand-in's. Qt may
// store the bits inverted.
qint64 standInIndex(QByteArray pixels)
{
    if (pixels.size() != 8)
        return -1;
    // The first pass tests the bytes as they are, the second with every bit inverted.
    for (int pass = 0; pass < 2; ++pass) {
        if (pixels.startsWith(QByteArray(kMark, 3)) && pixels[7] == char(0x5A))
            return qFromBigEndian<std::uint32_t>(pixels.constData() + 3);
        for (char& c : pixels)
            c = char(~c);
    }
    return -1;
}

// Qt's PDF files are small enough to be read whole; anything larger is not one of ours.
constexpr qint64 kMaxPdfBytes = qint64(2) << 30;

[[noreturn]] void notOurs(const QString& file, const char* why)
{
    fail(QStringLiteral("The PDF file %1 cannot be completed (%2).").arg(file, QString::fromLatin1(why)));
}

// A decimal number at pos (after blanks); pos moves past it. -1 when there is none.
qint64 numberAt(const QByteArray& s, qsizetype& pos)
{
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\r'))
        ++pos;
    qint64 v = -1;
    // Reading stops once the value reaches 2^40, so a long string of digits cannot overflow.
    // Leading zeros are harmless: 0000001234 reads as 1234.
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && v < (qint64(1) << 40); ++pos)
        v = (v < 0 ? 0 : v * 10) + (s[pos] - '0');
    return v;
}

struct Replacement {
    qsizetype from = 0, to = 0;   // the object's bytes in the old file
    QByteArray object;
};

}  // namespace

void PdfG4Images::Draw(QPainter& p, const QRectF& target, const QImage& mono)
{
    Image im;
    // Coded before anything is stored or drawn, so an image that cannot be coded leaves no entry
    // behind.
    im.g4 = EncodeG4(mono);
    im.width = mono.width();
    im.height = mono.height();
    QImage standIn(kStandInWidth, 1, QImage::Format_Mono);
    standIn.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // The number is the place this image is about to take in images_, so it has to be read before
    // the push_back.
    const QByteArray bytes = standInBytes(std::uint32_t(images_.size()));
    std::memcpy(standIn.bits(), bytes.constData(), 8);
    images_.push_back(std::move(im));
    p.drawImage(target, standIn);
}

void PdfG4Images::Finish(const QString& pdfFile)
{
    std::vector<Image> images;
    // Emptied before the first check, so that a failure further down leaves nothing pending.
    images.swap(images_);
    if (images.empty())
        return;
    QFile in(pdfFile);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The PDF file %1 cannot be read to complete it: %2").arg(pdfFile, in.errorString()));
    if (in.size() > kMaxPdfBytes)
        notOurs(pdfFile, "too large");
    const QByteArray pdf = in.read(in.size());
    in.close();

    // One cross-reference table, as Qt writes it.
    const qsizetype startXref = pdf.lastIndexOf("startxref");
    if (startXref < 0)
        notOurs(pdfFile, "no cross-reference table");
    qsizetype pos = startXref + 9;
    const qint64 xrefAt = numberAt(pdf, pos);
    if (xrefAt < 0 || xrefAt >= startXref || !pdf.mid(xrefAt, 5).startsWith("xref\n"))
        notOurs(pdfFile, "no cross-reference table");
    pos = xrefAt + 5;
    // Both calls move pos, so the order of the two declarations matters: the first object number,
    // then the count.
    const qint64 first = numberAt(pdf, pos), count = numberAt(pdf, pos);
    ++pos;
    // An entry is a 10-digit offset, a blank, a 5-digit generation, a blank, the letter n or f at
    // place 17, and a two-byte line end.
    constexpr int kEntry = 20;
    if (first != 0 || count <= 0 || pos + count * kEntry > startXref)
        notOurs(pdfFile, "unexpected cross-reference table");
    const qsizetype entries = pos, tableEnd = pos + count * kEntry;
    std::vector<qint64> offsets(std::size_t(count), -1);
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray e = pdf.mid(entries + i * kEntry, kEntry);
        if (e[17] == 'n') {
            qsizetype at = 0;
            // Free entries keep the offset -1; they are skipped in the search and copied as they
            // are into the new table.
            offsets[std::size_t(i)] = numberAt(e, at);
            if (offsets[std::size_t(i)] < 0 || offsets[std::size_t(i)] >= xrefAt)
                notOurs(pdfFile, "damaged cross-reference table");
        }
    }

    static const QByteArray kImageHead = "<<\n/Type /XObject\n/Subtype /Image\n/Width " +
                                         QByteArray::number(kStandInWidth) + "\n/Height 1\n";
    static const QByteArray kDictEnd = "\n>>\nstream\n";
    static const QByteArray kObjEnd = "\nendstream\nendobj\n";
    std::vector<Replacement> done;
    std::vector<bool> found(images.size(), false);
    for (qint64 i = 1; i < count; ++i) {
        const qint64 at = offsets[std::size_t(i)];
        if (at < 0)
            continue;
        const QByteArray head = QByteArray::number(i) + " 0 obj\n";
        // Compared as exact text, which leaves only images of 64 x 1 to be looked at more closely.
        // A piece cut short by the end of the file simply does not match.
        if (pdf.mid(at, head.size()) != head || pdf.mid(at + head.size(), kImageHead.size()) != kImageHead)
            continue;
        const qsizetype dict = at + head.size();
        const qsizetype dictEnd = pdf.indexOf(kDictEnd, dict);
        if (dictEnd < 0 || dictEnd > xrefAt)
            notOurs(pdfFile, "damaged image");
        const QByteArray keys = pdf.mid(dict + 3, dictEnd - dict - 3);
        // The length is given directly or as an object of its own.
        qint64 length = -1;
        bool flate = false, gray = false;
        for (const QByteArray& line : keys.split('\n')) {
            qsizetype p = 0;
            if (line.startsWith("/Length ")) {
                p = 8;
                length = numberAt(line, p);
                // In "/Length 12 0 R" the number just read names an object. Its own heading "12 0
                // obj" is checked at its offset, and the real length is the number after it.
                if (line.endsWith(" 0 R")) {
                    const qint64 obj = length;
                    if (obj <= 0 || obj >= count || offsets[std::size_t(obj)] < 0)
                        notOurs(pdfFile, "damaged image");
                    qsizetype q = offsets[std::size_t(obj)];
                    if (numberAt(pdf, q) != obj || numberAt(pdf, q) != 0 || pdf.mid(q, 5) != " obj\n")
                        notOurs(pdfFile, "damaged image");
                    q += 5;
                    length = numberAt(pdf, q);
                }
            } else if (line == "/Filter /FlateDecode") {
                flate = true;
            } else if (line == "/ColorSpace /DeviceGray") {
                gray = true;
            } else if (!(line.startsWith("/Type ") || line.startsWith("/Subtype ") || line.startsWith("/Width ") ||
                         line.startsWith("/Height ") || line == "/BitsPerComponent 1" ||
                         line.startsWith("/Interpolate "))) {
                // Anything else (a mask, a decode array) would be lost by the replacement.
                notOurs(pdfFile, "unexpected image entry");
            }
        }
        const qsizetype data = dictEnd + kDictEnd.size();
        // The end of the data comes from the length and is confirmed by the text that must follow.
        // Searching for endstream could stop inside binary data.
        if (length < 0 || data + length + kObjEnd.size() > xrefAt || pdf.mid(data + length, kObjEnd.size()) != kObjEnd)
            notOurs(pdfFile, "damaged image");
        QByteArray pixels = pdf.mid(data, length);
        if (flate) {
            QByteArray sized(4, '\0');
            qToBigEndian(std::uint32_t(8), sized.data());
            pixels = qUncompress(sized + pixels);
        }
        const qint64 index = standInIndex(pixels);
        // A drawing's own 64 x 1 image ends up here and stays as it is, as does a second object
        // with a number already found.
        if (index < 0 || index >= qint64(images.size()) || found[std::size_t(index)])
            continue;
        if (!gray)
            notOurs(pdfFile, "unexpected image colours");
        found[std::size_t(index)] = true;
        const Image& im = images[std::size_t(index)];
        const QByteArray w = QByteArray::number(im.width), h = QByteArray::number(im.height);
        Replacement r;
        r.from = at;
        r.to = data + length + kObjEnd.size();
        // The object keeps its number, so the page's references to it still hold. The length is
        // now given directly, even where it was an object of its own before.
        r.object = head + "<<\n/Type /XObject\n/Subtype /Image\n/Width " + w + "\n/Height " + h +
                   "\n/BitsPerComponent 1\n/ColorSpace /DeviceGray\n/Filter /CCITTFaxDecode\n"
                   "/DecodeParms << /K -1 /Columns " + w + " /Rows " + h + " /BlackIs1 false >>\n/Length " +
                   QByteArray::number(im.g4.size()) + kDictEnd + im.g4 + kObjEnd;
        done.push_back(std::move(r));
    }
    if (std::find(found.begin(), found.end(), false) != found.end())
        notOurs(pdfFile, "an image was not found");

    // The objects before the table with the images replaced, then the table with the new places.
    std::sort(done.begin(), done.end(), [](const Replacement& a, const Replacement& b) { return a.from < b.from; });
    QByteArray out;
    std::map<qint64, qint64> moved;   // old offset of each replacement's end -> shift after it
    qsizetype copied = 0;
    qint64 shift = 0;
    for (const Replacement& r : done) {
        out += QByteArrayView(pdf).sliced(copied, r.from - copied);
        out += r.object;
        copied = r.to;
        shift += r.object.size() - (r.to - r.from);
        moved[r.to] = shift;
    }
    out += QByteArrayView(pdf).sliced(copied, xrefAt - copied);
    // Adds the shift of the last replacement that ended at or before the old offset. If bytes 100
    // to 300 become 500 bytes, the shift is 300: an object at 100 stays there, one at 300 moves to
    // 600 and one at 900 to 1200.
    const auto newPlace = [&](qint64 old) {
        auto it = moved.upper_bound(old);
        return it == moved.begin() ? old : old + std::prev(it)->second;
    };
    const qint64 newXref = out.size();
    out += QByteArrayView(pdf).sliced(xrefAt, entries - xrefAt);
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray e = pdf.mid(entries + i * kEntry, kEntry);
        if (offsets[std::size_t(i)] < 0)
            out += e;
        else
            out += QByteArray::number(newPlace(offsets[std::size_t(i)])).rightJustified(10, '0') + e.mid(10);
    }
    // The trailer can be copied unchanged because no object was added, removed or renumbered.
    out += QByteArrayView(pdf).sliced(tableEnd, startXref - tableEnd);
    out += "startxref\n" + QByteArray::number(newXref) + "\n%%EOF\n";

    QSaveFile save(pdfFile);
    // The order matters: commit runs only after a full write, and without it the temporary file is
    // dropped.
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit())
        fail(QStringLiteral("The PDF file %1 cannot be written: %2").arg(pdfFile, save.errorString()));
}

}  // namespace rx
