/*
 * Shows the rebuild priority and cache state of a virtual disk and records which of the two
 * settings the user touched. Values come in through SetCacheInfo and SetRebuildRate, which store
 * them and call UpdateData(false) to fill the controls. User actions arrive in OnSliderMoved and
 * OnCommand, which raise the change flags and call SetModified. GetRebuildRate and IsWriteBack
 * call UpdateData(true) first, so they answer from the present state of the controls, except for a
 * stored rate of 0.
 */
#include "applet/sheets/LogDriveSetPropPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include "applet/BitmapIds.h"
#include "applet/DialogIcon.h"
#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

namespace {
// The slider and its three labels, which DisableRebuildPriority switches as one.
constexpr int kRebuildControls[] = {CLogDriveSetPropPage::IDC_REBUILD_SLIDER, 1270, 1390, 1391};
}  // namespace

CLogDriveSetPropPage::CLogDriveSetPropPage() : gui::PropertyPage(153, QStringLiteral("Settings")) {}

void CLogDriveSetPropPage::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    grid->addWidget(gui::MakeControl<QLabel>(window, 1270, QStringLiteral("Rebuild priority:")), 0,
                    0, 1, 3);
    auto* slider = gui::MakeControl<QSlider>(window, IDC_REBUILD_SLIDER, Qt::Horizontal);
    grid->addWidget(gui::MakeControl<QLabel>(window, 1390, QStringLiteral("Low")), 1, 0);
    grid->addWidget(slider, 1, 1);
    grid->addWidget(gui::MakeControl<QLabel>(window, 1391, QStringLiteral("High")), 1, 2);
    // Only the user's moves count as a change; the page's own setting of the slider does not.
    QObject::connect(slider, &QSlider::actionTriggered, window,
                     [this, slider](int) { OnSliderMoved(slider->sliderPosition()); });

    auto* cache = gui::MakeControl<QGroupBox>(window, 1267, QStringLiteral("Cache"));
    auto* inner = new QGridLayout(cache);
    auto* readCache = gui::MakeControl<QLabel>(cache, 1269);
    readCache->setTextFormat(Qt::PlainText);
    inner->addWidget(readCache, 0, 0, 1, 2);
    inner->addWidget(gui::MakeControl<QLabel>(cache, 1268, QStringLiteral("Write cache policy:")),
                     1, 0);
    auto* writeBack = gui::MakeControl<QRadioButton>(cache, IDC_WRITE_BACK, "Write back");
    auto* writeThrough = gui::MakeControl<QRadioButton>(cache, IDC_WRITE_THROUGH, "Write through");
    RouteButton(writeBack, IDC_WRITE_BACK);
    RouteButton(writeThrough, IDC_WRITE_THROUGH);
    inner->addWidget(writeBack, 1, 1);
    inner->addWidget(writeThrough, 2, 1);
    grid->addWidget(cache, 2, 0, 1, 3);
    grid->addWidget(gui::MakeControl<QLabel>(window, IDC_WARNING_ICON), 3, 0);
    auto* warning = gui::MakeControl<QLabel>(
        window, IDC_WARNING_TEXT,
        QStringLiteral("The controller is currently forcing write-through operatoins due to "
                       "below-minimum battery charge."));
    warning->setWordWrap(true);
    warning->setVisible(false);
    grid->addWidget(warning, 3, 1, 1, 2);
}

bool CLogDriveSetPropPage::OnInitDialog() {
    if (auto* slider = ControlAs<QSlider>(IDC_REBUILD_SLIDER)) {
        // QSlider clamps to this range: a rate of 12 would show as 10, and the next save would
        // read 10 back.
        slider->setRange(1, 10);
    }
    m_readCacheText = QStringLiteral("Read cache is enabled.");
    writePolicyChanged = false;
    rebuildPriorityChanged = false;
    return PropertyPage::OnInitDialog();
}

bool CLogDriveSetPropPage::UpdateData(bool save) {
    if (!HasWindow()) {
        return true;
    }
    gui::DataExchange dx(Window(), save);
    auto* slider = ControlAs<QSlider>(IDC_REBUILD_SLIDER);
    if (save) {
        // A stored 0 is shown as 1, and this test keeps a save from turning it into a real 1:
        // after SetRebuildRate(0), GetRebuildRate still answers 0. Once the user moves the slider
        // to 4, OnSliderMoved stores 4 and later saves read the slider.
        if (slider != nullptr && m_rebuildRate != 0) {
            m_rebuildRate = slider->value();
        }
    } else if (slider != nullptr) {
        const QSignalBlocker quiet(slider);
        slider->setValue(m_rebuildRate == 0 ? 1 : m_rebuildRate);
    }
    dx.Text(1269, m_readCacheText);
    dx.Radio({IDC_WRITE_BACK, IDC_WRITE_THROUGH}, m_writePolicy);
    return dx.Ok();
}

// QSlider sends actionTriggered before value() changes, so the connection passes sliderPosition(),
// which already holds the new place.
void CLogDriveSetPropPage::OnSliderMoved(int position) {
    m_rebuildRate = position;
    rebuildPriorityChanged = true;
    SetModified(true);
}

bool CLogDriveSetPropPage::OnCommand(int id) {
    if (id != IDC_WRITE_BACK && id != IDC_WRITE_THROUGH) {
        return false;
    }
    // No comparison with the loaded policy is made: choosing the other button and then going back
    // still counts as a change.
    writePolicyChanged = true;
    SetModified(true);
    return true;
}

void CLogDriveSetPropPage::SetCacheInfo(bool writeBack, bool policyChangeable,
                                        bool readCacheEnabled, bool batteryGood) {
    m_writePolicy = writeBack ? 0 : 1;
    m_readCacheText = readCacheEnabled ? QStringLiteral("Read cache is enabled.")
                                       : QStringLiteral("Read cache is disabled.");
    // The policy and the read cache text must be stored before this call, which copies them to the
    // controls.
    UpdateData(false);
    for (const int id : {1268, IDC_WRITE_BACK, IDC_WRITE_THROUGH}) {
        if (QWidget* control = Control(id)) {
            control->setEnabled(policyChangeable);
        }
    }
    // The warning needs both conditions: write-back without a good battery shows it, write-through
    // does not, whatever the battery.
    const bool warn = writeBack && !batteryGood;
    if (warn) {
        SetDialogIcon(Window(), IDC_WARNING_ICON, IDB_WARNING, IDB_WARNING_MASK);
    }
    if (QWidget* icon = Control(IDC_WARNING_ICON)) {
        icon->setVisible(warn);
    }
    if (QWidget* text = Control(IDC_WARNING_TEXT)) {
        text->setVisible(warn);
    }
}

void CLogDriveSetPropPage::SetRebuildRate(int rate) {
    m_rebuildRate = rate;
    UpdateData(false);
}

int CLogDriveSetPropPage::GetRebuildRate() {
    UpdateData(true);
    return m_rebuildRate;
}

// While m_writePolicy is still -1 the answer is false, the same as for write-through.
bool CLogDriveSetPropPage::IsWriteBack() {
    UpdateData(true);
    return m_writePolicy == 0;
}

void CLogDriveSetPropPage::DisableRebuildPriority(bool disable) {
    for (const int id : kRebuildControls) {
        if (QWidget* control = Control(id)) {
            control->setEnabled(!disable);
        }
    }
}

int CLogDriveSetPropPage::OnHelpHitTest(QPoint point) {
    return HelpHitTest(point, {1267});
}
