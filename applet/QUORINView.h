// The host's main view inside the main frame: form 101 with the controller pane, the places of
// the virtual-disk pane and the device view, their counters, and the controller selector. It
// runs the connection road (the initial update of a stand-alone run fills the frame from the
// document and runs the connection dialog; the connect hint has the frame connect), binds the
// panes to the controller that the connection selected, keeps them current while the agent
// reports changes (a listener thread per controller, see AsyncUpdateListener.h), lets the user
// switch controllers, and answers the main menu's commands with their enabling by security mode.
//
// Refreshes are coalesced: a change notice that arrives while a refresh runs (inside one of its
// message boxes) makes that refresh run once more when it ends instead of starting another, and
// no refresh starts once the window is closing. Every command and message handler is an
// outermost handler (GuardHandler); update handlers that meet an error disable their item and
// show nothing.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "applet/QUORINDoc.h"
#include "applet/gui/ImageList.h"

class CAsyncUpdateListener;
class CControllerWnd;
class CLegendDlg;
class CMainFrame;
class CMOController;
class CMOThread;
class CDeviceViewPane;
class CMOLogDrive;
class CMOPhyDevice;
class CViewPane;
class CVirtualDiskViewPane;
class QComboBox;
class QFrame;
class QLabel;

class CQUORINView : public QWidget, public CDocumentView {
    Q_OBJECT
  public:
    // Control ids of form 101 and of the controls made when connecting.
    static constexpr int IDC_VIRTUAL_DISK_LIST = 1003;
    static constexpr int IDC_DEVICE_VIEW = 1004;
    static constexpr int IDC_CHANNEL_LABEL = 1006;
    static constexpr int IDC_TARGET_ID_LABEL = 1007;
    static constexpr int IDC_DEVICES_LABEL = 1008;
    static constexpr int IDC_VIRTUAL_DISKS_LABEL = 1009;
    static constexpr int IDC_DEVICE_COUNT = 1375;
    static constexpr int IDC_VIRTUAL_DISK_COUNT = 1389;
    static constexpr int IDC_CONTROLLER_SELECTOR = 118;
    static constexpr int IDC_CONTROLLER_NAME = 1191;

    // Focus panes.
    static constexpr int kFocusDevice = 0;
    static constexpr int kFocusVirtualDisk = 1;
    static constexpr int kFocusController = 3;

    // Security modes: the applet's own guard on configuration changes, for the whole process.
    static constexpr std::uint8_t kViewOnly = 0;
    static constexpr std::uint8_t kMakeChanges = 1;
    static std::uint8_t GetSecurityMode();
    static void SetSecurityMode(std::uint8_t mode);

    // Runs the Add Virtual Disk wizard modally with the view as parent.
    using WizardRunner = std::function<void(CQUORINView*)>;

    // Registers the view's commands with the frame; the security mode becomes View Only.
    CQUORINView(CQUORINDoc* document, CMainFrame* frame);
    // Stops the listener, then goes.
    ~CQUORINView() override;

    // Stand-alone: copies the document's host, address, controller and label into the frame and
    // runs the connection dialog. A launcher run's document runs the dialog itself.
    void OnInitialUpdate();
    // Hint 1: connect; hint 2: rebind after a controller switch.
    void OnUpdate(int hint) override;
    // One full refresh after a change notice: the panes, the open sheets, the counters.
    void RefreshAll();
    void RefreshPanes();
    void UpdateCounts();
    // Stops and waits for the listener, when one runs; safe to call again.
    void StopAsyncUpdateThread();
    bool IsListening() const { return m_thread != nullptr; }
    // How many refreshes have run (each notice that was not coalesced into another).
    int RefreshCount() const { return m_refreshCount; }
    // The selector's entry `index` was chosen.
    void OnSwitchController(int index);

    void SetFocusPane(int pane);
    int GetFocusPane() const { return m_focusPane; }
    // Clears the selections of the virtual-disk pane and the device view.
    void ForgetPaneSelections();

    // The panes that other parts of the applet provide (not owned; their windows become the
    // view's children in their places on the form).
    // A pane that also implements CVirtualDiskViewPane or CDeviceViewPane gets the menu
    // commands of its objects; otherwise those stay disabled.
    void InstallVirtualDiskPane(CViewPane* pane);
    void InstallDeviceView(CViewPane* pane);
    // Highlights in the device view the members of the virtual disk with that number.
    void HighlightMembersOfVirtualDisk(uint32_t number);
    // Drop-highlights in the virtual-disk pane the disks of the first device at that address.
    void HighlightVirtualDisksOfDevice(uint8_t targetId, uint8_t channel);
    // Before the Storage menu shows: the Device submenu holds the start or the stop item of
    // reconstruction as the selected device needs, and is greyed without a device.
    void UpdateDeviceSubmenu(QMenu* submenu);
    QMenu* DeviceSubmenu() const { return m_deviceSubmenu.data(); }
    void SetWizardRunner(WizardRunner runner) { m_wizardRunner = std::move(runner); }

    // Commands that panes reach too.
    void OnAddVirtualDisk();
    // Makes and shows the legend the first time, then hides or shows it.
    void OnLegend();
    CLegendDlg* Legend() const;

    std::string GetHostName() const;
    std::string GetHostAddress() const;
    // The current controller's name, kept as the view's controller name; throws CGuiException.
    std::string GetControllerName();
    CQUORINDoc* GetDocument() const { return m_document; }
    CMainFrame* GetFrame() const { return m_frame; }
    CControllerWnd* ControllerPane() const { return m_controllerPane; }
    int GetSelectorIndex() const { return m_selectorIndex; }

    // What's This? on the form: the pop-up help of the control at `point` (view coordinates);
    // none for the form itself or the controller selector. Answers whether help was shown.
    bool OnHelpHitTest(QPoint point);
    // Help without a context (F1 in the main window): the help file's Help Topics.
    bool OnCommandHelp();

  protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void RegisterCommands();
    void RegisterPaneCommands();
    // Keeps the Device submenu of the frame's Storage menu in step whenever that menu opens.
    void HookDeviceSubmenu();
    // The selected disk or device, or null.
    CMOLogDrive* SelectedDisk() const;
    // The selected device while the device view has the keyboard focus, or null.
    CMOPhyDevice* FocusedDevice() const;
    // Runs a disk or device command: the wait cursor and a repaint first.
    void RunPaneCommand(int line, const std::function<void()>& command);
    void OnConnected();
    void BindPanes(bool refresh);
    void BindAfterSwitch();
    void StartListener();
    void CreateControllerSelector();
    void SetTitle();
    bool HasOpenSheets() const;
    void PutSelectorBack();
    CMOController* CurrentController() const;
    // A label and its counter ("(n):" until the first count); answers the counter.
    QLabel* MakeCountedLabel(int labelId, const QString& text, QRect labelRect, int counterId,
                             QRect counterRect);
    // The empty place of a pane that is not installed.
    QFrame* MakePlace(QRect rect);
    // The rectangle of form 101 in dialog units, in pixels of the view's font.
    QRect FormRect(int left, int top, int width, int height) const;

    CQUORINDoc* m_document;
    CMainFrame* m_frame;
    CControllerWnd* m_controllerPane = nullptr;
    CViewPane* m_virtualDiskPane = nullptr;
    CViewPane* m_deviceView = nullptr;
    CVirtualDiskViewPane* m_virtualDiskCommands = nullptr;
    CDeviceViewPane* m_deviceCommands = nullptr;
    QFrame* m_virtualDiskPlace = nullptr;
    QFrame* m_deviceViewPlace = nullptr;
    QComboBox* m_selector = nullptr;
    QLabel* m_selectorLabel = nullptr;
    QLabel* m_deviceCount = nullptr;
    QLabel* m_virtualDiskCount = nullptr;
    std::string m_controllerName;
    // The legend's icons: virtual disk, device and controller states.
    gui::ImageList m_virtualDiskImages{QSize(32, 32)};
    gui::ImageList m_deviceImages{QSize(32, 32)};
    gui::ImageList m_controllerImages{QSize(32, 32)};
    QPointer<CLegendDlg> m_legend;
    QPointer<QMenu> m_deviceSubmenu;
    int m_selectorIndex = 0;
    int m_focusPane = kFocusController;
    int m_toolbarCheck = 8;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    int m_refreshCount = 0;
    WizardRunner m_wizardRunner;
    std::unique_ptr<CAsyncUpdateListener> m_listener;
    std::unique_ptr<CMOThread> m_thread;
};
