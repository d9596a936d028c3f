// Control ids of the dialog templates. Every control that a dialog, page or sheet builds gets
// the id its template gives it, and code finds the control by that id, as the handlers and the
// tests do.
#pragma once

#include <QWidget>
#include <functional>

namespace gui {

// Gives a widget its control id (also its object name, "1182", to ease debugging).
void SetControlId(QWidget* control, int id);
// The control id of a widget; 0 when it has none.
int ControlId(const QWidget* control);
// The descendant of root with that id, or null. Ids are unique within one window.
QWidget* FindControl(const QWidget* root, int id);

template <class T>
T* FindControlAs(const QWidget* root, int id) {
    return qobject_cast<T*>(FindControl(root, id));
}

// Creates a control of type T as a child of parent, with the id; the arguments go to T's
// constructor before the parent.
template <class T, class... Args>
T* MakeControl(QWidget* parent, int id, Args&&... args) {
    T* control = new T(std::forward<Args>(args)..., parent);
    SetControlId(control, id);
    return control;
}

// Help requests that reach a window: F1 (for the focused control) and a click in "What's
// This?" mode (for the control under it). Runs help with the control id, that of the control a
// part without an id belongs to (the edit of a combo box), or 0 for the window itself; answers
// true for such events and false for every other event.
bool DispatchHelpEvent(QWidget* window, QEvent* event, const std::function<void(int)>& help);

// Enables, disables, shows or hides the control with that id; false when there is none.
bool EnableControl(const QWidget* root, int id, bool enable);
bool ShowControl(const QWidget* root, int id, bool show);

}  // namespace gui
