/*
 * Drives the alarm notice through a fake owner, then checks what the server item saves, measures
 * and draws. Pressing OK makes the notice call its owner, which destroys the notice from inside
 * the notice's own handler. The deletion is therefore deferred, and the tests run it by hand to
 * look at the notice before and after.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

#include "applet/GuiException.h"
#include "applet/QUORINSrvrItem.h"
#include "applet/SilenceAlarmDlg.h"
#include "applet/gui/RecordingMessageBoxService.h"

namespace {

// A controller pane as the notice sees it: silencing destroys the notice, as the pane does.
class Pane : public CSilenceAlarmDlg::Owner {
  public:
    std::string GetHostName() const override { return host; }
    QWidget* Window() const override { return nullptr; }
    void SilenceAlarm() override {
        ++silenced;
        // Done before the checks and the throw, so both happen while the notice is already on its
        // way out.
        notice->DestroyWindow();
        // The notice is still alive while its handler runs.
        stillThere = !noticeGuard.isNull() && notice->Text().size() > 0;
        // Thrown after the notice was destroyed, so the failure has to be reported without relying
        // on a visible notice.
        if (fail) {
            CMOStatus status;
            status.SetError(std::make_unique<CMOErrorInfo>(4, 0, "Alarm could not be silenced"));
            throw CGuiException(__LINE__, "Pane", status);
        }
    }

    std::string host = "storage-7";
    // Must be set before OK is pressed, as SilenceAlarm uses it unchecked.
    CSilenceAlarmDlg* notice = nullptr;
    // Turns null by itself when the notice is deleted, which the plain pointer cannot show.
    QPointer<CSilenceAlarmDlg> noticeGuard;
    int silenced = 0;
    bool stillThere = false;
    bool fail = false;
};

// No event loop runs in these tests, and Qt delivers deferred deletes outside one only when their
// event type is named.
void RunDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(SilenceAlarmDlg, ShowsTheSoundingTextWithTheHostAsPlainText) {
    Pane pane;
    // The tags would vanish if the label took the text as rich text, and the %2 could be replaced
    // if the host were inserted before another argument.
    pane.host = "<b>%2 host</b>";
    auto* notice = new CSilenceAlarmDlg(&pane);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Strandex Helmcraft"));
    auto* text = notice->ControlAs<QLabel>(CSilenceAlarmDlg::IDC_TEXT);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("There has been a failure on a subsystem on <b>%2 "
                                           "host</b>, and the alarm is sounding. Click OK to "
                                           "silence the alarm."));
    EXPECT_FALSE(notice->ControlAs<QLabel>(CSilenceAlarmDlg::IDC_ICON)->pixmap().isNull());
    notice->SetText("silenced elsewhere");
    EXPECT_EQ(notice->Text(), QStringLiteral("silenced elsewhere"));
    notice->DestroyWindow();
    RunDeferredDeletes();
}

TEST(SilenceAlarmDlg, OkSilencesAndTheNoticeGoesOnlyAfterItsHandler) {
    gui::RecordingMessageBoxService boxes;
    Pane pane;
    pane.notice = new CSilenceAlarmDlg(&pane);
    pane.noticeGuard = pane.notice;
    pane.notice->OnCommand(gui::IDOK);
    EXPECT_EQ(pane.silenced, 1);
    EXPECT_TRUE(pane.stillThere);
    // After the handler the notice is hidden but still allocated; only the deferred delete below
    // ends it.
    EXPECT_FALSE(pane.noticeGuard.isNull());
    EXPECT_FALSE(pane.notice->isVisible());
    RunDeferredDeletes();
    EXPECT_TRUE(pane.noticeGuard.isNull());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(SilenceAlarmDlg, FailedSilenceIsReported) {
    gui::RecordingMessageBoxService boxes;
    Pane pane;
    pane.fail = true;
    pane.notice = new CSilenceAlarmDlg(&pane);
    pane.noticeGuard = pane.notice;
    pane.notice->OnCommand(gui::IDOK);
    // Stops the test here if no box was shown, since front() needs an entry.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, QStringLiteral("Alarm could not be silenced"));
    RunDeferredDeletes();
    EXPECT_TRUE(pane.noticeGuard.isNull());
}

TEST(SilenceAlarmDlg, CloseBoxOnlyHidesIt) {
    Pane pane;
    auto* notice = new CSilenceAlarmDlg(&pane);
    QPointer<CSilenceAlarmDlg> guard(notice);
    notice->close();
    // Would delete the notice if closing had asked for it, so the guard that follows proves the
    // close box merely hides.
    RunDeferredDeletes();
    ASSERT_FALSE(guard.isNull());
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(pane.silenced, 0);
    notice->DestroyWindow();
    RunDeferredDeletes();
    EXPECT_TRUE(guard.isNull());
}

namespace {
class Document : public CQUORINSrvrItem::Document {
  public:
    // A quint32 takes four bytes in the stream, which is the size expected of the embedded item.
    void Serialize(QDataStream& archive) override { archive << quint32(0xC0FFEE); }
};
}  // namespace

TEST(QUORINSrvrItem, EmbeddedItemSavesTheDocumentLinkedOneNothing) {
    Document document;
    QByteArray embedded, linked;
    {
        QDataStream out(&embedded, QIODevice::WriteOnly);
        CQUORINSrvrItem(&document).Serialize(out);
    }
    {
        QDataStream out(&linked, QIODevice::WriteOnly);
        CQUORINSrvrItem(&document, false).Serialize(out);
    }
    EXPECT_EQ(embedded.size(), 4);
    EXPECT_TRUE(linked.isEmpty());
}

TEST(QUORINSrvrItem, ExtentOfTheContentAspectOnly) {
    Document document;
    CQUORINSrvrItem item(&document);
    // A start value unlike the extent shows whether the call wrote to it: the content aspect
    // replaces it, the icon aspect must leave it.
    QSize size(1, 1);
    EXPECT_TRUE(item.OnGetExtent(CQUORINSrvrItem::kContent, size));
    EXPECT_EQ(size, QSize(340, 340));
    QSize other(1, 1);
    EXPECT_FALSE(item.OnGetExtent(CQUORINSrvrItem::kIcon, other));
    EXPECT_EQ(other, QSize(1, 1));
    QImage image(100, 100, QImage::Format_ARGB32);
    QPainter painter(&image);
    EXPECT_TRUE(item.OnDraw(painter, QSize(100, 100)));
    // A painter's window starts as the device's own 100 by 100, so 340 by 340 shows that OnDraw
    // set the logical coordinates to the extent.
    EXPECT_EQ(painter.window(), QRect(0, 0, 340, 340));
}
