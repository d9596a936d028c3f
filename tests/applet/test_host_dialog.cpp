/*
 * Exercises the dialog that asks for a host and the list of hosts it keeps in a file. The fixture
 * gives each test a temporary folder, and every dialog gets a new CAgentList on the same path, so
 * what one dialog stores is seen by the next through the file. Tests drive the dialog without a
 * user: InitOnce first, then text or a selection in the combo box, then OnCommand with the
 * button's identifier. Message boxes are recorded and answered by the fixture's
 * RecordingMessageBoxService.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "applet/GetAgentDialog.h"
#include "applet/gui/RecordingMessageBoxService.h"

namespace {

class HostDialog : public testing::Test {
  protected:
    QString File() const { return dir.filePath("tarvo.ini"); }
    CAgentList List() const { return CAgentList(File()); }

    // The hosts the dialog lists when it opens.
    QStringList Listed() {
        // A new dialog is made for every call, so the result shows what was stored and not what
        // some open dialog still displays.
        GetAgentDialog dialog(nullptr, List());
        dialog.InitOnce();
        QStringList items;
        auto* box = dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST);
        for (int i = 0; i < box->count(); ++i) {
            items.append(box->itemText(i));
        }
        return items;
    }

    // Runs the dialog's OK with the text typed into the combo box.
    std::string Confirm(const QString& typed) {
        GetAgentDialog dialog(nullptr, List());
        dialog.InitOnce();
        dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST)->setEditText(typed);
        // The command is sent directly, with no modal loop running, and the result can be read as
        // soon as it returns.
        dialog.OnCommand(gui::IDOK);
        EXPECT_EQ(dialog.Result(), gui::IDOK);
        return dialog.GetAgentName();
    }

    // A new folder for each test, so no host stored by one test shows up in another. The file
    // itself does not exist until something stores it.
    QTemporaryDir dir;
    gui::RecordingMessageBoxService boxes;
};

}  // namespace

TEST_F(HostDialog, EmptyListGivesEmptyComboAndDisabledDelete) {
    GetAgentDialog dialog(nullptr, List());
    dialog.InitOnce();
    EXPECT_EQ(dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST)->count(), 0);
    EXPECT_FALSE(dialog.Control(GetAgentDialog::IDC_DELETE_ITEM)->isEnabled());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Strandex Helmcraft"));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(HostDialog, ConfirmedHostsAreListedNextTimeAsTyped) {
    EXPECT_EQ(Confirm("Alpha.example"), "Alpha.example");
    EXPECT_EQ(Confirm("10.0.0.7"), "10.0.0.7");
    // The address was confirmed last and is listed first, yet this is not newest first: in the
    // deletion test alpha is confirmed before beta and beta still sits at index 1. Both results
    // fit an order by name.
    EXPECT_EQ(Listed(), (QStringList{"10.0.0.7", "Alpha.example"}));

    GetAgentDialog dialog(nullptr, List());
    dialog.InitOnce();
    // The first entry is selected and becomes the host text.
    EXPECT_EQ(dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST)->currentIndex(), 0);
    EXPECT_TRUE(dialog.Control(GetAgentDialog::IDC_DELETE_ITEM)->isEnabled());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(HostDialog, HostInOtherCaseReplacesTheListedOne) {
    Confirm("alpha");
    Confirm("ALPHA");
    // Hosts are matched without regard to case, and the spelling confirmed last is the one that
    // stays.
    EXPECT_EQ(Listed(), QStringList{"ALPHA"});
}

TEST_F(HostDialog, EmptyHostIsNeverListed) {
    // An empty host can still be confirmed with OK; it is just not stored.
    EXPECT_EQ(Confirm(""), "");
    EXPECT_TRUE(Listed().isEmpty());
}

TEST_F(HostDialog, NamesWithSlashesAndOddCharactersSurvive) {
    // The slash, backslash, percent sign and space could be taken for separators or escapes in a
    // settings file. In particular the literal %2F must not come back as a slash.
    Confirm("a/b\\c%2F d");
    EXPECT_EQ(Listed(), QStringList{"a/b\\c%2F d"});
}

TEST_F(HostDialog, StoredFileIsTheOwnersOnly) {
    Confirm("alpha");
    // Only the read and write bits of group and others are tested; masking with them leaves the
    // owner's own bits out of the comparison.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    EXPECT_EQ(QFile::permissions(File()) & others, QFile::Permissions());
}

TEST_F(HostDialog, DeleteAsksYesNoDefaultingToNoAndKeepsTheHostOnNo) {
    Confirm("alpha");
    GetAgentDialog dialog(nullptr, List());
    dialog.InitOnce();
    // No answer was queued, so the recorder gives back the default button, here IDNO, and both the
    // combo box and the stored list keep the host.
    dialog.OnCommand(GetAgentDialog::IDC_DELETE_ITEM);  // answered with the default

    ASSERT_EQ(boxes.shown.size(), 1);
    const gui::MessageBoxRequest& box = boxes.shown.front();
    EXPECT_EQ(box.buttons, gui::MessageButtons::YesNo);
    EXPECT_EQ(box.defaultButton, gui::IDNO);
    EXPECT_EQ(box.icon, gui::MessageIcon::Exclamation);
    EXPECT_TRUE(box.text.startsWith("This will delete the system name or IP address"));
    EXPECT_TRUE(box.text.endsWith("Are you sure you want to delete this item?"));
    EXPECT_EQ(dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST)->count(), 1);
    EXPECT_EQ(Listed(), QStringList{"alpha"});
}

TEST_F(HostDialog, DeleteOnYesRemovesTheSelectedHostAndTheLastDisablesTheButton) {
    Confirm("alpha");
    Confirm("beta");
    GetAgentDialog dialog(nullptr, List());
    dialog.InitOnce();
    auto* box = dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST);
    box->setCurrentIndex(1);
    // Changing the index from code does not emit the signal Qt sends when a user picks an entry,
    // so the handler for a finished selection is called by hand. Index 1 is beta, the host that
    // must disappear.
    dialog.OnSelEndOk();

    // Every deletion asks anew, so a Yes is queued before each of the two commands.
    boxes.Answer(gui::IDYES);
    dialog.OnCommand(GetAgentDialog::IDC_DELETE_ITEM);
    EXPECT_EQ(Listed(), QStringList{"alpha"});
    ASSERT_EQ(box->count(), 1);
    EXPECT_NE(box->currentText(), QStringLiteral("beta"));
    EXPECT_TRUE(dialog.Control(GetAgentDialog::IDC_DELETE_ITEM)->isEnabled());

    boxes.Answer(gui::IDYES);
    // Nothing is selected by hand this time: after the first deletion the remaining host is
    // already the one that the button deletes.
    dialog.OnCommand(GetAgentDialog::IDC_DELETE_ITEM);
    EXPECT_EQ(box->count(), 0);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_FALSE(dialog.Control(GetAgentDialog::IDC_DELETE_ITEM)->isEnabled());
    EXPECT_EQ(boxes.shown.size(), 2);
}

TEST_F(HostDialog, UnreadableListIsSilentlyEmpty) {
    // A folder cannot be opened as a file, so reading fails. Unlike a malformed list, which is
    // reported, this gives an empty list and no box.
    ASSERT_TRUE(QDir().mkpath(File()));  // a folder where the file should be
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(HostDialog, CancelEndsWithoutStoring) {
    GetAgentDialog dialog(nullptr, List());
    dialog.InitOnce();
    dialog.ControlAs<QComboBox>(GetAgentDialog::IDC_HOST)->setEditText("alpha");
    dialog.OnCommand(gui::IDCANCEL);
    EXPECT_EQ(dialog.Result(), gui::IDCANCEL);
    // The typed text was in the combo box when the dialog ended, so only the choice of Cancel kept
    // it out of the list.
    EXPECT_TRUE(Listed().isEmpty());
}

TEST_F(HostDialog, MalformedListSaysSoAndIsNeverOverwritten) {
    {
        // The inner scope closes the file, which flushes its contents to disk before the dialog
        // reads it. The section header lacks its closing bracket, and that makes the list
        // malformed.
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[SOFTWARE\nalpha=\n");
    }
    EXPECT_TRUE(Listed().isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text,
              QStringLiteral("Did not retrieve number of agents saved from registry"));

    EXPECT_EQ(Confirm("beta"), "beta");
    // One box came from Listed above. Confirm adds two: the failed read when its dialog opens and
    // the failed store on OK, which is therefore the last. The typed host is still returned.
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_EQ(boxes.shown.back().text, QStringLiteral("Did not store agent in registry"));
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The contents are compared byte for byte, so a list that could not be parsed is left for its
    // owner to repair and not replaced by a new one.
    EXPECT_EQ(file.readAll(), QByteArray("[SOFTWARE\nalpha=\n"));
}
