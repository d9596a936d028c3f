/*
 * Drives the password prompt and the box for a refused password through their controls, without
 * running either as a modal dialog. The fixture creates the prompt before it looks up the edit;
 * the tests then type or set text, send a command and read back the result, the cancelled flag and
 * the password. Message boxes raised on the way land in a recording service, where their text and
 * number are checked.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "applet/PasswordDlg.h"
#include "applet/PasswordFailDlg.h"
#include "applet/gui/RecordingMessageBoxService.h"

namespace {

class PasswordDialog : public testing::Test {
  protected:
    PasswordDialog() : dialog(nullptr, "storage-7") {
        dialog.Create();
        edit = dialog.ControlAs<QLineEdit>(CPasswordDlg::IDC_PASSWORD);
    }

    // Declared before the dialog, so it is in place when the dialog is built and outlives it.
    gui::RecordingMessageBoxService boxes;
    CPasswordDlg dialog;
    QLineEdit* edit = nullptr;
};

}  // namespace

TEST_F(PasswordDialog, ShowsTheSystemNameAndMasksTheEdit) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Security Check"));
    EXPECT_EQ(dialog.ControlAs<QLabel>(CPasswordDlg::IDC_SYSTEM_NAME)->text(),
              QStringLiteral("storage-7"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(edit, "secret");
    EXPECT_EQ(edit->text(), QStringLiteral("secret"));
    // text() holds the real characters, while displayText() holds what is drawn: six mask
    // characters for the six letters of "secret".
    EXPECT_FALSE(edit->displayText().contains(u's'));
    EXPECT_EQ(edit->displayText().size(), 6);
}

TEST_F(PasswordDialog, EmptyPasswordSaysSoAndStaysOpenWithFocusInTheEdit) {
    QApplication::setActiveWindow(&dialog);
    // Focus is first moved to the OK button, so that finding it in the edit afterwards shows that
    // the failed check put it there.
    dialog.Control(gui::IDOK)->setFocus();
    dialog.OnCommand(gui::IDOK);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, QStringLiteral("Please enter password."));
    EXPECT_EQ(boxes.shown.front().buttons, gui::MessageButtons::Ok);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.Result(), 0);
    EXPECT_EQ(dialog.focusWidget(), edit);
}

TEST_F(PasswordDialog, SeventeenthCharacterCannotBeTyped) {
    // Of the 21 letters typed, a to u, the edit keeps the first 16, a to p.
    QTest::keyClicks(edit, "abcdefghijklmnopqrstu");
    EXPECT_EQ(edit->text(), QStringLiteral("abcdefghijklmnop"));
}

TEST_F(PasswordDialog, LongerTextSetOtherwiseFailsTheLengthCheck) {
    // Raising the edit's own limit lets 17 characters in, which leaves the check made on OK as the
    // only barrier.
    edit->setMaxLength(32);
    edit->setText(QString(17, u'x'));
    dialog.OnCommand(gui::IDOK);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, QStringLiteral("Please enter no more than 16 characters."));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PasswordDialog, OkWithPasswordEndsWithOk) {
    // Characters with a meaning in format strings and HTML must come back unchanged.
    QTest::keyClicks(edit, "s3cr%t<b>");
    dialog.OnCommand(gui::IDOK);
    EXPECT_EQ(dialog.Result(), gui::IDOK);
    EXPECT_FALSE(dialog.IsCancelled());
    EXPECT_EQ(dialog.GetPassword(), "s3cr%t<b>");
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(PasswordDialog, CancelEscapeAndCloseBoxEndWithOkAndTheCancelledFlag) {
    // All three ways end with IDOK, as a confirmed password does, so a caller has to ask
    // IsCancelled to tell them apart.
    const std::function<void(CPasswordDlg&)> ways[] = {
        [](CPasswordDlg& d) { d.OnCommand(gui::IDCANCEL); },
        [](CPasswordDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](CPasswordDlg& d) { d.close(); },
    };
    for (const auto& way : ways) {
        CPasswordDlg other(nullptr, "host");
        other.Create();
        way(other);
        EXPECT_EQ(other.Result(), gui::IDOK);
        EXPECT_TRUE(other.IsCancelled());
        EXPECT_FALSE(other.isVisible());
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(PasswordFailDialog, ShowsItsTextIconAndOk) {
    CPasswordFailDlg dialog(nullptr);
    dialog.Create();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Incorrect Password"));
    EXPECT_TRUE(dialog.ControlAs<QLabel>(CPasswordFailDlg::IDC_TEXT)
                    ->text()
                    .startsWith("The security check failed.  The password entered is not valid."));
    // Fatal, because the next line dereferences the label; a label without an image would pass
    // here and fail there.
    ASSERT_NE(dialog.ControlAs<QLabel>(CPasswordFailDlg::IDC_ICON), nullptr);
    EXPECT_FALSE(dialog.ControlAs<QLabel>(CPasswordFailDlg::IDC_ICON)->pixmap().isNull());
    dialog.OnCommand(gui::IDOK);
    EXPECT_EQ(dialog.Result(), gui::IDOK);
}
