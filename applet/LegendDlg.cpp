/*
 * Lays out and fills the icon legend from one table, kRows. The constructor makes a group box for
 * each Kind with an empty icon label and text label per row; FillLegend later finds those labels
 * by control id and gives them picture and text. Both walk the same table, so a new legend entry
 * needs only a new row with ids of its own.
 */
#include "applet/LegendDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "applet/gui/ControlId.h"
#include "applet/gui/StringTable.h"

namespace {

enum class Kind { VirtualDisk, Device, Controller };

// One legend line: the control ids of its two labels, the image's index in the list of its kind,
// and the string-table id with an English text for when that entry is missing.
struct Row {
    Kind kind;
    int iconId;
    int textId;
    int image;
    int stringId;
    const char* text;
};

// Within a kind, the order here is the order on screen. The virtual disk image numbers equal the
// state rows of the large icon list (reduced: 48 / 8 = 6), and the device numbers equal those of
// GetDeviceIconIndex, so a change there concerns this table too.
constexpr Row kRows[] = {
    {Kind::VirtualDisk, 1194, 1200, 0, 61242, "Good"},
    {Kind::VirtualDisk, 1195, 1209, 3, 61240, "Failed"},
    {Kind::VirtualDisk, 1196, 1218, 1, 61243, "Reconstructing"},
    {Kind::VirtualDisk, 1197, 1211, 6, 61241, "Reduced"},
    {Kind::VirtualDisk, 1198, 1212, 4, 61251, "Initializing"},
    {Kind::VirtualDisk, 1199, 1213, 5, 61250, "Parity Check"},
    {Kind::VirtualDisk, 1105, 1106, 2, 61402, "Uninitialized"},
    {Kind::Device, 1201, 1214, 0, 61275, "Good"},
    {Kind::Device, 1202, 1215, 3, 61272, "Failed"},
    {Kind::Device, 1203, 1216, 1, 61279, "Reconstructing"},
    {Kind::Device, 1204, 1217, 2, 61277, "Spare"},
    {Kind::Device, 1205, 1210, 4, 61274, "Available"},
    {Kind::Device, 1206, 1219, 6, 61273, "Removed"},
    {Kind::Device, 1207, 1220, 14, 61403, "Warning"},
    {Kind::Controller, 1224, 1229, 0, 61337, "Good"},
    {Kind::Controller, 1226, 1230, 1, 61338, "Not Responding"},
    {Kind::Controller, 1227, 1231, 2, 61417, "Warning"},
};

}  // namespace

CLegendDlg::CLegendDlg(QWidget* parent, const gui::ImageList& virtualDisks,
                       const gui::ImageList& devices, const gui::ImageList& controllers)
    : gui::Dialog(kTemplateId, parent),
      m_virtualDisks(virtualDisks),
      m_devices(devices),
      m_controllers(controllers) {
    setWindowTitle(QStringLiteral("Legend"));
    const struct {
        Kind kind;
        int id;
        const char* title;
    } groups[] = {{Kind::VirtualDisk, IDC_VIRTUAL_DISKS, "Virtual Disks"},
                  {Kind::Device, IDC_DEVICES, "Devices"},
                  {Kind::Controller, IDC_CONTROLLERS, "Controllers"}};
    auto* layout = new QHBoxLayout(this);
    for (const auto& group : groups) {
        auto* box = gui::MakeControl<QGroupBox>(this, group.id, QString::fromLatin1(group.title));
        auto* grid = new QGridLayout(box);
        int line = 0;
        for (const Row& row : kRows) {
            if (row.kind != group.kind) {
                continue;
            }
            auto* icon = gui::MakeControl<QLabel>(box, row.iconId);
            // The fixed size reserves the icon's place, as the label has no picture until
            // FillLegend runs.
            icon->setFixedSize(32, 32);
            auto* text = gui::MakeControl<QLabel>(box, row.textId);
            text->setTextFormat(Qt::PlainText);
            grid->addWidget(icon, line, 0);
            grid->addWidget(text, line, 1);
            ++line;
        }
        // The row below the last entry takes the spare height, which keeps the entries packed at
        // the top.
        grid->setRowStretch(line, 1);
        layout->addWidget(box, 0, Qt::AlignTop);
    }
}

// Needs the labels the constructor made. It replaces picture and text in place, so it can be
// called again after the image lists have changed.
void CLegendDlg::FillLegend() {
    for (const Row& row : kRows) {
        const gui::ImageList& list = row.kind == Kind::VirtualDisk ? m_virtualDisks
                                     : row.kind == Kind::Device    ? m_devices
                                                                   : m_controllers;
        ControlAs<QLabel>(row.iconId)->setPixmap(list.Pixmap(row.image));
        ControlAs<QLabel>(row.textId)
            ->setText(gui::LoadString(row.stringId, QString::fromLatin1(row.text)));
    }
}
