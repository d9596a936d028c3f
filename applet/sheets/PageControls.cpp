/*
 * Builds the label and value rows of a property page and puts a fallback text in place of an empty
 * value.
 */
#include "applet/sheets/PageControls.h"

#include <QGridLayout>
#include <QLabel>

#include "applet/StringIds.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/StringTable.h"

QLabel* AddTextRow(QGridLayout* grid, QWidget* window, int labelId, const QString& label,
                   int valueId) {
    // An empty QGridLayout already counts one row, so the first pair lands in row 1, the next in
    // row 2.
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
