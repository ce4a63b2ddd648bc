/*
 * Drives a list view with simulated mouse and key input and checks the callbacks it fires in
 * return. The fixture turns each column callback into a text of event, column and width in one
 * shared vector, so a test compares the order and the arguments in a single step, while header
 * changes are only counted. Further tests cover painting on hold, sorting, column lookup and the
 * in-place editor. The last test is about a viewer frame base class and does not use the list.
 */
#include "viewer/services/frameviewerbase.h"
#include "viewer/services/vmlistviewex.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

namespace {

class ListView : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.setColumnCount(3);
        list.setHeaderLabels({"Pen", "Width", "Width"});   // two columns of one caption
        list.setColumnWidth(0, 80);
        list.setColumnWidth(1, 70);
        list.setColumnWidth(2, 70);
        // The pens are texts whose alphabetical order differs from their numeric order, which the
        // sorting test relies on. The list owns the items created with it as parent.
        for (const char* pen : {"7", "12", "3"})
            new QTreeWidgetItem(&list, {pen, "0.35", "0.5"});
        list.resize(400, 200);
        list.show();
        // Positions in the header are only meaningful once the window is shown and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // The outer lambda binds the event name and returns the actual handler. Only the pointer
        // to the name is kept, which is fine for string literals because they live as long as the
        // program.
        auto record = [this](const char* what) {
            return [this, what](QObject* sender, int column, int width) {
                EXPECT_EQ(sender, &list);
                events.push_back(std::string(what) + " " + std::to_string(column) + " " + std::to_string(width));
            };
        };
        // The handlers are attached after the columns are set up, so the setup itself leaves no
        // events and no header changes behind.
        list.OnColumnResizeBegin = record("begin");
        list.OnColumnResize = record("resize");
        list.OnColumnResizeEnd = record("end");
        list.OnDividerDblClick = record("dblclick");
        list.OnHeaderChanged = [this](QObject*) { ++headerChanges; };
    }

    QWidget* headerViewport() { return list.header()->viewport(); }
    // A point on the divider at the right edge of the column.
    QPoint divider(int column)
    {
        QHeaderView* h = list.header();
        // One pixel inside the right edge: a first column 80 wide that starts at 0 gives x = 79.
        return {h->sectionViewportPosition(column) + h->sectionSize(column) - 1, h->height() / 2};
    }

    TvmListViewEx list;
    std::vector<std::string> events;
    int headerChanges = 0;
};

TEST_F(ListView, DraggingADividerReportsBeginTrackingAndEndWithColumnAndWidth)
{
    // The last column starts 70 wide. Moving 15 and then 30 pixels from the same start gives 85
    // and 100, so widths follow the distance from the press and not the sum of the moves.
    const QPoint start = divider(2);
    QTest::mousePress(headerViewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(headerViewport(), start + QPoint(15, 0));
    QTest::mouseMove(headerViewport(), start + QPoint(30, 0));
    QTest::mouseRelease(headerViewport(), Qt::LeftButton, {}, start + QPoint(30, 0));
    // The second of the two "Width" columns is reported as itself.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 2 70", "resize 2 85", "resize 2 100", "end 2 100"}));
    EXPECT_EQ(list.columnWidth(2), 100);
    // Only a lower bound is checked: the two width steps must be noticed, but further
    // notifications are allowed.
    EXPECT_GE(headerChanges, 2);

    // A press inside a section is no resize.
    events.clear();
    // 30 pixels into a column 70 wide is well away from the dividers on both sides.
    QPoint middle(list.header()->sectionViewportPosition(1) + 30, start.y());
    QTest::mousePress(headerViewport(), Qt::LeftButton, {}, middle);
    QTest::mouseRelease(headerViewport(), Qt::LeftButton, {}, middle);
    EXPECT_TRUE(events.empty());
}

TEST_F(ListView, DividerDoubleClickReportsTheWidthItGave)
{
    // Sixty wide letters need more than the 80 pixels the column has, so fitting it to its
    // contents must widen it.
    list.topLevelItem(0)->setText(0, QString(60, 'W'));
    QTest::mouseDClick(headerViewport(), Qt::LeftButton, {}, divider(0));
    ASSERT_FALSE(events.empty());
    const std::string expected = "dblclick 0 " + std::to_string(list.columnWidth(0));
    // A simulated double click also contains ordinary presses and releases, so other events may
    // come first and only the last one is compared. The expected width is read from the list
    // because it depends on the font.
    EXPECT_EQ(events.back(), expected);
    EXPECT_GT(list.columnWidth(0), 80);   // sized to its contents
}

TEST_F(ListView, HeaderChangesOutsideADragAreNoResize)
{
    // No divider is held here, so changes made by code count as header changes but must not look
    // like a user's resize.
    list.setColumnWidth(1, 120);
    list.setHeaderLabels({"Pen", "Breite", "Farbe"});
    EXPECT_TRUE(events.empty());
    EXPECT_GE(headerChanges, 2);
}

TEST_F(ListView, ClipboardKeysOnlyFireTheirEvents)
{
    // Starting from an empty clipboard makes the check for empty text below meaningful.
    QApplication::clipboard()->clear();
    std::vector<std::string> fired;
    list.OnCopy = [&](QObject*) { fired.push_back("copy"); };
    list.OnCut = [&](QObject*) { fired.push_back("cut"); };
    list.OnPaste = [&](QObject*) { fired.push_back("paste"); };
    // With a current item and the focus the view has something it could copy, so an empty
    // clipboard is not just the result of an empty selection.
    list.setCurrentItem(list.topLevelItem(0));
    list.setFocus();
    QTest::keySequence(&list, QKeySequence::Copy);
    QTest::keySequence(&list, QKeySequence::Cut);
    QTest::keySequence(&list, QKeySequence::Paste);
    EXPECT_EQ(fired, (std::vector<std::string>{"copy", "cut", "paste"}));
    EXPECT_EQ(QApplication::clipboard()->text(), QString());   // the view copied nothing itself
    list.OnCopy = nullptr;
    QTest::keySequence(&list, QKeySequence::Copy);   // unassigned: nothing happens
    EXPECT_EQ(fired.size(), 3u);
}

// Compares every pixel with the top left one. An image without pixels counts as uniform because
// the loops never run.
bool uniform(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

TEST_F(ListView, HoldSuppressesPaintingUntilCleared)
{
    // While on hold, the grabbed viewport shows one plain colour; the item texts must appear again
    // once the hold ends.
    list.SetHold(true);
    EXPECT_TRUE(uniform(list.viewport()->grab().toImage()));
    list.SetHold(false);
    EXPECT_FALSE(uniform(list.viewport()->grab().toImage()));
}

TEST_F(ListView, ColumnsByCaptionAndSorting)
{
    // The search is case sensitive and returns the first of several equal captions, or -1 for
    // none. ColumnTag answers an index past the last column, here 3, with an empty string.
    EXPECT_EQ(list.ColumnIndexOf("Width"), 1);
    EXPECT_EQ(list.ColumnIndexOf("width"), -1);
    EXPECT_EQ(list.ColumnIndexOf("Colour"), -1);
    EXPECT_EQ(list.ColumnTag(0), "Pen");
    EXPECT_EQ(list.ColumnTag(3), QString());
    EXPECT_FALSE(list.header()->sectionsMovable());

    // Sorted on the first column's text, ascending, from the start.
    EXPECT_EQ(list.SortColumn(), 0);
    EXPECT_EQ(list.SortOrder(), TS_ASCENDING);
    auto order = [this] {
        std::string s;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            s += list.topLevelItem(i)->text(0).toStdString() + ",";
        return s;
    };
    // Texts are compared, not numbers: "12" comes before "3" because '1' is less than '3'.
    EXPECT_EQ(order(), "12,3,7,");
    list.SetSortOrder(TS_DESCENDING);
    EXPECT_TRUE(list.SortDescending());
    EXPECT_EQ(order(), "7,3,12,");
    // The rows stand as 7, 3, 12 and get a, c, b in the second column. The descending order stays
    // in force when the sort column changes, so c, b, a gives 3, 12, 7.
    list.topLevelItem(0)->setText(1, "a");
    list.topLevelItem(1)->setText(1, "c");
    list.topLevelItem(2)->setText(1, "b");
    list.SetSortColumn(1);
    EXPECT_EQ(list.SortColumn(), 1);
    EXPECT_EQ(order(), "3,12,7,");
}

TEST_F(ListView, EditControlIsTheOpenInPlaceEditor)
{
    EXPECT_EQ(list.EditControlHandle(), nullptr);
    QTreeWidgetItem* item = list.topLevelItem(0);
    // Tree items are not editable by default, and editItem would open no editor without this flag.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list.activateWindow();
    list.editItem(item, 0);
    QWidget* editor = list.EditControlHandle();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(list.viewport()->isAncestorOf(editor));
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), item->text(0));
    // Escape closes the editor without committing. Qt deletes a closed editor later through the
    // event loop, so the handle has to turn null before the widget is really gone.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(list.EditControlHandle(), nullptr);
}

// Passes the value to the base class first, so that FileLoggingEnabled stays correct, and then
// keeps a copy that shows whether the override ran.
class LoggingFrame : public TFraViewerBase {
public:
    void SetFileLoggingEnabled(bool value) override
    {
        TFraViewerBase::SetFileLoggingEnabled(value);
        partLogging = value;
    }
    bool partLogging = false;
};

TEST(FrameViewerBase, LoggingIsOffUntilSetAndTheSetterIsVirtual)
{
    LoggingFrame frame;
    // The setter is called through a base reference, so partLogging can only change if the call is
    // dispatched virtually.
    TFraViewerBase& base = frame;
    EXPECT_FALSE(base.FileLoggingEnabled());
    base.SetFileLoggingEnabled(true);
    EXPECT_TRUE(base.FileLoggingEnabled());
    EXPECT_TRUE(frame.partLogging);
}

}  // namespace
