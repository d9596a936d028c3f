// What the main view asks of each of its two object panes, the virtual-disk pane and the device
// view host: bind to the controller, select the remembered object again, forget the selection,
// and tell their open property sheets that the controller changed. A pane that is not installed
// leaves its place on the form empty.
#pragma once

#include <cstdint>

class CMOController;
class QWidget;

class CViewPane {
  public:
    virtual ~CViewPane() = default;
    // The pane's window, which the view places on its form as its child (and so deletes).
    virtual QWidget* Window() = 0;
    // Re-reads the controller's objects; refresh is clear at the first bind after connecting.
    virtual void Bind(CMOController* controller, bool refresh) = 0;
    // Selects the remembered object again; false when none is remembered or it is gone.
    virtual bool Reselect() = 0;
    virtual void ForgetSelection() = 0;
    virtual void NotifyAllSheets() = 0;
    virtual bool HasOpenSheets() const = 0;
};

class CMOLogDrive;
class CMOPhyDevice;

// The virtual-disk pane as the view's commands use it.
class CVirtualDiskViewPane : public CViewPane {
  public:
    // The selected disk while it is valid (the pane holds it by reference); null without one.
    virtual CMOLogDrive* GetSelectedDisk() = 0;
    virtual bool IsSelectedLocateActive() = 0;
    virtual void ToggleLocate() = 0;
    virtual void ToggleParityCheck(bool repair) = 0;
    virtual void DeleteSelected() = 0;
    virtual void OpenProperties() = 0;
    // Turns on the drop highlight of the disk's entry, when the pane lists it.
    virtual void SetDropHighlight(CMOLogDrive* disk) = 0;
};

// The device view host as the view's commands use it.
class CDeviceViewPane : public CViewPane {
  public:
    // The device of the selected item while it is valid; null without one.
    virtual CMOPhyDevice* GetSelectedDevice() = 0;
    // An item is selected (a bay may be selected without a device in it).
    virtual bool HasSelectedItem() = 0;
    // The keyboard focus is in the device view.
    virtual bool HasKeyboardFocus() = 0;
    virtual bool IsSelectedLocateActive() = 0;
    virtual void ToggleLocate() = 0;
    virtual void MakeAvailable() = 0;
    virtual void MakeGood() = 0;
    virtual void MakeSpare() = 0;
    virtual void MakeFailed() = 0;
    virtual void StartReconstruct() = 0;
    virtual void StopReconstruct() = 0;
    // The properties of the focused device (File/Properties) and of the selected one (popup).
    virtual void ShowProperties() = 0;
    virtual void ShowSelectedProperties() = 0;
    // The state bits of a device view item (0x10000 + channel x 256 + target id).
    virtual uint32_t GetItemState(int32_t item) = 0;
    virtual void SetItemState(int32_t item, uint32_t state) = 0;
};
