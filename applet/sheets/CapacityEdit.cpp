/*
 * Filters typed characters in two stages: keyPressEvent drops an unwanted character before the
 * base edit sees it, then checks the text that an accepted one produced.
 */
#include "applet/sheets/CapacityEdit.h"

#include <QApplication>
#include <QKeyEvent>

#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

CCapacityEdit::CCapacityEdit(QWidget* parent)
    : QLineEdit(parent), beep([] { QApplication::beep(); }) {}

void CCapacityEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty() || text.at(0).unicode() < 0x20) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar c = text.at(0);
    if (!(c.isDigit() || c == u'.') || (c == u'.' && m_integersOnly)) {
        beep();
        return;
    }
    // The decimals can only be counted after the insertion, so the old text is kept: typing 5
    // after 1.234 gives 1.2345, point is 1 and 6 - 1 - 1 = 4 exceeds 3, so 1.234 returns.
    const QString before = this->text();
    QLineEdit::keyPressEvent(event);
    const QString after = this->text();
    const auto point = after.indexOf(u'.');
    if (point > 0 && after.size() - point - 1 > 3) {
        gui::ShowMessageBox(
            gui::LoadString(IDS_LIMIT_PRECISION, QStringLiteral("Please limit the precision to "
                                                                "three decimal places.")),
            gui::MessageButtons::Ok, gui::MessageIcon::Exclamation, 0, this);
        setText(before);
    }
}
