/*
 * Builds the controls of the three pages and copies the device's texts into them. The setters in
 * the header only store texts, rows and the icon in the page, which works before the page has a
 * window; each page's Show later carries them into the controls and returns at once while there is
 * no window. BuildControls must have run before OnInitDialog, which looks the controls up by id or
 * object name, loads the captions and calls Show. OnSetActive calls Show again, so a page brought
 * to the front displays what is stored at that moment.
 */
#include "applet/sheets/PhyDevPropSheet.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/GuiImageLists.h"
#include "applet/StringIds.h"
#include "applet/gui/ColumnWidths.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"

namespace {

// The Membership columns' width; wider where a text needs it.
constexpr int kColumnWidth = 90;

// Plain text is forced because a QLabel otherwise guesses the format, and a device name that looks
// like markup would be rendered as such. The mouse flag lets the user select a value and copy it.
QLabel* MakeText(QWidget* parent, int id) {
    auto* label = gui::MakeControl<QLabel>(parent, id);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// An id without a label on the page is passed over silently.
void SetText(gui::PropertyPage& page, int id, const QString& text) {
    if (auto* label = page.ControlAs<QLabel>(id)) {
        label->setText(text);
    }
}

}  // namespace

// --- General --------------------------------------------------------------------------------

CPhyDevGeneralPropPage::CPhyDevGeneralPropPage()
    : gui::PropertyPage(148, QStringLiteral("General")) {}

// kLabels must stay in the order of the Field enum, since one index serves the caption, the value
// control and the stored text. For example, index 3 is kBytesPerSector: string 61222, value
// control 1021. The string ids themselves do not ascend (61280 comes before 61276), so sorting
// them would mix up the captions.
bool CPhyDevGeneralPropPage::OnInitDialog() {
    static const struct {
        int id;
        const char* fallback;
    } kLabels[kFieldCount] = {{61219, "Name:"},
                              {61220, "State:"},
                              {61221, "Capacity:"},
                              {61222, "Bytes per sector:"},
                              {61223, "Device type:"},
                              {61224, "Medium removable:"},
                              {61225, "ANSI Version:"},
                              {61226, "Host system name:"},
                              {61227, "Controller name:"},
                              {61228, "Channel:"},
                              {61229, "Target ID:"},
                              {61230, "LUN:"},
                              {61280, "Configurable Capacity:"},
                              {61276, "SCSI bus width:"},
                              {61354, "SCSI transfer rate:"}};
    for (int i = 0; i < kFieldCount; ++i) {
        m_labels[i] = gui::LoadString(kLabels[i].id, QString::fromLatin1(kLabels[i].fallback));
        // The caption labels have no control id; they are found by the object name that
        // BuildControls gave them, such as "label3" for index 3.
        if (auto* label = Window()->findChild<QLabel*>(QStringLiteral("label%1").arg(i))) {
            label->setText(m_labels[i]);
        }
    }
    Show();
    return true;
}

bool CPhyDevGeneralPropPage::OnSetActive() {
    Show();
    return gui::PropertyPage::OnSetActive();
}

void CPhyDevGeneralPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* icon = gui::MakeControl<QLabel>(window, IDC_ICON);
    layout->addWidget(icon);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    for (int i = 0; i < kFieldCount; ++i) {
        // Stays blank until OnInitDialog sets the caption; the object name is its only handle.
        auto* label = new QLabel(window);
        label->setObjectName(QStringLiteral("label%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        form->addRow(label, MakeText(window, kValueIds[i]));
    }
    // The stretch takes the spare height, so the rows keep together at the top.
    layout->addStretch(1);
}

void CPhyDevGeneralPropPage::Show() {
    if (!HasWindow()) {
        return;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        SetText(*this, kValueIds[i], m_values[i]);
    }
    if (auto* icon = ControlAs<QLabel>(IDC_ICON)) {
        // A null icon sets an empty pixmap, which clears the picture of an earlier Show.
        icon->setPixmap(m_icon.isNull() ? QPixmap() : m_icon.pixmap(32, 32));
    }
}

// --- Membership -----------------------------------------------------------------------------

CPhyDevMemberPropPage::CPhyDevMemberPropPage()
    : gui::PropertyPage(149, QStringLiteral("Membership")) {}

bool CPhyDevMemberPropPage::OnInitDialog() {
    auto* list = ControlAs<QTreeWidget>(IDC_LIST);
    list->setVisible(true);
    // The order of the headings is also the order of the texts in each item that Show creates, and
    // their number matches the column count set in BuildControls. A new column has to be added in
    // all these places and in the loop below.
    list->setHeaderLabels(
        {gui::LoadString(IDS_MEMBER_COLUMN_NAME, QStringLiteral("Name")),
         gui::LoadString(IDS_MEMBER_COLUMN_STATE, QStringLiteral("State")),
         gui::LoadString(IDS_MEMBER_COLUMN_RAID_LEVEL, QStringLiteral("RAID Level")),
         gui::LoadString(IDS_MEMBER_COLUMN_CAPACITY, QStringLiteral("Capacity"))});
    for (int column = 0; column < 4; ++column) {
        list->setColumnWidth(column, kColumnWidth);
    }
    Show();
    return true;
}

bool CPhyDevMemberPropPage::OnSetActive() {
    Show();
    return gui::PropertyPage::OnSetActive();
}

void CPhyDevMemberPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(MakeText(window, IDC_CAPTION));
    auto* list = gui::MakeControl<QTreeWidget>(window, IDC_LIST);
    // The rows have no children, so the space for expand arrows is dropped.
    list->setRootIsDecorated(false);
    list->setColumnCount(4);
    list->setIconSize(QSize(16, 16));
    layout->addWidget(list, 1);
}

// Rebuilds the list from m_rows on each call instead of updating rows in place, so a selection in
// the list does not survive a refresh or a return to the page.
void CPhyDevMemberPropPage::Show() {
    if (!HasWindow()) {
        return;
    }
    SetText(*this, IDC_CAPTION, m_captionText);
    auto* list = ControlAs<QTreeWidget>(IDC_LIST);
    list->clear();
    gui::ImageList* images = GetVirtualDiskSmallImageList();
    for (const Row& row : m_rows) {
        // Constructing the item with the list as its parent appends it and gives the list
        // ownership; the clear above deletes it next time.
        auto* item = new QTreeWidgetItem(list, {row.name, row.state, row.raidLevel, row.capacity});
        // A row keeps the icon index -1 unless one is set, and is then shown without a picture, as
        // it is when there is no image list.
        if (images != nullptr && row.icon >= 0) {
            item->setIcon(0, images->Icon(row.icon));
        }
    }
    // A state such as "Reconstructing" or a long name must not be cut.
    gui::FitColumns(*list, kColumnWidth);
}

// --- Support Information --------------------------------------------------------------------

CPhyDevSupportPropPage::CPhyDevSupportPropPage()
    : gui::PropertyPage(151, QStringLiteral("Support Information")) {}

// As on the General page, the table follows the Field enum and not the string ids: index 2 is
// kSerialNumber, with string 61239, caption control 1046 and value control 1051. The captions here
// are controls with ids of their own, so SetText reaches them directly.
bool CPhyDevSupportPropPage::OnInitDialog() {
    static const struct {
        int id;
        const char* fallback;
    } kLabels[kFieldCount] = {{61235, "Vendor ID:"},
                              {61236, "Product ID:"},
                              {61239, "Serial Number:"},
                              {61237, "Firmware Revision:"}};
    for (int i = 0; i < kFieldCount; ++i) {
        m_labels[i] = gui::LoadString(kLabels[i].id, QString::fromLatin1(kLabels[i].fallback));
        SetText(*this, kLabelIds[i], m_labels[i]);
    }
    Show();
    return true;
}

bool CPhyDevSupportPropPage::OnSetActive() {
    Show();
    return gui::PropertyPage::OnSetActive();
}

void CPhyDevSupportPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    for (int i = 0; i < kFieldCount; ++i) {
        form->addRow(MakeText(window, kLabelIds[i]), MakeText(window, kValueIds[i]));
    }
    layout->addStretch(1);
}

void CPhyDevSupportPropPage::Show() {
    if (!HasWindow()) {
        return;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        SetText(*this, kValueIds[i], m_values[i]);
    }
}

// --- Sheet ----------------------------------------------------------------------------------

CPhyDevPropSheet::CPhyDevPropSheet(CPropDlgUpdate* owner, QWidget* parent)
    : CModelessPropSheet(IDS_PROPERTIES, owner, parent, 0) {
    // The order of these calls fixes the page indexes that OnInitDialog uses: 0 General, 1
    // Membership, 2 Support Information.
    AddPage(&m_general);
    AddPage(&m_member);
    AddPage(&m_support);
}

// The pages are activated from the last to the first because the one activated last remains
// visible. A page added to the sheet needs its own call here, before the one for page 0.
bool CPhyDevPropSheet::OnInitDialog() {
    gui::PropertySheet::OnInitDialog();
    InitWithTwoButtons();
    // Every page gets its window; General stays in front.
    SetActivePage(2);
    SetActivePage(1);
    SetActivePage(0);
    return true;
}

// Any button other than OK gets the Help button's context.
int CPhyDevPropSheet::GetHelpContext(int buttonId) const {
    return buttonId == gui::IDOK ? PHYDEV_OK : PHYDEV_HELP;
}
