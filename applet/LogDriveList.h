// The virtual-disk pane of the main form (control 1003): one large icon per virtual disk of the
// current controller, labelled with the disk's name, its picture showing state and RAID level.
// Selecting a disk highlights its members in the device view, the pointer over a disk writes a
// one-line description into the status bar and the right button opens the disk's popup. The
// pane carries out the disk commands (locate, parity check, delete) and keeps the open disk
// property sheets.
//
// The model's list type of the same name is ::LogDriveList; this pane is CLogDriveList.
//
// Every disk the pane keeps (each item's and the selected one) is held by a counted reference
// and checked for validity before use, since an agent update may drop it at any time. GUI
// thread only; errors of the model become CGuiException from this source.
#pragma once

#include <QListWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "applet/ViewPane.h"
#include "framework/MORef.h"
#include "model/LogDrive.h"

class CControllerWnd;
class CMOController;
class CQUORINView;
class QMenu;

// The owner of one open virtual disk property sheet, as the pane sees it.
class CLogDriveSheetOwner {
  public:
    virtual ~CLogDriveSheetOwner() = default;
    // Whether the sheet shows this disk (identity).
    virtual bool IsFor(const CMOLogDrive* disk) const = 0;
    // The model changed: the sheet reloads later (posted).
    virtual void NotifyChanged() = 0;
    // Brings the sheet forward with the focus.
    virtual void Focus() = 0;
    // Closes the sheet as its Cancel does; the owner leaves the pane through
    // RemovePropertySheet and goes.
    virtual void Close() = 0;
};

// The display texts of the codes, appended to `text` (nothing for a code without an entry).
void GetVirtualDiskStateText(uint32_t state, QString& text);
void GetRaidLevelText(uint32_t level, QString& text);
void GetWritePolicyText(uint32_t policy, QString& text);
void GetPhysicalDeviceStateText(uint32_t state, QString& text);

class CLogDriveList : public QListWidget, public CVirtualDiskViewPane {
    Q_OBJECT
  public:
    static constexpr int kControlId = 1003;
    // Popup and command ids the pane answers.
    static constexpr int ID_LOCATE = 32845;
    static constexpr int ID_PARITY_WITH_REPAIR = 32846;
    static constexpr int ID_PARITY_WITHOUT_REPAIR = 32811;
    static constexpr int ID_DELETE = 32807;
    static constexpr int ID_PROPERTIES = 32814;
    static constexpr int ID_WHATS_THIS = 32813;

    // Creates the sheet owner of a disk's property sheet (the owner opens the sheet).
    using SheetFactory = std::function<CLogDriveSheetOwner*(CMOLogDrive*, CLogDriveList*)>;
    // Highlights the member devices of the disk with this number in the device view.
    using MemberHighlighter = std::function<void(uint32_t number)>;

    explicit CLogDriveList(QWidget* parent = nullptr);
    ~CLogDriveList() override;

    void SetView(CQUORINView* view);
    CQUORINView* GetView() const { return m_view; }
    // The controller pane whose configuration lock Delete takes; the view's by default.
    void SetControllerPane(CControllerWnd* pane) { m_controllerPane = pane; }
    void SetSheetFactory(SheetFactory factory) { m_sheetFactory = std::move(factory); }
    void SetMemberHighlighter(MemberHighlighter highlighter) {
        m_highlighter = std::move(highlighter);
    }

    // Binds to the controller and fills; the image list is attached when refresh is clear.
    void Init(CMOController* controller, bool refresh);
    // Rebuilds the items from the controller: one item per disk, in the controller's order.
    void Fill();
    // Highlights the selected disk again; false when there is none or it is gone (it is then
    // forgotten).
    bool Reselect() override;
    void DeselectAll();
    void NotifyAllSheets() override;
    int OpenSheetCount() const { return static_cast<int>(m_sheets.size()); }
    bool IsInList(const CMOLogDrive* disk) const;
    bool RemovePropertySheet(CLogDriveSheetOwner* owner);

    // The item's disk becomes the selected disk, as a click does.
    void SelectItem(int row);
    CMOLogDrive* SelectedDisk() const { return m_selected.Get(); }
    CMOLogDrive* DiskAt(int row) const;

    // The commands; each acts on the selected disk and throws CGuiException.
    void OpenProperties() override;
    void ToggleLocate() override;
    void ToggleParityCheck(bool repair) override;
    void DeleteSelected() override;
    bool IsSelectedLocateActive() override;
    // CVirtualDiskViewPane.
    CMOLogDrive* GetSelectedDisk() override;
    void SetDropHighlight(CMOLogDrive* disk) override;

    // The status bar's description of a disk; throws CGuiException.
    QString DescriptionOf(CMOLogDrive* disk);
    // Popup 184 for the selected disk; the caller owns it. Throws CGuiException.
    QMenu* BuildPopupMenu();
    // The picture of a state and RAID level in the large image list; -1 for a level without
    // one of its own.
    static int ImageIndex(uint32_t state, uint32_t raidLevel);

    // CViewPane.
    QWidget* Window() override { return this; }
    void Bind(CMOController* controller, bool refresh) override { Init(controller, refresh); }
    // Unhighlights every item and forgets the selected disk: the commands then have no target.
    void ForgetSelection() override;
    bool HasOpenSheets() const override { return !m_sheets.empty(); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    void OnCurrentChanged(QListWidgetItem* current);
    void SelectDisk(int row, bool moveSelection);
    void HighlightMembers(CMOLogDrive* disk);
    void ClearSelectedDisk();
    void RunCommand(int id);
    CControllerWnd* LockPane() const;
    bool DiskUsable(CMOLogDrive* disk) const;

    CQUORINView* m_view = nullptr;
    CControllerWnd* m_controllerPane = nullptr;
    CMOController* m_controller = nullptr;
    // The items' disks, row by row (the references the items' data stand for).
    std::vector<CMORef<CMOLogDrive>> m_disks;
    CMORef<CMOLogDrive> m_selected;
    std::vector<CLogDriveSheetOwner*> m_sheets;
    SheetFactory m_sheetFactory;
    MemberHighlighter m_highlighter;
    int m_currentItem = -1;
    bool m_keyboardSelection = false;
};
