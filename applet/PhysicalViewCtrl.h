// CPhysicalViewCtrl: the device view of the storage window and of the Add Virtual Disk wizard's
// member pages. It shows every bay of the current controller in the device view control
// (CRackmap): the bay of channel c and target t is item 0x10000 | c << 8 | t and shows the
// picture 0x10000 | view status of its device's state; a marked bay (state above 0) is drawn
// with its second frame. In the main view it also keeps the remembered device, answers the
// control's clicks, describes the device under the pointer in the status bar, runs the device
// commands of its popup menu and keeps the device property sheets it opened.
//
// GUI thread only. The controller and every device it acts on are held by counted references
// and read only while valid; list walks run inside one access bracket. An unexpected error
// status throws CGuiException; the event and focus handlers report it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/Rackmap.h"
#include "applet/ViewPane.h"
#include "framework/MORef.h"
#include "model/Controller.h"
#include "model/PhyDevice.h"

class CQUORINView;
class CPhyDevPropDlgUpdate;
class QMenu;

// What the device view asks of the window that shows it in the main view. The storage window's
// view answers through SetView; tests put their own in.
class CDeviceViewSite {
  public:
    virtual ~CDeviceViewSite() = default;
    // A device is being selected: the controller picture loses its selection, the virtual
    // disks theirs, and the device view becomes the focus pane.
    virtual void DeviceSelectionStarts() = 0;
    // Marks the virtual disks of the device at the address.
    virtual void HighlightDeviceDisks(std::uint8_t channel, std::uint8_t targetId) = 0;
    // The first pane of the status bar.
    virtual void SetStatusText(const QString& text) = 0;
    virtual std::string GetHostName() = 0;
    // Throws CGuiException.
    virtual std::string GetControllerName() = 0;
    // The window that owns the popup menu and the device sheets.
    virtual QWidget* MenuOwner() = 0;
    // Runs a command chosen in the popup where the owner routes it; false leaves it to the
    // device view itself.
    virtual bool RunMenuCommand(int) { return false; }
};

// A capacity in megabytes as the device texts show it: above 999.0 in gigabytes (MB x 0.001)
// with the gigabyte string, otherwise with the megabyte string; exactly 0 as "<Not Available>"
// when zeroIsNotAvailable.
QString FormatCapacity(double megabytes, bool zeroIsNotAvailable, int gigabyteId = 61298,
                       int megabyteId = 61297);
// Blocks x block size in megabytes, without overflow.
double CapacityMegabytes(std::uint32_t blocks, std::uint32_t blockSize);

class CPhysicalViewCtrl : public CRackmap, public CDeviceViewPane {
    Q_OBJECT
  public:
    static constexpr int kMainViewControlId = 1004;
    static constexpr std::int32_t kItemBase = 0x10000;
    static constexpr std::int32_t kEmptyBay = 0x10001;
    // Popup menu items.
    static constexpr int kMenuMakeAvailable = 32815;
    static constexpr int kMenuMakeGood = 32816;
    static constexpr int kMenuMakeSpare = 32817;
    static constexpr int kMenuStartReconstruct = 32818;
    static constexpr int kMenuStopReconstruct = 32833;
    static constexpr int kMenuMakeFailed = 32819;
    static constexpr int kMenuLocate = 32821;
    static constexpr int kMenuWhatsThis = 32822;
    static constexpr int kMenuProperties = 32823;

    // One mouse event of the control: item, shown component, item state, client point, flags.
    struct MouseEvent {
        std::int32_t item = 0;
        std::int32_t type = 0;
        std::int32_t state = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t flags = 0;
    };
    // Clicks on a copy other than the main view's go here (the wizard pages' own handling).
    using EventHandler = std::function<void(int eventId, const MouseEvent& event)>;

    explicit CPhysicalViewCtrl(QWidget* parent = nullptr);
    // Frees the list of sheet owners only: the owners delete themselves with their sheets.
    ~CPhysicalViewCtrl() override;

    static std::int32_t ItemId(std::uint8_t channel, std::uint8_t targetId) {
        return kItemBase | channel << 8 | targetId;
    }
    static std::uint32_t MapDeviceStateToViewStatus(std::uint32_t state);
    static QString GetDeviceStateText(std::uint32_t state);
    static QString GetRaidLevelText(std::uint32_t level);
    static QString GetVirtualDiskStateText(std::uint32_t state);
    // The picture names for a channel count: 1, 2 and 3 choose their own, any other count 4.
    static QString MainPictureName(std::uint32_t channelCount);
    static QString WizardPictureName(std::uint32_t channelCount);

    // Where the picture files are looked for, in order: the program's folder, then the installed
    // data folder beside it (../share/tarvo).
    void SetPictureDirectories(QStringList directories) { m_directories = std::move(directories); }
    const QStringList& PictureDirectories() const { return m_directories; }

    // --- The main view -------------------------------------------------------------------
    void SetView(CQUORINView* view);
    // A site of the caller's own (not owned); SetView installs the view's.
    void SetSite(CDeviceViewSite* site) { m_site = site; }
    CDeviceViewSite* GetSite() const { return m_site; }
    CQUORINView* GetView() const { return m_view; }
    void SetEventHandler(EventHandler handler) { m_eventHandler = std::move(handler); }

    // Loads the main picture for the controller and shows every device; refresh false (the
    // first bind after connecting) forgets the remembered device.
    void Attach(CMOController* controller, bool refresh);
    CMOController* GetController() const { return m_controller.Get(); }
    bool Reselect() override;
    std::int32_t GetSelectedItem();
    void SelectItem(std::int32_t item);
    void DeselectAll();
    // The first device of the controller's list at the item's channel and target id.
    CMORef<CMOPhyDevice> FindDevice(std::int32_t item);
    // Whether the device is still valid and in the controller's device list.
    bool IsDevicePresent(CMOPhyDevice* device);
    void GetStatusText(std::int32_t item);
    // The description GetStatusText shows; the idle prompt when the bay has no device.
    QString StatusText(std::int32_t item);
    // A description as long as a bay's can be: the longest state, a large capacity, and the
    // vendor, product and revision at the widths INQUIRY gives them (8, 16 and 4 characters).
    static QString WidestStatusText();
    std::int32_t GetRememberedItem() const { return m_selectedItem; }
    const std::string& MainPicturePath() const { return m_mainPicturePath; }
    const std::string& WizardPicturePath() const { return m_wizardPicturePath; }

    // --- The wizard pages ----------------------------------------------------------------
    void LoadWizardConfiguration(std::uint32_t minimum);
    void LoadWizardConfigurationAll() { LoadWizardConfiguration(1); }
    // The controller the wizard shows (the main view binds through Attach).
    void SetWizardController(CMOController* controller);
    void ShowDevice(CMOPhyDevice* device);
    void ShowSlotEmpty(CMOPhyDevice* device);
    void ShowAllSlotsEmpty();
    bool ToggleItem(std::int32_t item, std::int32_t type);
    bool ToggleItemOnClick(const MouseEvent& event);

    // --- Device commands on the remembered device ----------------------------------------
    // Fills `menu` with the popup's items enabled for the device of `item`; false (menu left
    // empty) when there is no device or no view.
    bool BuildContextMenu(QMenu& menu, std::int32_t item);
    void ShowContextMenu(const QPoint& screenPoint, std::int32_t item);
    void MakeAvailable() override;
    void MakeGood() override;
    void MakeSpare() override;
    void MakeFailed() override;
    void StartReconstruct() override;
    void StopReconstruct() override;
    void ToggleLocate() override;
    void OnProperties() { ShowProperties(); }
    void ShowProperties() override;
    void ShowSelectedProperties() override { ShowProperties(); }
    bool IsSelectedLocateActive() override;
    // The remembered device while the control shows it marked and it is valid.
    CMOPhyDevice* GetSelectedDevice() override;
    bool HasSelectedItem() override { return GetSelectedItem() != 0; }
    bool HasKeyboardFocus() override;
    // The control's item state as the view reads and writes it.
    uint32_t GetItemState(int32_t item) override {
        return static_cast<uint32_t>(CRackmap::GetItemState(item));
    }
    void SetItemState(int32_t item, uint32_t state) override {
        CRackmap::SetItemState(item, static_cast<std::int32_t>(state));
    }
    // Runs the command of a popup or main-menu id as an outermost handler, with the wait
    // cursor; false for an id that is no device command.
    bool RunCommand(int id);

    // --- Open device sheets --------------------------------------------------------------
    bool AddUpdater(CPhyDevPropDlgUpdate* updater);
    bool RemoveUpdater(CPhyDevPropDlgUpdate* updater);
    void NotifyUpdaters();
    void RefreshUpdaters() { NotifyUpdaters(); }
    int GetUpdaterCount() const { return static_cast<int>(m_updaters.size()); }
    const std::vector<CPhyDevPropDlgUpdate*>& Updaters() const { return m_updaters; }

    // --- CViewPane -----------------------------------------------------------------------
    QWidget* Window() override { return this; }
    void Bind(CMOController* controller, bool refresh) override { Attach(controller, refresh); }
    // Unmarks every bay and forgets the remembered device, which a refresh would mark again.
    void ForgetSelection() override;
    void NotifyAllSheets() override { NotifyUpdaters(); }
    bool HasOpenSheets() const override { return !m_updaters.empty(); }

    // The control's events arrive here (rackmap::EventId with the mouse event's arguments).
    void OnControlEvent(component::DISPID id, std::span<component::CVariant> args) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LoadControllerLimits();
    void ChooseConfigurationFiles();
    void Populate();
    void PopulateAvailable(std::uint32_t minimum);
    // Calls `visit` for every bay (channel, target) of the controller's limits.
    void ForEachBay(const std::function<void(std::int32_t item)>& visit);
    void OnLMouseButton(const MouseEvent& event);
    void OnLMouseDblClick(const MouseEvent& event);
    void OnRMouseButton(const MouseEvent& event);
    // The user moved the keyboard focus here (a click, even on an empty bay, or the Tab key):
    // the device view becomes the focus pane, so the other panes' selections are left.
    void OnSetFocus(Qt::FocusReason reason);
    void WatchFocus();
    // Asks a Yes/No question; true on Yes.
    enum class BoxStyle { Warning, WarningSystemModal, Question, QuestionDefaultYes };
    bool Confirm(const QString& text, BoxStyle style);
    // Throws the "no longer valid" error when the device went while a box was open.
    static void CheckStillValid(CMOPhyDevice& device, int line);
    // The device's SetState after its confirmation, when it is still valid.
    static void SetDeviceState(CMOPhyDevice& device, std::uint32_t state);

    std::int32_t m_selectedItem = 0;
    std::string m_wizardPicturePath;
    std::string m_mainPicturePath;
    std::uint32_t m_maxTargetId = 0;
    std::uint32_t m_channelCount = 0;
    CMORef<CMOController> m_controller;
    CQUORINView* m_view = nullptr;
    std::vector<CPhyDevPropDlgUpdate*> m_updaters;
    CMORef<CMOPhyDevice> m_selectedDevice;  // what GetSelectedDevice answered last
    CDeviceViewSite* m_site = nullptr;
    std::unique_ptr<CDeviceViewSite> m_viewSite;
    EventHandler m_eventHandler;
    QStringList m_directories;
    QWidget* m_watched = nullptr;
};

// Makes the storage window's device view in its place on the view's form (control id 1004)
// and answers it; the view owns it.
CPhysicalViewCtrl* InstallDeviceView(CQUORINView* view);
