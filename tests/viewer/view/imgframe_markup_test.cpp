// The image frame binding a document: screen pen table from the viewer settings, markup
// settings from the registry, and the markup file of the document.
#include "viewer/view/fracviewimg.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmregister.h"
#include "viewer/services/xmlnode.h"
#include "viewer/print/dmoprintsettings.h"

#include "tests/support/sandbox.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

QString tempFile(const char* name)
{
    return QString::fromStdString((testsupport::makeTempDir("imgmk") / name).string());
}

// A viewer settings file with pens 1..count and the display switch.
QString writeViewerSettings(const char* name, int count, bool useOnScreen, double scale)
{
    XmlDocument xml;
    IXMLVelmor_Desktop_ConfigurationType root = GetPrintConfiguration(xml);
    IXMLPenTableType table = root.ScreenPenTable();
    table.SetScale(scale);
    for (int i = 1; i <= count; ++i) {
        IXMLPenType pen = table.Pens().Add();
        pen.SetNumber(i);
        pen.SetColor(0x0000FF);
        pen.SetWidth(0.5);
    }
    root.SetUsePenTableOnScreen(useOnScreen);
    const QString path = tempFile(name);
    xml.SaveToFile(path);
    return path;
}

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
}

struct BindingTest : ::testing::Test {
    TRxDoc doc;
    QString docPath;
    std::unique_ptr<TFraCViewImg> frame;

    void SetUp() override
    {
        SetRxEngineEnabled(true);
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        docPath = tempFile("plan.png");
        ASSERT_TRUE(img.save(docPath));
        doc.Open(docPath);
        frame = std::make_unique<TFraCViewImg>();
        frame->resize(300, 200);
        frame->show();
        frame->SetCurrentFilename(docPath);
    }
    void TearDown() override
    {
        if (auto r = CurrentRxRedline())
            r->Close(&doc);
        GetPrintSettingsModule().SetOnProjectViewerSettingsFileName(nullptr);
    }
    QImage shot()
    {
        frame->viewport()->repaint();
        return frame->viewport()->grab().toImage();
    }
    // A filled rectangle of the markup object between two client points.
    void drawRectangle(QPoint from, QPoint to)
    {
        shot();   // the marks are placed over the last paint
        std::shared_ptr<TRxRedline> r = GetRxRedline();
        r->SetDrawType(3);
        r->SetDrawAlternative(2);
        int a, f, s;
        r->MouseEvent(frame.get(), from.x(), from.y(), -1, 1, 0, &doc, a, f, s);
        r->MouseEvent(frame.get(), to.x(), to.y(), -1, 0, 0, &doc, a, f, s);
        r->MouseEvent(frame.get(), to.x(), to.y(), -1, 2, 0, &doc, a, f, s);
        r->SetDrawType(10);
    }
};

}  // namespace

TEST_F(BindingTest, ScreenPenTableComesFromTheProjectOrElseTheCommonViewerSettings)
{
    TVelmorViewerRegister().SetViewerSettingsCommon(writeViewerSettings("common.xml", 2, false, 2.5));
    frame->SetDoc(&doc);
    EXPECT_EQ(frame->PenTable().Count(), 2);
    EXPECT_DOUBLE_EQ(frame->PenTable().Scale(), 2.5);
    EXPECT_FALSE(frame->RxDisp_UsePenTable());
    EXPECT_EQ(&frame->PenTable(), &frame->PenTable()) << "the table object stays";

    const QString project = writeViewerSettings("project.xml", 3, true, 1);
    GetPrintSettingsModule().SetOnProjectViewerSettingsFileName([&](QString& name) { name = project; });
    frame->SetDoc(&doc);
    EXPECT_EQ(frame->PenTable().Count(), 3);
    EXPECT_TRUE(frame->RxDisp_UsePenTable());

    // The preview's way: nothing is loaded, the switch stays.
    frame->SetRxDisp_UsePenTable(false);
    frame->SetDoNotLoadPenTable(true);
    frame->SetDoc(&doc);
    EXPECT_EQ(frame->PenTable().Count(), 3);
    EXPECT_FALSE(frame->RxDisp_UsePenTable());
}

TEST_F(BindingTest, WithoutViewerSettingsNamesThePenTableStays)
{
    TVelmorViewerRegister().SetViewerSettingsCommon(QString());
    frame->PenTable().AddPen(7);
    frame->SetDoc(&doc);
    EXPECT_EQ(frame->PenTable().Count(), 1);
    EXPECT_TRUE(frame->RxDisp_UsePenTable()) << "the display's switch as created";
}

TEST_F(BindingTest, MarkupSettingsAndWidthsReachTheMarkupObject)
{
    TVelmorViewerRegister reg;
    reg.SetColor(0x00FF00);
    reg.SetLineWidth(3);
    reg.SetFontHeight(8);
    reg.SetRubberWidth(4);
    reg.SetMarkupLayer(12);
    reg.SetFontName(QStringLiteral("Serif"));
    frame->InitRxRedline();
    std::shared_ptr<TRxRedline> r = GetRxRedline();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Color(), 0x00FF00);
    EXPECT_EQ(r->Layer(), 12);
    EXPECT_EQ(r->FontName(), QStringLiteral("Serif"));
    EXPECT_EQ(r->EditOldRedlines(), 1);
    EXPECT_EQ(r->ScreenRelative(), 0);
    if (!GetWindowsUserName().isEmpty()) {
        EXPECT_EQ(r->Signature(), GetWindowsUserName());
    }

    // Widths in document units follow once a document is bound.
    frame->SetDoc(&doc);
    ASSERT_GT(MmToDocUnits(3, &doc), 0);
    EXPECT_EQ(r->LineSize(), MmToDocUnits(3, &doc));
    EXPECT_EQ(r->FontHeight(), MmToDocUnits(8, &doc));
    EXPECT_EQ(r->RubberSize(), 4);

    // An empty font name leaves the markup font as it was.
    reg.SetFontName(QString());
    frame->InitRxRedline();
    EXPECT_EQ(r->FontName(), QStringLiteral("Serif"));
}

TEST_F(BindingTest, MarkupFileOpensDrawsSavesAndCloses)
{
    TVelmorViewerRegister().SetColor(0x0000FF);
    frame->InitRxRedline();
    frame->SetDoc(&doc);
    frame->DoZoomExtents();
    frame->OpenRxRedlineDoc();
    ASSERT_TRUE(frame->RedlinesOpened());
    drawRectangle(QPoint(50, 50), QPoint(120, 120));
    EXPECT_TRUE(isRed(shot().pixel(85, 85))) << "marks are drawn over the document";
    EXPECT_FALSE(isRed(shot().pixel(200, 160)));

    frame->SaveRxRedlineDoc();
    const QString file = GetRedlineFileName(docPath, false);
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();

    frame->CloseRxRedlineDoc();
    EXPECT_FALSE(frame->RedlinesOpened());
    EXPECT_FALSE(isRed(shot().pixel(85, 85)));

    // Turning the layer on opens the file again, and only once: an unsaved mark survives.
    frame->SetRedlinesVisible(true);
    EXPECT_TRUE(frame->RedlinesOpened());
    EXPECT_TRUE(isRed(shot().pixel(85, 85))) << "read back from the file";
    drawRectangle(QPoint(200, 140), QPoint(250, 180));
    frame->SetRedlinesVisible(true);
    EXPECT_TRUE(isRed(shot().pixel(225, 160)));
    EXPECT_TRUE(frame->RedlinesVisible());
}

TEST_F(BindingTest, CloseWithoutDocumentOnlyClearsTheFlag)
{
    frame->CloseRxRedlineDoc();   // nothing open: nothing happens
    EXPECT_FALSE(frame->RedlinesOpened());
    frame->SetDoc(&doc);
    frame->OpenRxRedlineDoc();
    ASSERT_TRUE(frame->RedlinesOpened());
    frame->SetDoc(nullptr);
    frame->CloseRxRedlineDoc();
    EXPECT_FALSE(frame->RedlinesOpened());
}

TEST_F(BindingTest, KeysGoToAVisibleMarkupLayerOnly)
{
    frame->SetDoc(&doc);
    frame->OpenRxRedlineDoc();
    std::vector<int> refreshes;
    frame->OnRxRedLineRefresh = [&](QObject* sender, int, int, int) {
        EXPECT_EQ(sender, frame.get());
        refreshes.push_back(1);
    };
    frame->SetRedlinesVisible(true);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &esc);
    EXPECT_EQ(refreshes.size(), 1u);
    EXPECT_TRUE(esc.isAccepted()) << "the key is not passed on";

    frame->SetRedlinesVisible(false);
    frame->WMKeyDown(0x2E);
    EXPECT_EQ(refreshes.size(), 1u) << "hidden markup gets no keys";

    frame->SetRedlinesVisible(true);
    frame->SetDoc(nullptr);
    frame->WMKeyDown(0x2E);
    EXPECT_EQ(refreshes.size(), 1u) << "nor does a frame without document";
}
