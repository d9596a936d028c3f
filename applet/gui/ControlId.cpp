#include "applet/gui/ControlId.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QWhatsThis>

namespace gui {
namespace {
const char kControlIdProperty[] = "tarvoControlId";
}

void SetControlId(QWidget* control, int id) {
    control->setProperty(kControlIdProperty, id);
    control->setObjectName(QString::number(id));
}

int ControlId(const QWidget* control) {
    if (control == nullptr) {
        return 0;
    }
    return control->property(kControlIdProperty).toInt();
}

QWidget* FindControl(const QWidget* root, int id) {
    if (root == nullptr || id == 0) {
        return nullptr;
    }
    const QList<QWidget*> children = root->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (ControlId(child) == id) {
            return child;
        }
    }
    return nullptr;
}

namespace {

// The id of the control that `widget` is or belongs to (the edit inside a combo box, say): the
// nearest id on the way up to the window; 0 when there is none below it.
int OwningControlId(const QWidget* window, const QWidget* widget) {
    for (; widget != nullptr && widget != window; widget = widget->parentWidget()) {
        if (const int id = ControlId(widget); id != 0) {
            return id;
        }
    }
    return 0;
}

}  // namespace

bool DispatchHelpEvent(QWidget* window, QEvent* event, const std::function<void(int)>& help) {
    switch (event->type()) {
        case QEvent::QueryWhatsThis:
            return true;
        case QEvent::WhatsThis:
            help(OwningControlId(window, window->childAt(static_cast<QHelpEvent*>(event)->pos())));
            // One click answers the mode, as the framework's help mode ends with its help.
            QWhatsThis::leaveWhatsThisMode();
            return true;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) {
                return false;
            }
            help(OwningControlId(window, window->focusWidget()));
            return true;
        }
        default:
            return false;
    }
}

bool EnableControl(const QWidget* root, int id, bool enable) {
    QWidget* control = FindControl(root, id);
    if (control == nullptr) {
        return false;
    }
    control->setEnabled(enable);
    return true;
}

bool ShowControl(const QWidget* root, int id, bool show) {
    QWidget* control = FindControl(root, id);
    if (control == nullptr) {
        return false;
    }
    control->setVisible(show);
    return true;
}

}  // namespace gui
