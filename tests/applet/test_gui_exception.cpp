/*
 * Checks how a CMOStatus becomes a CGuiException, what the exception gathers on its way up the
 * handlers, and what the user finally sees of it. Small helpers build a status, throw from one
 * function and add context in another, so the trace can be read at the outermost handler. The
 * later tests hand exceptions to ReportGuiException or let GuardHandler catch them. The
 * RecordingMessageBoxService they declare is passed to nobody: it only has to be alive when the
 * report is made for its list to receive the boxes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "applet/GuiException.h"
#include "applet/MainWindow.h"
#include "applet/gui/RecordingMessageBoxService.h"

namespace {

CMOStatus StatusWith(uint32_t category, uint32_t code, const std::string& text) {
    CMOStatus status;
    status.SetError(std::make_unique<CMOErrorInfo>(category, code, text));
    return status;
}

void Thrower(const CMOStatus& status) {
    throw CGuiException(10, "Thrower.cpp", status);
}

void Middle(const CMOStatus& status) {
    try {
        Thrower(status);
    } catch (CGuiException& e) {
        // The exception is caught by reference and passed on with a bare throw, so this entry
        // lands on the object the outer handlers also see. Catching by value would add it to a
        // copy and lose it.
        e.AddContext(20, "Middle.cpp");
        throw;
    }
}

const QString kClosing = QStringLiteral("The Applet will close after pressing the OK button.");

}  // namespace

TEST(GuiException, TraceHasOneEntryPerHandlerStartingWithTheThrower) {
    CMOStatus status = StatusWith(4, 3, "Disk is busy");
    try {
        try {
            Middle(status);
        } catch (CGuiException& e) {
            e.AddContext(30, "Outer.cpp");
            throw;
        }
    } catch (CGuiException& e) {
        // Each entry is the file, a colon, the line, two spaces and a line feed, and the last
        // entry ends the same way. The thrower comes first and the outermost handler last.
        EXPECT_EQ(e.GetTrace(), "Thrower.cpp:10  \nMiddle.cpp:20  \nOuter.cpp:30  \n");
        EXPECT_EQ(e.GetMessage(), "Disk is busy");
        EXPECT_EQ(e.GetCategory(), 4);
        // The status carried code 3, but codes other than 12 read back as 0.
        EXPECT_EQ(e.GetCode(), 0);
        // Returning here is the passing way out; reaching FAIL below means that nothing was
        // thrown.
        return;
    }
    FAIL() << "no exception";
}

TEST(GuiException, StatusWithoutErrorGivesCategoryOneAndEmptyText) {
    CMOStatus ok;
    CGuiException e(5, "File.cpp", ok);
    EXPECT_EQ(e.GetCategory(), 1);
    EXPECT_EQ(e.GetMessage(), "");
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetTrace(), "File.cpp:5  \n");
}

TEST(GuiException, OnlyCodeTwelveIsKept) {
    // Code 12 is kept under category 7 and under category 4 alike, so the category plays no part
    // in it.
    EXPECT_EQ(CGuiException(1, "f", StatusWith(7, 12, "cancelled")).GetCode(), 12);
    EXPECT_EQ(CGuiException(1, "f", StatusWith(7, 5, "bad password")).GetCode(), 0);
    EXPECT_EQ(CGuiException(1, "f", StatusWith(4, 12, "x")).GetCode(), 12);
}

TEST(ReportGuiException, BoxTextAndClosingByCategory) {
    struct Case {
        uint32_t category;
        uint32_t code;
        bool shown;
        bool closes;
    };
    // Category 7 is listed twice because the code decides there: code 0 shows a box and code 12
    // stays silent. Category 42 lies outside the run of 1 to 12 and is shown without closing.
    const Case cases[] = {
        {1, 0, false, false}, {2, 0, false, false}, {3, 0, true, true},   {4, 0, true, false},
        {5, 0, true, true},   {6, 0, true, true},   {7, 0, true, false},  {7, 12, false, false},
        {8, 0, true, true},   {9, 1, true, true},   {10, 1, true, false}, {11, 0, true, false},
        {12, 0, true, false}, {42, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "category " << c.category << " code " << c.code);
        gui::RecordingMessageBoxService boxes;
        QWidget mainWindow;
        // The window has to be visible before the report; otherwise the last check could not tell
        // a closed window from one never shown.
        mainWindow.show();
        SetMainWindow(&mainWindow);

        // The markup and the %s must reach the box unchanged, so the text may be neither rendered
        // to plain text nor used as a format string.
        ReportGuiException(
            CGuiException(1, "f", StatusWith(c.category, c.code, "Agent said <b>no</b> %s")));
        // Lets a close that was queued rather than done at once take effect before visibility is
        // checked.
        QApplication::processEvents();

        ASSERT_EQ(boxes.shown.size(), c.shown ? 1 : 0);
        if (c.shown) {
            const gui::MessageBoxRequest& box = boxes.shown.front();
            const QString expected = c.closes
                                         ? QStringLiteral("Agent said <b>no</b> %s\n") + kClosing
                                         : QStringLiteral("Agent said <b>no</b> %s");
            EXPECT_EQ(box.text, expected);
            EXPECT_EQ(box.caption, QStringLiteral("Tarvo"));
            EXPECT_EQ(box.icon, gui::MessageIcon::None);
            EXPECT_EQ(box.buttons, gui::MessageButtons::Ok);
        }
        EXPECT_EQ(mainWindow.isVisible(), !c.closes);
        // The window is local to this pass of the loop, so the global pointer is cleared before
        // the window is destroyed.
        SetMainWindow(nullptr);
    }
}

TEST(ReportGuiException, ClosingCategoryWithoutTextShowsOnlyTheClosingLine) {
    gui::RecordingMessageBoxService boxes;
    // With an empty text the closing line stands alone, without the line feed that otherwise joins
    // the two.
    ReportGuiException(CGuiException(1, "f", StatusWith(5, 0, "")));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, kClosing);
}

TEST(GuardHandler, AddsTheHandlersPositionAndReports) {
    gui::RecordingMessageBoxService boxes;
    bool ran = false;
    // The exception must not leave GuardHandler, or the checks below would not be reached.
    // Category 4 does not close the applet, so the box holds the bare text.
    GuardHandler(77, "Handler.cpp", [&] {
        ran = true;
        throw CGuiException(1, "Deep.cpp", StatusWith(4, 0, "Failed"));
    });
    EXPECT_TRUE(ran);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, QStringLiteral("Failed"));
}
