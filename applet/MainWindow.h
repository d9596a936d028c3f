// The applet's main window (the main frame), which the error report closes and dialogs without
// a parent centre on.
#pragma once

class QWidget;

// The main window; null when there is none (or it was destroyed).
QWidget* GetMainWindow();
// Records the main window; null forgets it.
void SetMainWindow(QWidget* window);
