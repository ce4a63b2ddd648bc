// The markup of a document printed over its page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprint.h"
#include "viewer/services/rxenginecontrol.h"

namespace {

using ui::Script;

// The limits leave room for colours blended at 20 dpi, yet white fails on green and black fails on
// red.
bool red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; }

// Page 1 at 20 dpi.
QImage page(const QString& pdf)
{
    // The image lands beside the PDF, as "lined.pdf.p.png" for "lined.pdf".
    const QString base = pdf + ".p";
    if (QProcess::execute("pdftoppm", {"-r", "20", "-png", "-singlefile", pdf, base}) != 0)
        return QImage();
    return QImage(base + ".png");
}

TEST(PrintMarkup, TheMarkupFileBesideTheDocumentPrintsOnTop)
{
    const auto dir = testsupport::makeTempDir("markup");
    testsupport::ScopedEnv env("VELMOR_PDF_DIR", dir.c_str());
    const QString scan = pfx::path(dir, "lined.png");
    pfx::writeLinedScan(scan);
    TRxDoc doc;
    doc.Open(scan);
    {
        // A red filled rectangle over image pixels (300, 50)-(500, 150), drawn with the mouse.
        SetRxEngineEnabled(true);
        const std::shared_ptr<TRxRedline> rl = GetRxRedline();
        ASSERT_TRUE(rl);
        // The markup goes by the scan's full name plus ".xcm". Print gets an empty markup name
        // further down and has to find this file from the document.
        rl->OpenEx(&doc, scan + ".xcm");
        // The image has the scan's own size of 600 x 300, so the mouse positions below are also
        // image pixels.
        QImage img(600, 300, QImage::Format_RGB32);
        HDC dc = CreateImageDC(img);
        TRxDisplay disp;
        disp.Draw(dc, &doc, 0, 0, 0, 600, 300, 0, 0, 1, 1);
        DeleteDC(dc);
        // The colour value keeps red in its lowest byte, so 0x0000FF is pure red.
        rl->SetColor(0x0000FF);
        rl->SetDrawType(3);
        rl->SetDrawSubType(0);
        rl->SetDrawAlternative(2);
        int action = 0, refresh = 0, status = 0;
        // The three events form one drag, from the corner (300, 50) to the opposite corner (500,
        // 150), where it ends.
        rl->MouseEvent(nullptr, 300, 50, -1, 1, 0, &doc, action, refresh, status);
        rl->MouseEvent(nullptr, 500, 150, -1, 0, 0, &doc, action, refresh, status);
        rl->MouseEvent(nullptr, 500, 150, -1, 2, 0, &doc, action, refresh, status);
        // The markup has to be on disk before printing, since Print is handed the document and not
        // this drawing session.
        rl->SaveEx(&doc, scan + ".xcm");
        rl->Close(&doc);
    }
    TPrintSetting ps;
    ps.SetPrintRedlines(true);
    ASSERT_TRUE(GetPrintModule()->Print(&doc, QString::fromLatin1(ui::kPdfPrinterName), ps, QString()));
    const QImage printed = page(pfx::path(dir, "lined.pdf"));
    ASSERT_FALSE(printed.isNull());
    // At 20 dpi, image pixel (400, 100) at 300 dpi is near (27, 7); (100, 250) has no mark.
    EXPECT_TRUE(red(printed.pixel(27, 7)));
    // Going from 300 to 20 dpi divides by 15: the rectangle covers about 20 to 33 across and 3 to
    // 10 down, with (27, 7) near its middle, while (7, 17) lies well outside it.
    EXPECT_FALSE(red(printed.pixel(7, 17)));

    // Without the setting the markup stays off the paper.
    ps.SetPrintRedlines(false);
    ASSERT_TRUE(GetPrintModule()->Print(&doc, QString::fromLatin1(ui::kPdfPrinterName), ps, QString()));
    // The first PDF is still in the folder, so this run writes "lined (2).pdf" and the next one
    // "lined (3).pdf".
    EXPECT_FALSE(red(page(pfx::path(dir, "lined (2).pdf")).pixel(27, 7)));

    // A markup file that cannot be read is shown; the page is printed all the same.
    const QString bad = pfx::path(dir, "bad.xcm");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The tag is never closed, so this does not parse as XML.
    f.write("<not markup");
    f.close();
    ps.SetPrintRedlines(true);
    // The script has to stand before Print is called, because the box comes up during the run and
    // needs its answer there.
    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::IDOK});
    EXPECT_TRUE(GetPrintModule()->Print(&doc, QString::fromLatin1(ui::kPdfPrinterName), ps, bad));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("Error printing redlines for document: " + scan + "\nMessage: "))
        << boxes.Shown()[0].text.toStdString();
    // pageCount gives -1 for a PDF that is not there, so 1 proves that the page came out in spite
    // of the message.
    EXPECT_EQ(pfx::pageCount(pfx::path(dir, "lined (3).pdf")), 1);
}

}  // namespace
