/*
 * Shows the battery fields that the page's owner writes and starts a calibration on request.
 * OnSetActive brings the whole page up to date: UpdateEnabling sets which controls can be used,
 * the warning is shown or hidden, and UpdateData copies the texts to the window. Data flows only
 * from the fields to the controls. A press of the button reaches OnCommand, which asks first and
 * then calls the function given to the constructor.
 */
#include "applet/sheets/ContBatPropPg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "applet/BitmapIds.h"
#include "applet/DialogIcon.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/Ids.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/PageControls.h"

namespace {

constexpr int IDS_CONFIRM_CALIBRATION = 61419;
// The calibration group, its explanation, the date labels and values.
constexpr int kCalibrationControls[] = {1360, 1393, 1313, 1361, 1314, 1362};

}  // namespace

CContBatPropPg::CContBatPropPg(std::function<void()> calibrate)
    : gui::PropertyPage(159, QStringLiteral("Battery")), m_calibrate(std::move(calibrate)) {}

void CContBatPropPg::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    AddTextRow(grid, window, 1380, QStringLiteral("Battery state:"), 1381);
    auto* group = gui::MakeControl<QGroupBox>(window, 1360, QStringLiteral("Calibration"));
    auto* inner = new QGridLayout(group);
    auto* explanation = gui::MakeControl<QLabel>(
        group, 1393, QStringLiteral("Calibrate a newly installed battery."));
    explanation->setWordWrap(true);
    inner->addWidget(explanation, 0, 0, 1, 2);
    AddTextRow(inner, group, 1313, QStringLiteral("Initial calibration date:"), 1361);
    AddTextRow(inner, group, 1314, QStringLiteral("Suggested replacement date:"), 1362);
    inner->addWidget(MakeButton(group, IDC_CALIBRATE, QStringLiteral("Calibrate New Battery")),
                     inner->rowCount(), 0, 1, 2);
    grid->addWidget(group, grid->rowCount(), 0, 1, 2);
    // The row is read once because adding the icon raises rowCount; reading it again would put the
    // text one row lower than its icon.
    const int row = grid->rowCount();
    grid->addWidget(gui::MakeControl<QLabel>(window, IDC_WARNING_ICON), row, 0);
    auto* warning = gui::MakeControl<QLabel>(
        window, IDC_WARNING_TEXT,
        QStringLiteral("Warning: The suggested replacement date has passed.  This battery "
                       "should be replaced."));
    warning->setWordWrap(true);
    grid->addWidget(warning, row, 1);
}

bool CContBatPropPg::OnSetActive() {
    UpdateEnabling();
    // The bitmap is loaded only when it will be seen; both warning controls are shown or hidden
    // together below.
    if (replacementDue) {
        SetDialogIcon(Window(), IDC_WARNING_ICON, IDB_WARNING, IDB_WARNING_MASK);
    }
    Control(IDC_WARNING_ICON)->setVisible(replacementDue);
    Control(IDC_WARNING_TEXT)->setVisible(replacementDue);
    return UpdateData(false);
}

void CContBatPropPg::UpdateEnabling() {
    // The comparison is with this exact text, so whoever writes batteryState must use the same
    // spelling for a missing battery; any other text, even an empty one, counts as present.
    const bool present = batteryState != QStringLiteral("Not Present");
    for (const int id : kCalibrationControls) {
        if (QWidget* control = Control(id)) {
            control->setEnabled(present);
        }
    }
    // The button is kept out of kCalibrationControls because it needs a second condition: a
    // battery that is present and calibration being allowed.
    if (QWidget* button = Control(IDC_CALIBRATE)) {
        button->setEnabled(present && calibrationAllowed);
    }
}

bool CContBatPropPg::UpdateData(bool save) {
    // Nothing on the page can be edited, so a save succeeds without reading the controls.
    if (!HasWindow() || save) {
        return true;
    }
    gui::DataExchange dx(Window(), false);
    dx.Text(1381, batteryState);
    dx.Text(1361, calibrationDate);
    dx.Text(1362, replacementDate);
    return dx.Ok();
}

void CContBatPropPg::SetCalibrationAllowed(bool allowed) {
    // Stored as well as shown, so that the next UpdateEnabling still knows it.
    calibrationAllowed = allowed;
    if (QWidget* button = Control(IDC_CALIBRATE)) {
        button->setEnabled(allowed);
    }
}

bool CContBatPropPg::OnCommand(int id) {
    if (id != IDC_CALIBRATE) {
        return false;
    }
    // No is the default answer, so a calibration takes a deliberate Yes.
    const int answer =
        gui::ShowMessageBox(gui::LoadString(IDS_CONFIRM_CALIBRATION), gui::MessageButtons::YesNo,
                            gui::MessageIcon::Exclamation, gui::IDNO, Window());
    if (answer == gui::IDYES && m_calibrate) {
        m_calibrate();
        // The calibration function may have changed the fields, so they are shown again. If it
        // throws, this refresh is skipped.
        UpdateData(false);
    }
    // The command counts as handled even when the user answers No.
    return true;
}
