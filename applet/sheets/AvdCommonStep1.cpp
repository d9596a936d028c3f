/*
 * Lets the user pick one of two routes through the wizard and lines up the pages of that route.
 * The choice lives in the sheet's path, 1 for custom and 0 for automatic, so it outlasts a visit
 * to this page. OnCommand records a click, OnWizardNext adds the first two pages of the route, and
 * OnSetActive takes the route's first page off again when the user returns, so that a changed
 * choice starts from a clear list.
 */
#include "applet/sheets/AvdCommonStep1.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/gui/Ids.h"
#include "applet/sheets/AvdSheet.h"

CAvdCommonStep1::CAvdCommonStep1()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 1"), "AvdCommonStep1.cpp") {}

void CAvdCommonStep1::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* group = new QGroupBox(QStringLiteral("Virtual Disk Configuration Option"), window);
    auto* inner = new QVBoxLayout(group);
    auto* automatic =
        gui::MakeControl<QRadioButton>(group, IDC_AUTOMATIC, QStringLiteral("Automatic"));
    inner->addWidget(automatic);
    inner->addWidget(new QLabel(
        QStringLiteral("Appropriate for most virtual disks\n\nCreates and configures the virtual "
                       "disk automatically. You simply select the RAID level and capacity for "
                       "the new virtual disk."),
        group));
    auto* custom = gui::MakeControl<QRadioButton>(group, IDC_CUSTOM, QStringLiteral("Custom"));
    inner->addWidget(custom);
    inner->addWidget(new QLabel(
        QStringLiteral("Provides access to advanced settings.\n\nAllows you to specify all "
                       "virtual disk settings, and select specific physical devices to be used."),
        group));
    // Has to follow the creation of both labels, as it wraps those that are in the group at this
    // moment.
    for (QLabel* label : group->findChildren<QLabel*>()) {
        label->setWordWrap(true);
    }
    layout->addWidget(group);
    layout->addStretch();
    RouteButton(automatic, IDC_AUTOMATIC);
    RouteButton(custom, IDC_CUSTOM);
}

bool CAvdCommonStep1::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    sheet->SetWizardButtons(gui::PSWIZB_NEXT);
    // The custom path is offered only where its pages are built.
    const bool customBuilt = sheet->WizardPage(CAvdSheet::kRaidLevel) != nullptr;
    gui::EnableControl(Window(), IDC_CUSTOM, customBuilt);
    // A custom choice without its pages falls through to the automatic branch, which resets path
    // to 0 so that the button and the value agree.
    if (sheet->path == 1 && customBuilt) {
        ControlAs<QRadioButton>(IDC_CUSTOM)->setChecked(true);
        sheet->RemoveWizardPage(CAvdSheet::kRaidLevel);
    } else {
        ControlAs<QRadioButton>(IDC_AUTOMATIC)->setChecked(true);
        sheet->path = 0;
        sheet->RemoveWizardPage(CAvdSheet::kCharacteristics);
    }
    return CAvdPage::OnSetActive();
}

bool CAvdCommonStep1::OnCommand(int id) {
    if (id == IDC_AUTOMATIC || id == IDC_CUSTOM) {
        Wizard()->path = id == IDC_CUSTOM ? 1 : 0;
        return true;
    }
    return false;
}

// The answer 0 leads to the first page added here, because the list is consulted after this call.
// The page reached adds its own followers in turn.
int CAvdCommonStep1::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        if (sheet->path == 1) {
            sheet->AddWizardPage(CAvdSheet::kRaidLevel);
            sheet->AddWizardPage(CAvdSheet::kDevices);
        } else {
            sheet->AddWizardPage(CAvdSheet::kCharacteristics);
            sheet->AddWizardPage(CAvdSheet::kCapacity);
        }
        return 0;
    });
}
