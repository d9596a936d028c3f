/*
 * Keeps one process-wide guarded pointer, not owning the window; Qt nulls it when the window is
 * destroyed.
 */
#include "applet/MainWindow.h"

#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget>& MainWindowPointer() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

QWidget* GetMainWindow() {
    return MainWindowPointer().data();
}

void SetMainWindow(QWidget* window) {
    MainWindowPointer() = window;
}
