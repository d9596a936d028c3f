#include "applet/gui/ControlId.h"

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
