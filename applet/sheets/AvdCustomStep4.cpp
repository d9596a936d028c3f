/*
 * Lays out a note, a capacity edit and two buttons, and offers both Back and Next each time the
 * page becomes active. The only condition for activation is the sheet's configuration lock check.
 */
#include "applet/sheets/AvdCustomStep4.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "applet/gui/Ids.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/CapacityEdit.h"

CAvdCustomStep4::CAvdCustomStep4()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 4 of 6"), "AvdCustomStep4.cpp") {}

void CAvdCustomStep4::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* note = new QLabel(
        QStringLiteral("This wizard allows you to create only one virtual disk, whereas the "
                       "controller can support upto 24. Most operating systems recognize a limited "
                       "number of virtual disks, so check your OS documentation for the maximum "
                       "number of virtual disks supported."),
        window);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* edit = new CCapacityEdit(window);
    // The edit is constructed directly instead of through gui::MakeControl, so its control ID has
    // to be set separately.
    gui::SetControlId(edit, IDC_CAPACITY);
    layout->addWidget(edit);
    layout->addWidget(new QPushButton(QStringLiteral("Add"), window));
    layout->addWidget(new QPushButton(QStringLiteral("Remove"), window));
}

bool CAvdCustomStep4::OnSetActive() {
    // Checked before anything else, so a refused activation leaves the wizard buttons as they
    // were.
    if (!Wizard()->CheckConfigurationLock()) {
        return false;
    }
    Wizard()->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    return CAvdPage::OnSetActive();
}
