/*
 * Shows a controller's state as a picture and turns focus and mouse events into selection, status
 * text, a popup menu and a property sheet. Binding stores a counted reference; later calls fetch
 * the controller through it again, because it can become invalid in between. Model calls report
 * through a status object, which a helper turns into an exception, and the event handlers run such
 * work inside GuardHandler. A change of configuration follows a fixed order: take the lock, make
 * the change, ask whether the lock is still ours, and release it only if so.
 */
#include "applet/ControllerWnd.h"

#include <QMenu>
#include <QMouseEvent>

#include "applet/BitmapIds.h"
#include "applet/ClientIdentity.h"
#include "applet/ConfigLockDlg.h"
#include "applet/GuiException.h"
#include "applet/MainFrame.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOStatus.h"

namespace {

// Errors of the pane name this source.
constexpr char kSource[] = "Controller";
constexpr int kImageSize = 32;

std::unique_ptr<gui::ImageList> MakeControllerImages() {
    auto list = std::make_unique<gui::ImageList>(QSize(kImageSize, kImageSize));
    list->Add(gui::LoadBitmapResource(IDB_CONTROLLER),
              gui::LoadBitmapResource(IDB_CONTROLLER_MASK));
    return list;
}

// The sheets' list, shared by the process until a pane goes.
std::unique_ptr<gui::ImageList>& SheetIcons() {
    static std::unique_ptr<gui::ImageList> list;
    return list;
}

// The caller passes its own __LINE__, so the exception points at the model call that failed and
// not at this helper.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

}  // namespace

// Not interchangeable with PaneImage: state 1 takes the default here and gives 4, while the pane
// shows image 3 for it.
int ControllerStateIconIndex(uint32_t state) {
    switch (state) {
        case 0:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 4;
    }
}

QIcon GetControllerStateIcon(uint32_t state) {
    // A reference to the shared pointer, so the assignment below fills the process's list. The
    // list is built on the first call, and again on the first call after a pane's destructor has
    // dropped it.
    std::unique_ptr<gui::ImageList>& list = SheetIcons();
    if (list == nullptr) {
        list = MakeControllerImages();
    }
    return list->Icon(ControllerStateIconIndex(state));
}

CControllerWnd::CControllerWnd(QWidget* parent) : QLabel(parent), m_identity(GetClientIdentity()) {
    gui::SetControlId(this, kControlId);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the status bar would
    // not describe the controller on a plain hover.
    setMouseTracking(true);
    setFixedSize(kImageSize, kImageSize);
}

CControllerWnd::~CControllerWnd() {
    // The sheet would outlive its parent window otherwise, its owner left with nothing to show.
    if (m_sheetOwner != nullptr) {
        // Closing may already call back into ClearPropertySheet, which clears the field; the
        // assignment after it covers an owner that does not.
        m_sheetOwner->Close();
        m_sheetOwner = nullptr;
    }
    if (m_alarmNotice != nullptr) {
        m_alarmNotice->DestroyWindow();
    }
    SheetIcons().reset();
}

QString CControllerWnd::StateText(uint32_t state) {
    switch (state) {
        case 0:
            return gui::LoadString(IDS_CONTROLLER_GOOD, QStringLiteral("Good"));
        case 1:
            return gui::LoadString(IDS_CONTROLLER_FAILED, QStringLiteral("Failed"));
        case 2:
            return gui::LoadString(IDS_CONTROLLER_NOT_RESPONDING, QStringLiteral("Not Responding"));
        case 3:
            return gui::LoadString(IDS_CONTROLLER_WARNING, QStringLiteral("Warning"));
        default:
            return {};
    }
}

QString CControllerWnd::TypeText(uint32_t type) {
    switch (type) {
        case 0:
            return QStringLiteral("Brask");
        case 1:
            return QStringLiteral("XRN");
        case 2:
            return QStringLiteral("TARVO");
        default:
            return QStringLiteral("Unknown");
    }
}

// The images are not in the order of the states: state 1 is image 3, state 2 image 1 and state 3
// image 2.
int CControllerWnd::PaneImage(uint32_t state) {
    switch (state) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return kNoImage;
    }
}

// Holding a reference does not keep the controller valid, so an invalid one is answered as null,
// just like none at all.
CMOController* CControllerWnd::GetController() const {
    CMOController* controller = m_controller.Get();
    return controller != nullptr && controller->IsValid() ? controller : nullptr;
}

// For callers that cannot go on without a controller. No model call has failed at this point, so
// the error is made here and thrown in the same form as a failed call's.
CMOController& CControllerWnd::Bound() const {
    CMOController* controller = GetController();
    if (controller == nullptr) {
        CMOStatus status;
        status.SetError(
            std::make_unique<CMOErrorInfo>(MOCategory::kObjectInvalid, 0, "Object is invalid."));
        throw CGuiException(__LINE__, kSource, status);
    }
    return *controller;
}

void CControllerWnd::SetImage(int index) {
    // The list is null until the first bind, and an index outside it is ignored; in both cases the
    // picture and the recorded index stay as they were.
    if (m_images == nullptr || index < 0 || index >= m_images->Count()) {
        return;
    }
    m_shownImage = index;
    setPixmap(m_images->Pixmap(index, m_selected));
}

void CControllerWnd::SetController(CMOController* controller, bool refresh) {
    // The names are copied because the alarm notice needs the host later. Without a view or a
    // document the previous names stay.
    if (m_view != nullptr && m_view->GetDocument() != nullptr) {
        m_hostName = m_view->GetDocument()->GetHostName();
        m_controllerName = m_view->GetDocument()->GetControllerName();
    }
    m_controller = CMORef<CMOController>::Share(controller);
    if (!refresh) {
        // The list has to exist before SetImage runs below, or the first bind would draw nothing.
        m_images = MakeControllerImages();
        m_alarmShown = false;
    }
    CMOController& bound = Bound();
    CMOStatus status;
    const uint32_t state = bound.GetState(status);
    // One status object serves all the calls of this bind, so each call is checked before the next
    // one reuses it.
    Check(status, __LINE__);
    SetImage(PaneImage(state));
    const bool event = bound.TestAndClearEventFlag(status);
    Check(status, __LINE__);
    if (event) {
        gui::ShowMessageBox(
            gui::LoadString(IDS_CONTROLLER_EVENT,
                            QStringLiteral("An event has occurred on the controller. Please see "
                                           "the event log on the server for details.")),
            gui::MessageButtons::Ok, gui::MessageIcon::Stop, 0, this);
    }
    const bool shuttingDown = bound.IsAgentShuttingDown(status);
    Check(status, __LINE__);
    if (shuttingDown) {
        gui::ShowMessageBox(
            gui::LoadString(IDS_AGENT_SHUTTING_DOWN,
                            QStringLiteral("The agent is in the process of shutting down.\n")) +
                gui::LoadString(IDS_APPLET_WILL_CLOSE,
                                QStringLiteral("The Applet will close after pressing the OK "
                                               "button.")),
            gui::MessageButtons::Ok, gui::MessageIcon::Stop, 0, this);
        // The frame hides at once and goes only once every handler has returned; closing it
        // now also stops the refresh that is running from starting over.
        if (m_view != nullptr && m_view->GetFrame() != nullptr) {
            m_view->GetFrame()->close();
        }
    }
    const bool sounding = bound.IsAlarmSounding(status);
    Check(status, __LINE__);
    ShowAlarmNotice(sounding);
}

void CControllerWnd::SelectOnly() {
    if (m_view != nullptr) {
        // The view is told first, so that the selection made by DrawFocus comes last and stands.
        m_view->ForgetPaneSelections();
    }
    DrawFocus(true);
}

// Deselecting tolerates a missing controller or a failed read and just leaves the picture as it
// is. Selecting throws in both cases, so callers run it under GuardHandler or pass the exception
// on.
void CControllerWnd::DrawFocus(bool selected) {
    CMOController* controller = GetController();
    if (!selected) {
        m_selected = false;
        if (controller != nullptr) {
            CMOStatus status;
            const uint32_t state = controller->GetState(status);
            if (status.IsOk()) {
                SetImage(PaneImage(state));
            }
        }
        return;
    }
    CMOStatus status;
    const uint32_t state = Bound().GetState(status);
    Check(status, __LINE__);
    // Set after the state was read, so a failed read leaves the flag unchanged, and before
    // SetImage, which uses it to choose the picture's look.
    m_selected = true;
    SetImage(PaneImage(state));
    if (m_view != nullptr) {
        m_view->SetFocusPane(CQUORINView::kFocusController);
    }
}

void CControllerWnd::focusInEvent(QFocusEvent* event) {
    GuardHandler(__LINE__, kSource, [&] { DrawFocus(true); });
    QLabel::focusInEvent(event);
}

void CControllerWnd::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    GuardHandler(__LINE__, kSource, [&] {
        // Selects for whichever button was pressed, so the popup menu opens on a pane that is
        // already selected.
        SelectOnly();
        if (event->button() == Qt::RightButton) {
            // The menu is a child of the pane, and the pane may be destroyed while exec runs its
            // event loop. The guarded pointer is then null and the delete does nothing.
            QPointer<QMenu> menu = BuildPopupMenu();
            menu->exec(event->globalPosition().toPoint());
            delete menu.data();
        }
    });
}

void CControllerWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    GuardHandler(__LINE__, kSource, [&] { ShowProperties(); });
    QLabel::mouseDoubleClickEvent(event);
}

void CControllerWnd::mouseMoveEvent(QMouseEvent* event) {
    GuardHandler(__LINE__, kSource, [&] {
        const QString text = StatusText();
        if (m_view != nullptr && m_view->GetFrame() != nullptr) {
            m_view->GetFrame()->SetMessageText(text);
        }
    });
    // Taken here: passed on, the move would reach the view, whose idle text would replace the
    // description at once.
    event->accept();
}

// Each call asks the model four times and throws at the first error, so a partial text is never
// returned. State 0 and type 2 with name A and firmware 1.2 give "Name:A    State: Good
// Type:TARVO    FW Rev:1.2".
QString CControllerWnd::StatusText() {
    CMOController& bound = Bound();
    CMOStatus status;
    const uint32_t type = bound.GetControllerType(status);
    Check(status, __LINE__);
    const uint32_t state = bound.GetState(status);
    Check(status, __LINE__);
    const std::string name = bound.GetName(status);
    Check(status, __LINE__);
    const std::string firmware = bound.GetFirmwareRevision(status);
    Check(status, __LINE__);
    return QStringLiteral("Name:") + QString::fromStdString(name) + QStringLiteral("    State: ") +
           StateText(state) + QStringLiteral("    Type:") + TypeText(type) +
           QStringLiteral("    FW Rev:") + QString::fromStdString(firmware);
}

QMenu* CControllerWnd::BuildPopupMenu() {
    // Parented to the pane, so it goes with the pane at the latest; a caller that is done earlier
    // deletes it, as mousePressEvent does.
    auto* menu = new QMenu(this);
    QAction* add = menu->addAction(QStringLiteral("&Add Virtual Disk"));
    QAction* help = menu->addAction(QStringLiteral("&What's This?"));
    QAction* properties = menu->addAction(QStringLiteral("P&roperties"));
    add->setData(kPopupAddVirtualDisk);
    help->setData(kPopupWhatsThis);
    properties->setData(kPopupProperties);
    // The privilege test only decides the greying; its status is not examined.
    CMOController* controller = GetController();
    CMOStatus status;
    // The order matters: the controller is asked about the privilege only when the security mode
    // allows changes and a valid controller exists.
    add->setEnabled(CQUORINView::GetSecurityMode() == CQUORINView::kMakeChanges &&
                    controller != nullptr &&
                    controller->CheckPrivilegeCreateConfiguration(status, 0));
    QPointer<CControllerWnd> self = this;
    connect(add, &QAction::triggered, this, [self] {
        if (self != nullptr && self->m_view != nullptr) {
            self->m_view->OnAddVirtualDisk();
        }
    });
    connect(help, &QAction::triggered, this, [this] { gui::ShowHelpPopup(kControlId, this); });
    connect(properties, &QAction::triggered, this,
            [this] { GuardHandler(__LINE__, kSource, [&] { ShowProperties(); }); });
    return menu;
}

void CControllerWnd::ShowProperties() {
    // Throws when no valid controller is bound, so neither an open sheet is raised nor a new one
    // made in that case.
    DrawFocus(true);
    // Keeps the pane to one sheet: while an owner is recorded, the factory is not called again.
    if (m_sheetOwner != nullptr) {
        m_sheetOwner->Activate();
        return;
    }
    if (m_sheetFactory) {
        m_sheetOwner = m_sheetFactory(&Bound(), this);
    }
}

void CControllerWnd::NotifyPropertySheet() {
    if (m_sheetOwner != nullptr) {
        m_sheetOwner->NotifyChanged();
    }
}

// Only forgets the owner; it neither closes nor deletes it. The next ShowProperties can then make
// a new sheet, while the remembered channel outlasts the old one.
void CControllerWnd::ClearPropertySheet(uint32_t channel) {
    m_rememberedChannel = channel;
    m_sheetOwner = nullptr;
}

// Looks up the present holder, asks the user if there is one, removes that holder's lock and then
// requests our own. Declining is the one path that answers false; failures throw.
bool CControllerWnd::AcquireConfigurationLock() {
    CMOController& bound = Bound();
    CMOStatus status;
    const std::string name = bound.GetName(status);
    Check(status, __LINE__);
    std::string system;
    std::string holder;
    const uint32_t held = bound.GetLockOwner(system, holder, status);
    if (held != 0) {
        Check(status, __LINE__);
        CConfigLockDlg question(this, name, holder);
        if (question.DoModal() != gui::IDOK) {
            return false;
        }
        // A separate status, deliberately unread: if the other lock could not be removed, the lock
        // request below decides the outcome.
        CMOStatus unlockStatus;
        bound.UnlockConfiguration(unlockStatus);
    }
    {
        gui::WaitCursor wait;
        const uint32_t locked = bound.LockConfiguration(status);
        Check(status, __LINE__);
        // A lock the agent did not grant is no lock: the command must not run.
        if (locked == 0) {
            status.SetError(std::make_unique<CMOErrorInfo>(
                MOCategory::kManagedObject, 0, "The configuration lock could not be obtained."));
            throw CGuiException(__LINE__, kSource, status);
        }
        std::string ownSystem;
        std::string ownIdentity;
        CMOStatus ownerStatus;
        bound.GetLockOwner(ownSystem, ownIdentity, ownerStatus);
        // The system name is kept only if the owner could be read and is this client. Otherwise it
        // is empty, and IsConfigurationLockBroken compares the identity alone.
        m_lockSystem = ownerStatus.IsOk() && ownIdentity == m_identity ? ownSystem : std::string();
    }
    return true;
}

bool CControllerWnd::IsConfigurationLockBroken() {
    // Fresh outputs: a free lock leaves them untouched, and a stale holder would read as ours.
    std::string system;
    std::string holder;
    CMOStatus status;
    Bound().GetLockOwner(system, holder, status);
    Check(status, __LINE__);
    // With a recorded system S1, our identity on S2 counts as broken. A free lock counts too,
    // because the empty holder differs from our identity.
    return holder != m_identity || (!m_lockSystem.empty() && system != m_lockSystem);
}

bool CControllerWnd::ReleaseConfigurationLock() {
    CMOStatus status;
    Bound().UnlockConfiguration(status);
    // Forgotten even when the release failed, so an old system name cannot affect a later check.
    m_lockSystem.clear();
    return status.IsOk();
}

void CControllerWnd::ClearConfiguration() {
    // The lock is taken before the warning is shown, so the question is put only to a user who can
    // go through with the clearing.
    if (!AcquireConfigurationLock()) {
        return;
    }
    CMOController& bound = Bound();
    CMOStatus status;
    const std::string name = bound.GetName(status);
    Check(status, __LINE__);
    // A case-sensitive search anywhere in the controller's name; it chooses only the wording of
    // the warning, not what is cleared.
    const bool unix = name.find("vmq") != std::string::npos;
    const QString warning =
        unix ? gui::LoadString(IDS_CLEAR_WARNING_UNIX) : gui::LoadString(IDS_CLEAR_WARNING);
    const QPointer<CControllerWnd> self = this;
    const int answer = gui::ShowMessageBox(warning, gui::MessageButtons::YesNo,
                                           gui::MessageIcon::Exclamation, gui::IDNO, this);
    // The pane or its controller may have gone while the box was open. The pane is tested first
    // because GetController reads its members, and the reference taken above is not used until
    // both tests pass.
    if (self == nullptr || GetController() == nullptr) {
        return;
    }
    if (answer == gui::IDYES) {
        // The clearing has its own status, and an error is shown here instead of thrown, so
        // control still reaches the release of the lock.
        CMOStatus clearStatus;
        {
            gui::WaitCursor wait;
            bound.ClearConfiguration(clearStatus);
        }
        if (clearStatus.IsError()) {
            gui::ShowMessageBox(
                gui::LoadString(IDS_CLEAR_FAILED, QStringLiteral("The TARVO applet failed "
                                                                 "to clear configuration.")),
                gui::MessageButtons::Ok, gui::MessageIcon::Stop, 0, this);
            // The error box waits for the user as well, so the same test is needed again before
            // the lock calls.
            if (self == nullptr || GetController() == nullptr) {
                return;
            }
        }
    }
    // Reached after a No as well, since the lock was taken before the question and must be given
    // back either way.
    if (!IsConfigurationLockBroken()) {
        ReleaseConfigurationLock();
    }
}

void CControllerWnd::ShowAlarmNotice(bool sounding) {
    const QString host = QString::fromStdString(m_hostName);
    // Makes a notice when none is recorded or when its window has gone; otherwise the existing one
    // only changes its text. Successive calls with true, true, false, true create it, refresh it,
    // say the alarm was silenced elsewhere, and return to the sounding text in the same window.
    if (sounding && (!m_alarmShown || m_alarmNotice == nullptr)) {
        m_alarmNotice = new CSilenceAlarmDlg(this);
        m_alarmShown = true;
    } else if (sounding) {
        m_alarmNotice->SetText(gui::FormatText(gui::LoadString(IDS_ALARM_SOUNDING), {host}));
    } else if (m_alarmShown && m_alarmNotice != nullptr) {
        m_alarmNotice->SetText(
            gui::FormatText(gui::LoadString(IDS_ALARM_SILENCED_ELSEWHERE), {host}));
    }
}

void CControllerWnd::SilenceAlarm() {
    CMOStatus status;
    Bound().SilenceAlarm(status);
    if (m_alarmShown) {
        // The flag can still be set after the window has gone, so the guarded pointer is tested
        // before it is used.
        if (m_alarmNotice != nullptr) {
            m_alarmNotice->DestroyWindow();
        }
        m_alarmNotice = nullptr;
        m_alarmShown = false;
    }
    // Checked last, so the notice is taken down even when the agent answers with an error, and the
    // caller still gets the exception.
    Check(status, __LINE__);
}
