#include "applet/sheets/PageControls.h"

#include <QGridLayout>
#include <QLabel>
#include <algorithm>

#include "applet/gui/ControlId.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/StringTable.h"

namespace {
constexpr int IDS_NOT_AVAILABLE = 61289;
}  // namespace

QLabel* AddTextRow(QGridLayout* grid, QWidget* window, int labelId, const QString& label,
                   int valueId) {
    const int row = grid->rowCount();
    auto* caption = gui::MakeControl<QLabel>(window, labelId, label);
    caption->setTextFormat(Qt::PlainText);
    grid->addWidget(caption, row, 0);
    auto* value = gui::MakeControl<QLabel>(window, valueId);
    // Names and revisions come from the agent: never markup.
    value->setTextFormat(Qt::PlainText);
    grid->addWidget(value, row, 1);
    return value;
}

QString NotAvailableText() {
    return gui::LoadString(IDS_NOT_AVAILABLE, QStringLiteral("<Not Available>"));
}

QString TextOrNotAvailable(const std::string& text) {
    return text.empty() ? NotAvailableText() : QString::fromStdString(text);
}

int PageHelpHitTest(QWidget* window, QPoint point, std::initializer_list<int> noHelp) {
    if (window == nullptr) {
        return -1;
    }
    QWidget* child = window->childAt(point);
    while (child != nullptr && child != window && gui::ControlId(child) == 0) {
        child = child->parentWidget();
    }
    if (child == nullptr || child == window) {
        return -1;
    }
    const int id = gui::ControlId(child);
    if (std::find(noHelp.begin(), noHelp.end(), id) == noHelp.end()) {
        gui::ShowHelpPopup(id, window);
    }
    return -1;
}
