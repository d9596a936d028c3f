/*
 * Copies values between controls and members in the direction m_save gives, choosing the transfer
 * by the widget class found under the id. The calls share m_ok: once it is false, Control returns
 * null, so later transfers do nothing and show no further message. Members saved before the
 * failure keep their new values, so a caller must look at Ok() before using them.
 */
#include "applet/gui/DataExchange.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <cstdio>

#include "applet/gui/ControlId.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

namespace gui {
namespace {

// Texts of the checks; the ids are the framework's own.
constexpr int kIdsNotAnInteger = 61712;
constexpr int kIdsTooManyCharacters = 61715;

}  // namespace

QWidget* DataExchange::Control(int id) {
    if (!m_ok) {
        return nullptr;
    }
    QWidget* control = FindControl(m_window, id);
    if (control == nullptr) {
        std::fprintf(stderr, "tarvo: data exchange with missing control %d\n", id);
        m_ok = false;
    }
    return control;
}

void DataExchange::Fail(int id, const QString& message) {
    m_ok = false;
    MessageBoxRequest request;
    request.text = message;
    request.icon = MessageIcon::Exclamation;
    request.parent = m_window;
    MessageBoxes().Show(request);
    // Uses FindControl directly, since Control returns null now that m_ok is false.
    if (QWidget* control = FindControl(m_window, id)) {
        control->setFocus();
    }
}

void DataExchange::Text(int id, QString& value) {
    QWidget* control = Control(id);
    if (control == nullptr) {
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (m_save) {
            value = edit->text();
        } else {
            edit->setText(value);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->isEditable()) {
            if (m_save) {
                value = combo->currentText();
            } else {
                combo->setEditText(value);
            }
        } else {
            // A list combo box with nothing selected saves an empty text.
            if (m_save) {
                value = combo->currentText();
            } else {
                combo->setCurrentIndex(combo->findText(value));
            }
        }
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        if (m_save) {
            value = label->text();
        } else {
            // Texts shown in labels come from users and agents: never markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(value);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (m_save) {
            value = button->text();
        } else {
            button->setText(value);
        }
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        if (m_save) {
            value = text->toPlainText();
        } else {
            text->setPlainText(value);
        }
    } else {
        std::fprintf(stderr, "tarvo: control %d has no text to exchange\n", id);
        m_ok = false;
    }
}

// Converts through QString as UTF-8 and writes back only when saving succeeded, so a failed
// exchange leaves the member as it was.
void DataExchange::Text(int id, std::string& value) {
    QString text = QString::fromStdString(value);
    Text(id, text);
    if (m_save && m_ok) {
        value = text.toStdString();
    }
}

void DataExchange::MaxChars(int id, const QString& value, int max) {
    QWidget* control = Control(id);
    if (control == nullptr) {
        return;
    }
    if (!m_save) {
        // QLineEdit also cuts a text it already holds: after Text loads 20 characters, a max of 16
        // leaves 16 shown. Other controls get no limit here and are checked only on saving.
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setMaxLength(max);
        }
        return;
    }
    // Checks the value passed in, not the control, so Text must have saved it first. With a max of
    // 16, 16 characters pass and 17 fail.
    if (value.size() > max) {
        Fail(id, LoadString(kIdsTooManyCharacters,
                            QStringLiteral("Please enter no more than %1 characters."))
                     .arg(max));
    }
}

// The limit applies to the converted text, not to its bytes: an accented letter stored as two
// UTF-8 bytes can count as one.
void DataExchange::MaxChars(int id, const std::string& value, int max) {
    MaxChars(id, QString::fromStdString(value), max);
}

void DataExchange::Check(int id, bool& value) {
    // The cast gives null both for a missing control and for one that is not a button; either
    // fails the exchange without a message box.
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (button == nullptr) {
        m_ok = false;
        return;
    }
    if (m_save) {
        value = button->isChecked();
    } else {
        button->setChecked(value);
    }
}

void DataExchange::Index(int id, int& value) {
    // No null check is needed: a null control fails both casts and ends in the last branch, which
    // fails the exchange.
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (m_save) {
            value = combo->currentIndex();
        } else {
            combo->setCurrentIndex(value);
        }
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        if (m_save) {
            value = list->currentRow();
        } else {
            list->setCurrentRow(value);
        }
    } else {
        m_ok = false;
    }
}

// Positions follow the order of ids: with {10, 11, 12}, a value of 1 checks 11, and a checked 12
// saves as 2. A value that matches no position, such as -1, clears the whole group. When a button
// is missing while saving, value stays untouched.
void DataExchange::Radio(std::initializer_list<int> ids, int& value) {
    int index = 0;
    int checked = -1;
    for (int id : ids) {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        if (button == nullptr) {
            m_ok = false;
            return;
        }
        if (m_save) {
            // The first checked button wins if several are checked.
            if (button->isChecked() && checked < 0) {
                checked = index;
            }
        } else {
            // Radio buttons of one parent exclude each other, so clearing needs the flag off.
            const bool exclusive = button->autoExclusive();
            button->setAutoExclusive(false);
            button->setChecked(index == value);
            button->setAutoExclusive(exclusive);
        }
        ++index;
    }
    if (m_save) {
        value = checked;
    }
}

void DataExchange::Value(int id, int& value) {
    QWidget* control = Control(id);
    if (control == nullptr) {
        return;
    }
    // Scroll bars are covered here too, being QAbstractSliders. Qt clamps a loaded value to the
    // control's range: 150 in a slider of 0 to 100 becomes 100.
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        if (m_save) {
            value = slider->value();
        } else {
            slider->setValue(value);
        }
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        if (m_save) {
            value = spin->value();
        } else {
            spin->setValue(value);
        }
    } else if (m_save) {
        QString text;
        Text(id, text);
        bool ok = false;
        // Surrounding blanks are accepted, so " 12 " gives 12. An empty text, "1.5" or a number
        // too large for int leaves ok false.
        const int number = text.trimmed().toInt(&ok);
        // Text has already failed the exchange, so the parse result of the empty text must not
        // bring up a message about integers.
        if (!m_ok) {
            return;
        }
        if (!ok) {
            Fail(id, LoadString(kIdsNotAnInteger, QStringLiteral("Please enter an integer.")));
            return;
        }
        // Reached only after a good parse, so a rejected entry leaves the member's old number in
        // place.
        value = number;
    } else {
        QString text = QString::number(value);
        Text(id, text);
    }
}

}  // namespace gui
