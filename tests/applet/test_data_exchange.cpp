/*
 * Exercises an object that moves values between variables and the widgets of a window, finding
 * each widget by its numeric id. The flag given at construction fixes the direction: false fills
 * the controls from the variables, true reads the controls back. The tests build a fresh page, set
 * variables or controls, run one exchange and then look at the other side. A failure sticks to the
 * exchange object, so Ok() is asked after the calls it has to cover.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include "applet/gui/ControlId.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/RecordingMessageBoxService.h"

namespace {

// A page of the controls the windows exchange with.
struct Window {
    Window() {
        gui::MakeControl<QLineEdit>(&root, 10);
        gui::MakeControl<QLabel>(&root, 11);
        auto* combo = gui::MakeControl<QComboBox>(&root, 12);
        combo->addItems({"8 K", "16 K", "32 K"});
        gui::MakeControl<QCheckBox>(&root, 13, "Cache");
        gui::MakeControl<QRadioButton>(&root, 1325, "Write-back");
        gui::MakeControl<QRadioButton>(&root, 1326, "Write-through");
        auto* slider = gui::MakeControl<QSlider>(&root, 1055);
        // QSlider clamps a value to its range, so the 7 and 3 used below have to lie within 1 to
        // 10 to come back unchanged.
        slider->setRange(1, 10);
    }
    QWidget root;
};

}  // namespace

TEST(DataExchange, LoadsAndSavesEveryKindOfControl) {
    Window w;
    QString name = "disk <1>";
    QString label = "<b>host</b>";
    int strip = 2, policy = 1, priority = 7;
    bool cache = true;
    {
        gui::DataExchange dx(&w.root, false);
        dx.Text(10, name);
        dx.Text(11, label);
        dx.Index(12, strip);
        dx.Check(13, cache);
        dx.Radio({1325, 1326}, policy);
        dx.Value(1055, priority);
        EXPECT_TRUE(dx.Ok());
    }
    EXPECT_EQ(gui::FindControlAs<QLabel>(&w.root, 11)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(gui::FindControlAs<QRadioButton>(&w.root, 1326)->isChecked());

    gui::FindControlAs<QLineEdit>(&w.root, 10)->setText("renamed");
    gui::FindControlAs<QComboBox>(&w.root, 12)->setCurrentIndex(0);
    gui::FindControlAs<QRadioButton>(&w.root, 1325)->setChecked(true);
    gui::FindControlAs<QSlider>(&w.root, 1055)->setValue(3);
    gui::FindControlAs<QCheckBox>(&w.root, 13)->setChecked(false);
    gui::DataExchange dx(&w.root, true);
    dx.Text(10, name);
    dx.Index(12, strip);
    dx.Check(13, cache);
    // The value is the position in this id list and not an id: button 1325 is first, so it reads
    // back as 0.
    dx.Radio({1325, 1326}, policy);
    dx.Value(1055, priority);
    EXPECT_TRUE(dx.Ok());
    EXPECT_EQ(name, "renamed");
    EXPECT_EQ(strip, 0);
    EXPECT_FALSE(cache);
    EXPECT_EQ(policy, 0);
    EXPECT_EQ(priority, 3);
}

TEST(DataExchange, RadioGroupCanBeClearedAndReadsMinusOne) {
    Window w;
    int policy = 0;
    // Checks 1325 first, so that loading -1 has a button to clear.
    gui::DataExchange(&w.root, false).Radio({1325, 1326}, policy);
    policy = -1;
    gui::DataExchange(&w.root, false).Radio({1325, 1326}, policy);
    EXPECT_FALSE(gui::FindControlAs<QRadioButton>(&w.root, 1325)->isChecked());
    // Neither button can give 5, so the -1 that follows must have been written by the read.
    policy = 5;
    gui::DataExchange(&w.root, true).Radio({1325, 1326}, policy);
    EXPECT_EQ(policy, -1);
}

TEST(DataExchange, AFailedCheckStopsTheExchangeAndFocusesTheControl) {
    gui::RecordingMessageBoxService boxes;
    Window w;
    w.root.show();
    QApplication::setActiveWindow(&w.root);
    gui::FindControlAs<QLineEdit>(&w.root, 10)->setText("twelve chars");
    QString text;
    int number = 42;
    gui::DataExchange dx(&w.root, true);
    dx.Text(10, text);
    // The text has 12 characters against a limit of 5, which makes this the call that fails.
    dx.MaxChars(10, text, 5);
    dx.Value(10, number);  // skipped after the failure
    EXPECT_FALSE(dx.Ok());
    EXPECT_EQ(number, 42);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text, QStringLiteral("Please enter no more than 5 characters."));
    EXPECT_EQ(w.root.focusWidget(), gui::FindControl(&w.root, 10));
}

TEST(DataExchange, NumbersInEditsAreChecked) {
    gui::RecordingMessageBoxService boxes;
    Window w;
    gui::FindControlAs<QLineEdit>(&w.root, 10)->setText(" 12x");
    int number = 0;
    gui::DataExchange bad(&w.root, true);
    bad.Value(10, number);
    EXPECT_FALSE(bad.Ok());
    EXPECT_EQ(boxes.shown.size(), 1);

    // Blanks around the digits are accepted, while the letter after them in the first text was
    // not.
    gui::FindControlAs<QLineEdit>(&w.root, 10)->setText(" 12 ");
    gui::DataExchange good(&w.root, true);
    good.Value(10, number);
    EXPECT_TRUE(good.Ok());
    EXPECT_EQ(number, 12);
}

TEST(DataExchange, AMissingControlFailsTheExchange) {
    Window w;
    QString text;
    gui::DataExchange dx(&w.root, true);
    dx.Text(999, text);
    EXPECT_FALSE(dx.Ok());
}
