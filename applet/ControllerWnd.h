// The controller pane: the picture of the current controller in the main view, a 32x32 image of
// its state. A click selects it, a double click opens the controller's property sheet, the right
// button opens its popup menu, and the mouse over it describes the controller in the status bar.
// Each bind re-reads the state, reports a pending agent event, reacts to an agent that shuts down
// and keeps the alarm notice in step.
//
// The pane also holds the applet's side of the configuration lock: every command that changes
// the configuration takes the lock here (offering to override another holder), asks afterwards
// whether it is still this client's, and releases it only then. A broken lock is never released:
// it belongs to whoever broke it.
//
// GUI thread only. The controller is held by a counted reference and read only while valid; an
// unexpected error status of a model call throws CGuiException.
#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "applet/SilenceAlarmDlg.h"
#include "applet/gui/ImageList.h"
#include "framework/MORef.h"
#include "model/Controller.h"

class CQUORINView;

// The open controller property sheet as the pane sees it.
class CControllerSheetOwner {
  public:
    virtual ~CControllerSheetOwner() = default;
    // The controller changed: the sheet refills its pages or closes.
    virtual void NotifyChanged() = 0;
    // Brings the sheet to the front.
    virtual void Activate() = 0;
    // Closes the sheet; the owner then clears the pane's field (ClearPropertySheet).
    virtual void Close() = 0;
};

class CControllerWnd : public QLabel, public CSilenceAlarmDlg::Owner {
    Q_OBJECT
  public:
    static constexpr int kControlId = 1005;
    static constexpr int kPopupAddVirtualDisk = 32804;
    static constexpr int kPopupProperties = 32805;
    static constexpr int kPopupWhatsThis = 32806;
    // The image index of "no image": the pane keeps its previous icon.
    static constexpr int kNoImage = 5;

    // Makes and shows the property sheet of a controller for the pane; ShowProperties keeps
    // the owner it answers (null: no sheet) until the owner calls ClearPropertySheet.
    using SheetFactory = std::function<CControllerSheetOwner*(CMOController*, CControllerWnd*)>;

    explicit CControllerWnd(QWidget* parent);
    // Closes an open sheet and the alarm notice; drops the process-wide icon list.
    ~CControllerWnd() override;

    void SetView(CQUORINView* view) { m_view = view; }
    CQUORINView* GetView() const { return m_view; }
    // Binds the pane to `controller`: the first bind (refresh clear) builds the image list and
    // forgets the notice; every bind sets the state's image, shows a pending event, the
    // shutdown notice (then closes the main window) and keeps the alarm notice in step.
    void SetController(CMOController* controller, bool refresh);
    // The bound controller while it is valid, else null.
    CMOController* GetController() const;

    // SilenceAlarmDlg::Owner.
    std::string GetHostName() const override { return m_hostName; }
    void SilenceAlarm() override;
    QWidget* Window() const override { return const_cast<CControllerWnd*>(this); }

    void DrawFocus(bool selected);
    bool IsSelected() const { return m_selected; }
    // The image shown: an index of bitmap 141, -1 before the first.
    int ShownImage() const { return m_shownImage; }

    // Opens the property sheet (through the factory), or brings the open one to the front.
    void ShowProperties();
    void NotifyPropertySheet();
    bool HasPropertySheet() const { return m_sheetOwner != nullptr; }
    void SetSheetFactory(SheetFactory factory) { m_sheetFactory = std::move(factory); }
    // The owner calls it when its sheet closes, with the channel its Channels page showed.
    void ClearPropertySheet(uint32_t channel);
    uint32_t GetRememberedChannel() const { return m_rememberedChannel; }

    // False when the user chose not to override another holder (nothing was sent then).
    bool AcquireConfigurationLock();
    // True when the lock is no longer this client's (another took it, or nobody holds it).
    bool IsConfigurationLockBroken();
    // True when the release request succeeded; its error is dropped.
    bool ReleaseConfigurationLock();
    void ClearConfiguration();
    void ShowAlarmNotice(bool sounding);
    bool IsAlarmNoticeShown() const { return m_alarmShown; }
    CSilenceAlarmDlg* AlarmNotice() const { return m_alarmNotice.data(); }

    // The status bar's description: "Name:<name>    State: <state>    Type:<type>    FW Rev:<rev>".
    QString StatusText();
    // The popup menu's items and their enabled state, as the right button shows them.
    QMenu* BuildPopupMenu();

    // Texts and images of a controller state and type.
    static QString StateText(uint32_t state);
    static QString TypeText(uint32_t type);
    static int PaneImage(uint32_t state);

    // This client's identity as the agent names the lock's holder; a test may replace it.
    void SetClientIdentity(std::string identity) { m_identity = std::move(identity); }

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // The controller, or a CGuiException when none is bound or it is gone.
    CMOController& Bound() const;
    void SetImage(int index);
    void SelectOnly();

    uint32_t m_rememberedChannel = 0;
    CControllerSheetOwner* m_sheetOwner = nullptr;
    SheetFactory m_sheetFactory;
    std::unique_ptr<gui::ImageList> m_images;
    CQUORINView* m_view = nullptr;
    std::string m_hostName;
    bool m_alarmShown = false;
    CMORef<CMOController> m_controller;
    QPointer<CSilenceAlarmDlg> m_alarmNotice;
    std::string m_controllerName;
    std::string m_identity;
    // The system name the agent gave with this client's own lock: with the identity it tells
    // this client's lock from that of a client with the same identity on another system.
    std::string m_lockSystem;
    bool m_selected = false;
    int m_shownImage = -1;
};

// A new 32x32 icon of a controller state for the property sheet (from a process-wide list made
// on first use and dropped with a controller pane).
QIcon GetControllerStateIcon(uint32_t state);
// The index GetControllerStateIcon draws for a state.
int ControllerStateIconIndex(uint32_t state);
