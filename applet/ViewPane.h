// What the main view asks of each of its two object panes, the virtual-disk pane and the device
// view host: bind to the controller, select the remembered object again, forget the selection,
// and tell their open property sheets that the controller changed. A pane that is not installed
// leaves its place on the form empty.
#pragma once

class CMOController;
class QWidget;

class CViewPane {
  public:
    virtual ~CViewPane() = default;
    // The pane's window, which the view places on its form.
    virtual QWidget* Window() = 0;
    // Re-reads the controller's objects; refresh is clear at the first bind after connecting.
    virtual void Bind(CMOController* controller, bool refresh) = 0;
    // Selects the remembered object again; false when none is remembered or it is gone.
    virtual bool Reselect() = 0;
    virtual void ForgetSelection() = 0;
    virtual void NotifyAllSheets() = 0;
    virtual bool HasOpenSheets() const = 0;
};
