/*
 * Steps through ready-made layouts for the sheet's RAID level and turns the one shown into a
 * virtual disk record. OnSetActive loads and sorts the layouts, and the scroll bar's arrows then
 * move m_index through them. The capacity travels through the edit box: ShowCapacity writes the
 * text, the change signal runs OnCapacityChange, and that parses the text back into m_shownMb,
 * from which OnWizardNext sizes the record. Writer and parser must therefore agree on the unit,
 * which m_mbUnits holds.
 */
#include "applet/sheets/AvdAutoStep3.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "applet/GuiException.h"
#include "applet/gui/Ids.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/CapacityEdit.h"

namespace {

constexpr const char* kSource = "AvdAutoStep3.cpp";
// Layout capacities and record sizes count blocks, while the page shows whole MB.
constexpr uint64_t kBlocksPerMb = 2048;

}  // namespace

CAvdAutoStep3::CAvdAutoStep3()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 3 of 3"), kSource) {}

void CAvdAutoStep3::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* group = new QGroupBox(QStringLiteral("Capacity"), window);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(
        new QLabel(QStringLiteral("Specify the capacity for the new virtual disk."), group));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Virtual disk capacity:"), group));
    auto* edit = new CCapacityEdit(group);
    gui::SetControlId(edit, IDC_CAPACITY);
    row->addWidget(edit);
    auto* scroll = gui::MakeControl<QScrollBar>(group, IDC_SCROLL, Qt::Vertical);
    // The arrows act only on a bar with room to move; the position itself means nothing.
    scroll->setRange(0, 2);
    scroll->setValue(1);
    row->addWidget(scroll);
    auto* mb = gui::MakeControl<QRadioButton>(group, IDC_MB, QStringLiteral("MB"));
    auto* gb = gui::MakeControl<QRadioButton>(group, IDC_GB, QStringLiteral("GB"));
    row->addWidget(mb);
    row->addWidget(gb);
    inner->addLayout(row);
    layout->addWidget(group);
    layout->addStretch();
    RouteButton(mb, IDC_MB);
    RouteButton(gb, IDC_GB);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { OnCapacityChange(); });
    QObject::connect(scroll, &QScrollBar::actionTriggered, scroll, [this, scroll](int action) {
        if (action == QAbstractSlider::SliderSingleStepSub) {
            LineUp();
        } else if (action == QAbstractSlider::SliderSingleStepAdd) {
            LineDown();
        }
        // The signal comes when the slider position has moved but the value has not yet followed,
        // so putting the position back keeps the bar centred with room for the next arrow.
        scroll->setSliderPosition(1);
    });
}

bool CAvdAutoStep3::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    // Another level starts at its largest layout, as the load clamps -1 to 0. With the same level
    // the place in the list is kept between visits.
    if (m_loadedLevel != sheet->raidLevel) {
        m_index = -1;
        m_loadedLevel = sheet->raidLevel;
    }
    sheet->RemoveWizardPage(CAvdSheet::kSummary);
    ControlAs<CCapacityEdit>(IDC_CAPACITY)->setReadOnly(true);
    ControlAs<QRadioButton>(m_mbUnits ? IDC_MB : IDC_GB)->setChecked(true);
    Guarded(__LINE__, [&] {
        const uint32_t mb = LoadConfigurationOptions();
        if (m_options.empty()) {
            ControlAs<CCapacityEdit>(IDC_CAPACITY)->clear();
        } else {
            ShowCapacity(mb);
        }
        // A record whose pending disk could not be deleted stays, so nothing is orphaned.
        sheet->DeletePendingVirtualDisks();
    });
    sheet->ClearSelectedDevices();
    // With no layout there is nothing to build a record from.
    sheet->SetWizardButtons(m_options.empty() ? gui::PSWIZB_BACK
                                              : gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    return CAvdPage::OnSetActive();
}

uint32_t CAvdAutoStep3::LoadConfigurationOptions() {
    CMOStatus status;
    std::vector<AutoConfigOption> options =
        Wizard()->Controller()->ListConfigurationsForLevel(Wizard()->raidLevel, status);
    // Thrown before m_options is replaced, so a failed query leaves the earlier layouts in place.
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    // Largest first; reversing before a stable sort puts the later of equal capacities first.
    std::reverse(options.begin(), options.end());
    // Capacities 100 (A), 200 (B), 100 (C) are reversed to C, B, A and sorted to B, C, A.
    std::stable_sort(options.begin(), options.end(),
                     [](const AutoConfigOption& a, const AutoConfigOption& b) {
                         return a.capacity > b.capacity;
                     });
    m_optionDevices.Clear();
    for (const AutoConfigOption& option : options) {
        m_optionDevices.Append(option.devices);
    }
    m_options = std::move(options);
    if (m_options.empty()) {
        m_index = -1;
        return 0;
    }
    // The empty case has to return first, since clamp is undefined with an upper bound of -1. An
    // index of 4 from an earlier visit becomes 2 when only three layouts are left.
    m_index = std::clamp(m_index, 0, static_cast<int>(m_options.size()) - 1);
    // The division drops a partial MB: 5000 blocks show as 2 MB, from which OnWizardNext would
    // make a record of 4096 blocks.
    return static_cast<uint32_t>(m_options[m_index].capacity / kBlocksPerMb);
}

// A GB counts as 1000 MB here, so 1050 MB is written as "1.050". Setting the text also updates
// m_shownMb through the change signal.
void CAvdAutoStep3::ShowCapacity(uint32_t mb) {
    const QString text =
        m_mbUnits
            ? QString::number(mb)
            : QString::asprintf("%1.3f", static_cast<double>(static_cast<float>(mb) * 0.001f));
    ControlAs<CCapacityEdit>(IDC_CAPACITY)->setText(text);
}

// Text that does not parse, such as that of a cleared box, leaves m_shownMb at its last value.
void CAvdAutoStep3::OnCapacityChange() {
    const QByteArray text = ControlAs<CCapacityEdit>(IDC_CAPACITY)->text().left(62).toLatin1();
    if (m_mbUnits) {
        unsigned value = 0;
        if (std::sscanf(text.constData(), "%u", &value) == 1) {
            m_shownMb = value;
        }
        return;
    }
    int whole = 0;
    int decimals = 0;
    // The digits after the point are read as a number of MB, which relies on ShowCapacity writing
    // exactly three of them: "1.050" gives 1 and 50, hence 1050.
    if (std::sscanf(text.constData(), "%d.%d", &whole, &decimals) >= 1) {
        m_shownMb = static_cast<uint32_t>(whole * 1000 + decimals);
    }
}

void CAvdAutoStep3::ShowCurrent() {
    ShowCapacity(static_cast<uint32_t>(m_options[m_index].capacity / kBlocksPerMb));
}

void CAvdAutoStep3::LineUp() {
    if (m_index > 0) {
        --m_index;
        ShowCurrent();
    }
}

void CAvdAutoStep3::LineDown() {
    // The index is tested too, because it can be -1 while m_options still holds layouts: a new
    // level resets it before a load that may throw.
    if (m_index >= 0 && m_index + 1 < static_cast<int>(m_options.size())) {
        ++m_index;
        ShowCurrent();
    }
}

bool CAvdAutoStep3::OnCommand(int id) {
    if (id != IDC_MB && id != IDC_GB) {
        return false;
    }
    // The unit changes before the text does, since the new text is parsed in the unit set here:
    // 1500 MB becomes "1.500" and reads back as 1500.
    m_mbUnits = id == IDC_MB;
    ControlAs<CCapacityEdit>(IDC_CAPACITY)->SetIntegersOnly(m_mbUnits);
    ShowCapacity(m_shownMb);
    return true;
}

int CAvdAutoStep3::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        // Without a current layout the answer is -1, which keeps the wizard on this page.
        if (m_index < 0) {
            return -1;
        }
        CAvdSheet* sheet = Wizard();
        CMOController* controller = sheet->Controller();
        const AutoConfigOption& option = m_options[m_index];
        auto record = std::make_unique<WizardVirtualDisk>();
        record->name = "Unknown ";
        record->members.Append(option.devices);
        record->raidLevel = sheet->raidLevel;
        CMOStatus status;
        // In 64 bits: a large MB figure times 2048 must not wrap.
        uint64_t limit = controller->GetMaxVirtualDiskSize(status);
        if (limit == 0 || status.IsError()) {
            limit = UINT32_MAX;
        }
        // A failed limit query is already covered by the fallback, so its error must not be taken
        // for one of the strip size query below.
        status.Clear();
        // 3,000,000 MB is 6,144,000,000 blocks, more than the 32-bit record size can hold, so it
        // is capped at 4,294,967,295 or at the controller's limit if that is lower.
        const uint64_t blocks = std::min<uint64_t>(uint64_t{m_shownMb} * kBlocksPerMb,
                                                   std::min<uint64_t>(limit, UINT32_MAX));
        record->size = static_cast<uint32_t>(blocks);
        record->stripSize = controller->GetDefaultStripeSize(sheet->raidLevel, status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        record->stripeCount = option.stripeCount;
        // The sheet is written only after both controller queries, so an error thrown above leaves
        // its stripe figures and devices untouched.
        sheet->stripeCount = option.stripeCount;
        sheet->devicesPerStripe = option.devicesPerStripe;
        for (CMOPhyDevice* device : option.devices) {
            sheet->AddFirstStripeDevice(device);
        }
        sheet->AddRecord(std::move(record));
        sheet->AddWizardPage(CAvdSheet::kSummary);
        return 0;
    });
}

int CAvdAutoStep3::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        Wizard()->ClearSelectedDevices();
        return 0;
    });
}
