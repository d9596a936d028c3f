/*
 * Builds the main form and runs the applet's commands on the connected controller. OnInitialUpdate
 * opens the connection dialog in a stand-alone run; hint 1 connects, and OnConnected binds the
 * panes, builds the selector and starts the update listener; hint 2 binds again after a controller
 * switch. Command handlers pass the work to the pane concerned, and their update rules read the
 * selection, the privileges and the process-wide security mode. The virtual disk pane and the
 * device view are installed later and may be absent, while the controller pane exists from the
 * constructor on.
 */
#include "applet/QUORINView.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QWhatsThis>
#include <algorithm>
#include <optional>

#include "applet/AsyncUpdateListener.h"
#include "applet/BitmapIds.h"
#include "applet/CommandIds.h"
#include "applet/ConfigurationPrinter.h"
#include "applet/ConnectionProgressDlg.h"
#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "applet/LegendDlg.h"
#include "applet/MainFrame.h"
#include "applet/StringIds.h"
#include "applet/ViewPane.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"

namespace {

constexpr char kSource[] = "QUORINView";

// One value for the whole process, not per view; the constructor sets it back to view-only, and
// the update rules read it each time they run.
std::uint8_t g_securityMode = CQUORINView::kViewOnly;

// Device popup commands (menu 189) that the device view host shows and the view runs.
constexpr int ID_POPUP_MAKE_AVAILABLE = 32815;
constexpr int ID_POPUP_MAKE_GOOD = 32816;
constexpr int ID_POPUP_MAKE_SPARE = 32817;
constexpr int ID_POPUP_START_RECONSTRUCT = 32818;
constexpr int ID_POPUP_MAKE_FAILED = 32819;
constexpr int ID_POPUP_LOCATE = 32821;
constexpr int ID_POPUP_WHATS_THIS = 32822;
constexpr int ID_POPUP_PROPERTIES = 32823;
constexpr int ID_POPUP_STOP_RECONSTRUCT = 32833;
// Parity check without repair: a handler and a rule, on no menu.
constexpr int ID_PARITY_CHECK = 32786;

constexpr uint32_t kReconstructing = 6;
// Device view items: 0x10000 + channel x 256 + target id; state bit 2 highlights one.
constexpr int32_t kDeviceItemBase = 0x10000;
constexpr uint32_t kHighlighted = 2;
constexpr uint32_t kParityCheckState = 4;

bool Contains(const StateCodeList& states, uint32_t state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// The plain text format keeps Qt from reading a controller name that happens to look like markup
// as rich text.
QLabel* MakeLabel(QWidget* parent, int id, const QString& text) {
    auto* label = gui::MakeControl<QLabel>(parent, id, text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

std::uint8_t CQUORINView::GetSecurityMode() {
    return g_securityMode;
}

void CQUORINView::SetSecurityMode(std::uint8_t mode) {
    g_securityMode = mode;
}

// Builds the fixed form from dialog units and leaves framed placeholders where the virtual disk
// pane and the device view are installed later. The frame's menu bar must already be filled,
// because HookDeviceSubmenu searches it once, here. A null frame skips the commands and a null
// document skips the registration as a view.
CQUORINView::CQUORINView(CQUORINDoc* document, CMainFrame* frame)
    : QWidget(frame), m_document(document), m_frame(frame) {
    SetSecurityMode(kViewOnly);
    // With tracking on, move events arrive without a pressed button, so mouseMoveEvent can put the
    // idle message back when the pointer is over the form.
    setMouseTracking(true);

    m_controllerPane = new CControllerWnd(this);
    m_controllerPane->SetView(this);
    m_controllerPane->move(FormRect(15, 25, 20, 20).topLeft());
    m_virtualDiskCount =
        MakeCountedLabel(IDC_VIRTUAL_DISKS_LABEL, QStringLiteral("Virtual disks"),
                         FormRect(62, 4, 38, 8), IDC_VIRTUAL_DISK_COUNT, FormRect(105, 4, 18, 8));
    m_virtualDiskPlace = MakePlace(FormRect(62, 15, 299, 61));
    m_deviceCount =
        MakeCountedLabel(IDC_DEVICES_LABEL, QStringLiteral("Devices"), FormRect(62, 101, 27, 8),
                         IDC_DEVICE_COUNT, FormRect(93, 101, 21, 8));
    MakeLabel(this, IDC_TARGET_ID_LABEL, QStringLiteral("TARGET ID"))
        ->setGeometry(FormRect(173, 107, 40, 8));
    QLabel* channel = MakeLabel(this, IDC_CHANNEL_LABEL, QStringLiteral("C\nH\nA\nN\nN\nE\nL"));
    channel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    channel->setGeometry(FormRect(37, 129, 9, 67));
    m_deviceViewPlace = MakePlace(FormRect(62, 120, 292, 107));
    m_virtualDiskImages.Add(gui::LoadBitmapResource(IDB_VIRTUAL_DISK_LEGEND),
                            gui::LoadBitmapResource(IDB_VIRTUAL_DISK_LEGEND_MASK));
    m_deviceImages.Add(gui::LoadBitmapResource(IDB_DEVICE_LARGE),
                       gui::LoadBitmapResource(IDB_DEVICE_LARGE_MASK));
    m_controllerImages.Add(gui::LoadBitmapResource(IDB_CONTROLLER),
                           gui::LoadBitmapResource(IDB_CONTROLLER_MASK));
    const QRect form = FormRect(0, 0, 370, 235);
    setMinimumSize(form.size());

    if (m_frame != nullptr) {
        RegisterCommands();
        HookDeviceSubmenu();
    }
    if (m_document != nullptr) {
        m_document->AddView(this);
    }
}

// The listener thread is stopped and waited for before the listener goes, and the thread object is
// released before the listener it was created on. Leaving the document's list keeps UpdateAllViews
// from calling a dead view.
CQUORINView::~CQUORINView() {
    delete m_legend.data();
    StopAsyncUpdateThread();
    m_thread.reset();
    m_listener.reset();
    if (m_document != nullptr) {
        m_document->RemoveView(this);
    }
}

// The base width is the mean advance of the 52 letters. With a base of 6 by 13 pixels,
// FormRect(62, 4, 38, 8) gives left 93, top 6, width 57 and height 13; the integer division drops
// fractions (4 * 13 / 8 is 6.5).
QRect CQUORINView::FormRect(int left, int top, int width, int height) const {
    // Dialog units: a quarter of the font's average character width, an eighth of its height.
    const QFontMetrics metrics(font());
    const int baseX = metrics.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      52;
    const int baseY = metrics.height();
    return {left * baseX / 4, top * baseY / 8, width * baseX / 4, height * baseY / 8};
}

// Answers the counter, whose text UpdateCounts replaces later. A label at 93 that needs 80 pixels
// ends at 172, so a counter planned at 157 moves to 176. The counter gets at least twice the width
// of "(n):" to leave room for several digits.
QLabel* CQUORINView::MakeCountedLabel(int labelId, const QString& text, QRect labelRect,
                                      int counterId, QRect counterRect) {
    // A font wider than the form's own must not cut the label: the counter then moves right.
    QLabel* label = MakeLabel(this, labelId, text);
    labelRect.setWidth(std::max(labelRect.width(), label->sizeHint().width()));
    label->setGeometry(labelRect);
    QLabel* counter = MakeLabel(this, counterId, QStringLiteral("(n):"));
    counterRect.moveLeft(std::max(counterRect.left(), labelRect.right() + 4));
    counterRect.setWidth(std::max(counterRect.width(), counter->sizeHint().width() * 2));
    counter->setGeometry(counterRect);
    return counter;
}

QFrame* CQUORINView::MakePlace(QRect rect) {
    auto* place = new QFrame(this);
    place->setFrameShape(QFrame::StyledPanel);
    place->setFrameShadow(QFrame::Sunken);
    place->setGeometry(rect);
    return place;
}

std::string CQUORINView::GetHostName() const {
    return m_document != nullptr ? m_document->GetHostName() : std::string();
}

std::string CQUORINView::GetHostAddress() const {
    return m_document != nullptr ? m_document->GetHostAddress() : std::string();
}

CMOController* CQUORINView::CurrentController() const {
    CDisplayManager* connection = m_frame != nullptr ? m_frame->GetConnection() : nullptr;
    return connection != nullptr ? connection->GetCurrentController() : nullptr;
}

// Answers the name and also stores it in m_controllerName, which SetTitle and
// CreateControllerSelector read; call it before them. The stored name changes only after a read
// without error.
std::string CQUORINView::GetControllerName() {
    CMOController* controller = CurrentController();
    CMOStatus status;
    if (controller == nullptr) {
        status.SetError(
            std::make_unique<CMOErrorInfo>(MOCategory::kObjectInvalid, 0, "Object is invalid."));
        throw CGuiException(__LINE__, kSource, status);
    }
    const std::string name = controller->GetName(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    m_controllerName = name;
    return name;
}

// The pane is kept twice: as CViewPane for binding, reselecting and sheets, and as
// CVirtualDiskViewPane for the commands. A pane of another type leaves the second pointer null;
// SelectedDisk then answers null, which disables the disk commands.
void CQUORINView::InstallVirtualDiskPane(CViewPane* pane) {
    m_virtualDiskPane = pane;
    m_virtualDiskCommands = dynamic_cast<CVirtualDiskViewPane*>(pane);
    if (pane != nullptr && pane->Window() != nullptr) {
        pane->Window()->setParent(this);
        pane->Window()->setGeometry(m_virtualDiskPlace->geometry());
        // setParent hides a widget even when it was visible before, so it has to be shown again.
        pane->Window()->show();
    }
    m_virtualDiskPlace->setVisible(pane == nullptr);
}

void CQUORINView::InstallDeviceView(CViewPane* pane) {
    m_deviceView = pane;
    m_deviceCommands = dynamic_cast<CDeviceViewPane*>(pane);
    if (pane != nullptr && pane->Window() != nullptr) {
        pane->Window()->setParent(this);
        pane->Window()->setGeometry(m_deviceViewPlace->geometry());
        pane->Window()->show();
    }
    m_deviceViewPlace->setVisible(pane == nullptr);
}

// A launcher run is left out because the document fills the frame and runs the dialog itself.
// Stand-alone, the document was opened before the main window was set and could not fill the
// frame, so that happens here.
void CQUORINView::OnInitialUpdate() {
    if (m_document == nullptr || m_document->IsLauncherRun()) {
        return;
    }
    m_frame->SetHostInfo(m_document->GetHostName(), m_document->GetHostAddress(),
                         m_document->GetControllerName(), m_document->GetSystemLabel());
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo(m_document->GetHostName(), m_document->GetControllerName(), m_document);
    dialog.DoModal();
}

// The frame's OnConnect comes first because OnConnected takes the connection from the frame and
// treats a null one as a failure. Other hints are ignored.
void CQUORINView::OnUpdate(int hint) {
    GuardHandler(__LINE__, kSource, [&] {
        if (hint == CQUORINDoc::kHintConnect) {
            gui::WaitCursor wait;
            m_frame->OnConnect();
            OnConnected();
        } else if (hint == CQUORINDoc::kHintControllerChanged) {
            BindAfterSwitch();
        }
    });
}

// The order matters: the panes are bound, then the name is read, because the selector and the
// title use m_controllerName. The listener starts last, when the form already shows the
// controller.
void CQUORINView::OnConnected() {
    CDisplayManager* connection = m_frame->GetConnection();
    if (connection == nullptr) {
        // The connection has shown why; the window closes after it, with no listener started.
        QMetaObject::invokeMethod(m_frame, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    connection->SetView(this);
    BindPanes(false);
    GetControllerName();
    CreateControllerSelector();
    SetTitle();
    UpdateCounts();
    StartListener();
}

void CQUORINView::SetTitle() {
    m_frame->setWindowTitle(gui::FormatText(
        gui::LoadString(IDS_STORAGE_WINDOW_TITLE, QStringLiteral("Storage Window for %s %s")),
        {QString::fromStdString(GetHostName()), QString::fromStdString(m_controllerName)}));
}

// The refresh flag is false for the first binding after connecting and true for a refresh or a
// controller switch; it is handed to each pane unchanged. Without a controller the panes keep what
// they had.
void CQUORINView::BindPanes(bool refresh) {
    CMOController* controller = CurrentController();
    if (controller == nullptr) {
        return;
    }
    m_controllerPane->SetController(controller, refresh);
    if (m_virtualDiskPane != nullptr) {
        m_virtualDiskPane->Bind(controller, refresh);
    }
    if (m_deviceView != nullptr) {
        m_deviceView->Bind(controller, refresh);
    }
}

// Takes the controller that is current at this moment, so a switch needs a new listener. Replacing
// m_listener destroys the old one, so its thread has to be stopped and released first, as
// BindAfterSwitch does.
void CQUORINView::StartListener() {
    CMOController* controller = CurrentController();
    if (controller == nullptr) {
        return;
    }
    m_listener = std::make_unique<CAsyncUpdateListener>(controller, m_frame);
    m_thread = CMOThread::Create(m_listener.get());
    // A thread that does not start is dropped; StopAsyncUpdateThread then returns early, and the
    // view works on without it.
    if (m_thread != nullptr && m_thread->Start() != CMOThread::kStarted) {
        m_thread.reset();
    }
}

// Stop and Abort both come before Wait, so the wait begins only after the thread and the listener
// have been told to end. The objects are kept, so on a controller switch this runs twice on the
// same pair, first in OnSwitchController and again in BindAfterSwitch.
void CQUORINView::StopAsyncUpdateThread() {
    if (m_listener == nullptr || m_thread == nullptr) {
        return;
    }
    m_thread->Stop();
    m_listener->Abort();
    m_thread->Wait();
}

// A call that arrives while a refresh is running does not nest; it sets m_refreshAgain, and the
// running loop makes one more pass. Three such calls during one pass still cost a single extra
// pass. The sheets are notified after the panes are bound again, and the counts come last.
void CQUORINView::RefreshAll() {
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    struct Running {
        CQUORINView* view;
        explicit Running(CQUORINView* v) : view(v) { view->m_refreshing = true; }
        ~Running() { view->m_refreshing = false; }
    } running(this);
    const QPointer<CMainFrame> frame = m_frame;
    try {
        do {
            m_refreshAgain = false;
            ++m_refreshCount;
            RefreshPanes();
            if (frame == nullptr || frame->IsClosing()) {
                return;
            }
            m_controllerPane->NotifyPropertySheet();
            if (m_virtualDiskPane != nullptr) {
                m_virtualDiskPane->NotifyAllSheets();
            }
            if (m_deviceView != nullptr) {
                m_deviceView->NotifyAllSheets();
            }
            UpdateCounts();
        } while (m_refreshAgain && frame != nullptr && !frame->IsClosing());
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

// After binding, the first pane that gets its selection back ends the search, virtual disks before
// devices. When neither does, the controller pane draws the focus.
void CQUORINView::RefreshPanes() {
    try {
        BindPanes(true);
        if (m_virtualDiskPane != nullptr && m_virtualDiskPane->Reselect()) {
            return;
        }
        if (m_deviceView != nullptr && m_deviceView->Reselect()) {
            return;
        }
        m_controllerPane->DrawFocus(true);
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

// Both counts are read before either label changes, so a failed read leaves the two old numbers
// together. An invalid controller is passed over silently.
void CQUORINView::UpdateCounts() {
    CMOController* controller = CurrentController();
    if (controller == nullptr || !controller->IsValid()) {
        return;
    }
    CMOStatus status;
    const uint32_t devices = controller->GetPhysicalDeviceCount(status);
    const uint32_t disks = controller->GetVirtualDiskCount(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    m_deviceCount->setText(QStringLiteral("(%1):").arg(devices));
    m_virtualDiskCount->setText(QStringLiteral("(%1):").arg(disks));
}

// Builds the controls once; the label doubles as the mark that this was done. One controller or a
// launcher run gets a plain name, several get a count and a sorted list. These rectangles are in
// pixels, not dialog units: the first runs from 24 to 79 and from 84 to 109, so it is 56 by 26,
// because QRect includes its lower right corner.
void CQUORINView::CreateControllerSelector() {
    if (m_selectorLabel != nullptr) {
        return;
    }
    const std::vector<std::string> names = m_frame->GetConnection()->GetControllerNames();
    const bool launcher = m_document != nullptr && m_document->IsLauncherRun();
    if (names.size() <= 1 || launcher) {
        m_selectorLabel =
            MakeLabel(this, IDC_CONTROLLER_NAME, QString::fromStdString(m_controllerName));
        m_selectorLabel->setGeometry(QRect(QPoint(24, 84), QPoint(80, 110) - QPoint(1, 1)));
        m_selectorLabel->setFont(font());
        m_selectorLabel->show();
        return;
    }
    m_selectorLabel = MakeLabel(this, IDC_CONTROLLER_NAME,
                                QStringLiteral("Controllers  (%1):").arg(names.size()));
    m_selectorLabel->setGeometry(QRect(QPoint(10, 84), QPoint(80, 98) - QPoint(1, 1)));
    m_selectorLabel->setFont(font());
    m_selectorLabel->show();
    m_selector = gui::MakeControl<QComboBox>(this, IDC_CONTROLLER_SELECTOR);
    for (const std::string& name : names) {
        m_selector->addItem(QString::fromStdString(name));
    }
    m_selector->model()->sort(0);
    // The list is sorted: the entry shown is the one that names the current controller.
    m_selectorIndex = std::max(
        0, m_selector->findText(QString::fromStdString(m_controllerName), Qt::MatchExactly));
    m_selector->setCurrentIndex(m_selectorIndex);
    m_selector->setGeometry(10 - 2, 99, 72, m_selector->sizeHint().height());
    m_selector->setFont(font());
    m_selector->show();
    // The activated signal is sent for a user's choice only, so setting the index in code, as
    // PutSelectorBack does, does not start a switch.
    connect(m_selector, &QComboBox::activated, this,
            [this](int index) { OnSwitchController(index); });
}

bool CQUORINView::HasOpenSheets() const {
    return m_controllerPane->HasPropertySheet() ||
           (m_virtualDiskPane != nullptr && m_virtualDiskPane->HasOpenSheets()) ||
           (m_deviceView != nullptr && m_deviceView->HasOpenSheets());
}

// The combo box already shows the new choice when the activated signal arrives; m_selectorIndex
// still holds the last successful one until a switch succeeds.
void CQUORINView::PutSelectorBack() {
    if (m_selector != nullptr) {
        m_selector->setCurrentIndex(m_selectorIndex);
    }
}

// A refusal or a failed switch puts the old entry back, so the box names the controller in use.
// Open property sheets refuse the switch. After a success the index is stored, the old listener
// ends, the previous controller is released and the form is bound to the new one.
void CQUORINView::OnSwitchController(int index) {
    GuardHandler(__LINE__, kSource, [&] {
        if (m_selector == nullptr || index < 0 || index == m_selectorIndex) {
            PutSelectorBack();
            return;
        }
        if (HasOpenSheets()) {
            PutSelectorBack();
            gui::ShowMessageBox(gui::LoadString(IDS_CLOSE_SHEETS_FIRST), gui::MessageButtons::Ok,
                                gui::MessageIcon::None, 0, this);
            return;
        }
        const std::string text = m_selector->itemText(index).toStdString();
        CDisplayManager* connection = m_frame->GetConnection();
        bool switched = false;
        {
            gui::WaitCursor wait;
            try {
                switched = connection != nullptr && connection->SwitchController(text);
            } catch (CGuiException&) {
                PutSelectorBack();
                throw;
            }
        }
        if (!switched) {
            PutSelectorBack();
            gui::ShowMessageBox(gui::LoadString(IDS_SWITCH_FAILED), gui::MessageButtons::Ok,
                                gui::MessageIcon::None, 0, this);
            return;
        }
        m_selectorIndex = index;
        // The listener was created on the controller being left, so its thread ends before
        // ReleasePreviousController lets that controller go.
        StopAsyncUpdateThread();
        // The new controller is bound and listened to whatever the release reports.
        std::optional<CGuiException> failure;
        try {
            connection->ReleasePreviousController();
        } catch (CGuiException& exception) {
            // Kept as a copy and thrown after the rebinding, so the release error is still
            // reported but does not leave the form on the old controller.
            failure = exception;
        }
        if (m_document != nullptr) {
            // SetControllerName gives the views hint 2, which brings this view to BindAfterSwitch;
            // without a document the hint is given directly.
            m_document->SetControllerName(text);
        } else {
            OnUpdate(CQUORINDoc::kHintControllerChanged);
        }
        if (failure) {
            throw *failure;
        }
    });
}

// Selections are forgotten first, because they belong to the old controller's objects. The name is
// read before the title is set, since SetTitle uses the stored name. The old thread and listener
// are released in that order before StartListener creates the new pair.
void CQUORINView::BindAfterSwitch() {
    ForgetPaneSelections();
    gui::WaitCursor wait;
    BindPanes(true);
    GetControllerName();
    SetTitle();
    UpdateCounts();
    StopAsyncUpdateThread();
    m_thread.reset();
    m_listener.reset();
    StartListener();
}

// Lets a pane that gets the focus make the others forget their selections. The properties command
// also reads m_focusPane to choose its pane. A value without a case is stored but changes no
// selection.
void CQUORINView::SetFocusPane(int pane) {
    m_focusPane = pane;
    switch (pane) {
        case kFocusDevice:
            if (m_virtualDiskPane != nullptr) {
                m_virtualDiskPane->ForgetSelection();
            }
            if (m_deviceView != nullptr && m_deviceView->Window() != nullptr) {
                m_deviceView->Window()->setFocus();
            }
            break;
        case kFocusVirtualDisk:
        case 2:
            if (m_deviceView != nullptr) {
                m_deviceView->ForgetSelection();
            }
            break;
        case kFocusController:
            ForgetPaneSelections();
            m_controllerPane->setFocus();
            break;
        default:
            break;
    }
}

void CQUORINView::ForgetPaneSelections() {
    if (m_virtualDiskPane != nullptr) {
        m_virtualDiskPane->ForgetSelection();
    }
    if (m_deviceView != nullptr) {
        m_deviceView->ForgetSelection();
    }
}

// Climbs from the innermost widget to the nearest one with a control id. Answers false, without a
// popup, over the bare form and over the controller list.
bool CQUORINView::OnHelpHitTest(QPoint point) {
    QWidget* child = childAt(point);
    // A part without an id of its own (a combo box's list) belongs to the control around it.
    while (child != nullptr && child != this && gui::ControlId(child) == 0) {
        child = child->parentWidget();
    }
    if (child == nullptr || child == this || gui::ControlId(child) == IDC_CONTROLLER_SELECTOR) {
        return false;
    }
    gui::ShowHelpPopup(gui::ControlId(child), this);
    return true;
}

bool CQUORINView::OnCommandHelp() {
    gui::Help().Show({gui::HelpCommand::Contents, gui::DefaultHelpFile(), 0}, this);
    return true;
}

// Accepting QueryWhatsThis tells Qt that this widget has help to give; the WhatsThis event then
// brings the click position. The mode is left by hand afterwards, whether a control was hit or
// not.
bool CQUORINView::event(QEvent* event) {
    if (event->type() == QEvent::QueryWhatsThis) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::WhatsThis) {
        OnHelpHitTest(static_cast<QHelpEvent*>(event)->pos());
        QWhatsThis::leaveWhatsThisMode();
        return true;
    }
    return QWidget::event(event);
}

void CQUORINView::mouseMoveEvent(QMouseEvent* event) {
    if (m_frame != nullptr) {
        m_frame->SetMessageText(
            gui::LoadString(IDS_IDLE_MESSAGE, QStringLiteral("For Help, press F1")));
    }
    QWidget::mouseMoveEvent(event);
}

// The configuration lock is asked for only when a RAID level is available, so a controller with no
// possible new configuration is not locked for nothing.
void CQUORINView::OnAddVirtualDisk() {
    GuardHandler(__LINE__, kSource, [&] {
        CMOController* controller = m_controllerPane->GetController();
        if (controller == nullptr) {
            return;
        }
        CMOStatus status;
        const auto levels = controller->ListAvailableRaidLevels(status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        if (levels.empty()) {
            gui::ShowMessageBox(QStringLiteral("No New Configuration possible. \n"),
                                gui::MessageButtons::Ok, gui::MessageIcon::None, 0, this);
            return;
        }
        if (!m_controllerPane->AcquireConfigurationLock()) {
            return;
        }
        const QPointer<CQUORINView> self = this;
        if (m_wizardRunner) {
            m_wizardRunner(this);
        }
        // The wizard's modal run may have ended with the window closing under it.
        if (self == nullptr || m_controllerPane->GetController() == nullptr) {
            return;
        }
        if (!m_controllerPane->IsConfigurationLockBroken()) {
            m_controllerPane->ReleaseConfigurationLock();
        }
    });
}

CLegendDlg* CQUORINView::Legend() const {
    return m_legend.data();
}

void CQUORINView::OnLegend() {
    if (m_legend == nullptr) {
        m_legend = new CLegendDlg(this, m_virtualDiskImages, m_deviceImages, m_controllerImages);
        m_legend->FillLegend();
        m_legend->Create();
        return;
    }
    m_legend->setVisible(m_legend->isHidden());
}

// Channel 1, target 5 is item 0x10000 + 256 + 5 = 0x10105. The highlight bit is added with OR, so
// other state bits of the item stay. Only the first disk with the number is used, and an unknown
// number highlights nothing. An error stops the work and is thrown at the end; items marked before
// it keep the highlight.
void CQUORINView::HighlightMembersOfVirtualDisk(uint32_t number) {
    CMOController* controller = CurrentController();
    if (controller == nullptr || m_deviceCommands == nullptr) {
        return;
    }
    CMOStatus status;
    for (CMOLogDrive* disk : controller->GetVirtualDisks(status)) {
        // The status is tested again after GetNumber, because its answer does not count when that
        // read failed.
        if (status.IsError() || disk->GetNumber(status) != number || status.IsError()) {
            continue;
        }
        for (CMOPhyDevice* device : disk->GetMemberDevices(status)) {
            const int32_t item =
                kDeviceItemBase + device->GetChannel(status) * 256 + device->GetTargetId(status);
            if (status.IsError()) {
                break;
            }
            m_deviceCommands->SetItemState(item,
                                           m_deviceCommands->GetItemState(item) | kHighlighted);
        }
        break;
    }
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
}

// A target id identifies a device only together with its channel, so both must match. An error met
// on the way is thrown after the loop.
void CQUORINView::HighlightVirtualDisksOfDevice(uint8_t targetId, uint8_t channel) {
    CMOController* controller = CurrentController();
    if (controller == nullptr || m_virtualDiskCommands == nullptr) {
        return;
    }
    CMOStatus status;
    for (CMOPhyDevice* device : controller->GetPhysicalDevices(status)) {
        if (status.IsError()) {
            break;
        }
        if (device->GetTargetId(status) != targetId || device->GetChannel(status) != channel) {
            continue;
        }
        for (CMOLogDrive* disk : device->GetVirtualDisks(status)) {
            m_virtualDiskCommands->SetDropHighlight(disk);
        }
        break;
    }
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
}

CMOLogDrive* CQUORINView::SelectedDisk() const {
    return m_virtualDiskCommands != nullptr ? m_virtualDiskCommands->GetSelectedDisk() : nullptr;
}

// A device counts only while the device view has the keyboard focus; a selection that remains
// there after the focus moved on does not enable the device commands of the menu.
CMOPhyDevice* CQUORINView::FocusedDevice() const {
    if (m_deviceCommands == nullptr || !m_deviceCommands->HasKeyboardFocus()) {
        return nullptr;
    }
    return m_deviceCommands->GetSelectedDevice();
}

// A repaint draws at once instead of through the event loop, so the form is up to date before a
// long command blocks it. The line comes from the caller, so the guard is given the command's own
// place, not this one.
void CQUORINView::RunPaneCommand(int line, const std::function<void()>& command) {
    GuardHandler(line, kSource, [&] {
        gui::WaitCursor wait;
        repaint();
        command();
    });
}

// Offers Stop in the submenu while the device's state is 6, else Start. A state that could not be
// read counts as not reconstructing. Without a focused device the submenu's own entry is disabled.
void CQUORINView::UpdateDeviceSubmenu(QMenu* submenu) {
    if (submenu == nullptr || m_frame == nullptr) {
        return;
    }
    gui::CommandRegistry& commands = m_frame->Commands();
    QAction* start =
        commands.Action(ID_DEVICE_START_RECONSTRUCT, QStringLiteral("Start Re&constructing"));
    QAction* stop =
        commands.Action(ID_DEVICE_STOP_RECONSTRUCT, QStringLiteral("Stop Re&constructing"));
    QAction* failed = commands.Action(ID_DEVICE_MAKE_FAILED);
    // Taking an action out of the menu does not destroy it, so it can be inserted again later. The
    // test for the wanted one keeps it in its place before Make Failed instead of moving it on
    // each opening.
    const auto place = [&](QAction* wanted, QAction* unwanted) {
        submenu->removeAction(unwanted);
        if (!submenu->actions().contains(wanted)) {
            submenu->insertAction(failed, wanted);
        }
    };
    CMOPhyDevice* device = FocusedDevice();
    if (device == nullptr) {
        submenu->menuAction()->setEnabled(false);
        submenu->removeAction(stop);
        return;
    }
    submenu->menuAction()->setEnabled(true);
    CMOStatus status;
    const uint32_t state = device->GetState(status);
    if (state == kReconstructing && status.IsOk()) {
        place(stop, start);
    } else {
        place(start, stop);
    }
}

// Searches the menus with a stack for the submenu that holds the Make Available action, comparing
// action pointers. The update hangs on the parent menu's aboutToShow, because the submenu's entry
// there has to be enabled or disabled before the parent is drawn. Only submenus are tested, not
// the menus of the bar itself.
void CQUORINView::HookDeviceSubmenu() {
    QAction* first = m_frame->Commands().Action(ID_DEVICE_MAKE_AVAILABLE);
    std::vector<QMenu*> menus;
    for (QAction* action : m_frame->menuBar()->actions()) {
        if (action->menu() != nullptr) {
            menus.push_back(action->menu());
        }
    }
    while (!menus.empty()) {
        QMenu* menu = menus.back();
        menus.pop_back();
        for (QAction* action : menu->actions()) {
            QMenu* submenu = action->menu();
            if (submenu == nullptr) {
                continue;
            }
            if (submenu->actions().contains(first)) {
                connect(menu, &QMenu::aboutToShow, this,
                        [this, submenu] { UpdateDeviceSubmenu(submenu); });
                m_deviceSubmenu = submenu;
                return;
            }
            menus.push_back(submenu);
        }
    }
}

// The handlers call the command panes without testing the pointer; the update rules are what
// disable a command when its pane or selection is missing, so a new handler needs such a rule too.
void CQUORINView::RegisterPaneCommands() {
    gui::CommandRegistry& commands = m_frame->Commands();
    const auto makeChanges = [] { return GetSecurityMode() == kMakeChanges; };

    // Virtual disk commands.
    commands.On(ID_VIRTUAL_DISK_LOCATE, [this] {
        RunPaneCommand(__LINE__, [this] { m_virtualDiskCommands->ToggleLocate(); });
    });
    commands.OnUpdate(ID_VIRTUAL_DISK_LOCATE, [this](gui::CommandUI& ui) {
        const bool selected =
            SelectedDisk() != nullptr && m_virtualDiskCommands->Window() != nullptr;
        ui.Enable(selected);
        ui.SetText(selected && m_virtualDiskCommands->IsSelectedLocateActive()
                       ? gui::LoadString(IDS_STOP_LOCATING, QStringLiteral("Stop Locating"))
                       : gui::LoadString(IDS_LOCATE, QStringLiteral("Locate")));
    });
    // Both parity commands: `repair` names the kind of check the command starts and stops.
    const auto parityRule = [this, makeChanges](bool repair) {
        return [this, makeChanges, repair](gui::CommandUI& ui) {
            const QString start =
                repair ? gui::LoadString(IDS_PARITY_CHECK_WITH_REPAIR,
                                         QStringLiteral("Parity Check With Repair"))
                       : gui::LoadString(IDS_PARITY_CHECK, QStringLiteral("Parity Check"));
            ui.SetText(start);
            ui.Enable(false);
            CMOLogDrive* disk = SelectedDisk();
            if (disk == nullptr) {
                return;
            }
            CMOStatus status;
            const uint32_t kind = disk->GetParityCheckKind(status);
            const uint32_t own = repair ? 2 : 1;
            const bool allowed = disk->CheckPrivilegeStartParityCheck(status, 0) && makeChanges();
            if (status.IsError()) {
                return;
            }
            if (kind == own) {
                ui.SetText(
                    repair ? gui::LoadString(IDS_TERMINATE_PARITY_CHECK_WITH_REPAIR,
                                             QStringLiteral("Terminate Parity Check With Repair"))
                           : gui::LoadString(IDS_TERMINATE_PARITY_CHECK,
                                             QStringLiteral("Terminate Parity Check")));
                ui.Enable(allowed);
            } else if (kind == 0) {
                const bool checkable = Contains(disk->GetAllowedStates(status), kParityCheckState);
                ui.Enable(status.IsOk() && checkable && allowed);
            }
        };
    };
    commands.On(ID_PARITY_CHECK_WITH_REPAIR, [this] {
        RunPaneCommand(__LINE__, [this] { m_virtualDiskCommands->ToggleParityCheck(true); });
    });
    commands.OnUpdate(ID_PARITY_CHECK_WITH_REPAIR, parityRule(true));
    commands.On(ID_PARITY_CHECK, [this] {
        RunPaneCommand(__LINE__, [this] { m_virtualDiskCommands->ToggleParityCheck(false); });
    });
    commands.OnUpdate(ID_PARITY_CHECK, parityRule(false));
    commands.On(ID_VIRTUAL_DISK_DELETE, [this] {
        RunPaneCommand(__LINE__, [this] { m_virtualDiskCommands->DeleteSelected(); });
    });
    // The tests run left to right: without a selected disk the controller is not asked, and the
    // status is read only after the privilege call has used it.
    commands.OnUpdate(ID_VIRTUAL_DISK_DELETE, [this, makeChanges](gui::CommandUI& ui) {
        CMOController* controller = m_controllerPane->GetController();
        CMOStatus status;
        ui.Enable(SelectedDisk() != nullptr && controller != nullptr &&
                  controller->CheckPrivilegeDeleteVirtualDisks(status, 0) && status.IsOk() &&
                  makeChanges());
    });
    // Initialize does nothing; the two below have no handler and stay disabled.
    commands.On(ID_VIRTUAL_DISK_INITIALIZE, [this] { RunPaneCommand(__LINE__, [] {}); });
    for (const int id : {ID_VIRTUAL_DISK_INITIALIZE, ID_ADD_CAPACITY, ID_CONVERT_RAID_LEVEL}) {
        commands.OnUpdate(id, [this](gui::CommandUI& ui) {
            if (SelectedDisk() == nullptr) {
                ui.Enable(false);
            }
        });
    }

    // Device commands of the Storage menu and of the device popup.
    const struct {
        int menuId;
        int popupId;
        // The state that has to be among the device's allowed states for the menu command to be
        // enabled.
        uint32_t target;
        void (CDeviceViewPane::*command)();
    } stateCommands[] = {
        {ID_DEVICE_MAKE_AVAILABLE, ID_POPUP_MAKE_AVAILABLE, 3, &CDeviceViewPane::MakeAvailable},
        {ID_DEVICE_MAKE_GOOD, ID_POPUP_MAKE_GOOD, 4, &CDeviceViewPane::MakeGood},
        {ID_DEVICE_MAKE_SPARE, ID_POPUP_MAKE_SPARE, 5, &CDeviceViewPane::MakeSpare},
        {ID_DEVICE_MAKE_FAILED, ID_POPUP_MAKE_FAILED, 1, &CDeviceViewPane::MakeFailed},
    };
    for (const auto& entry : stateCommands) {
        // The table is local to this method, so the lambdas copy the values they need; a reference
        // to the entry would dangle once registration is over.
        const auto run = [this, command = entry.command] {
            RunPaneCommand(__LINE__, [this, command] { (m_deviceCommands->*command)(); });
        };
        commands.On(entry.menuId, run);
        commands.On(entry.popupId, run);
        commands.OnUpdate(
            entry.menuId, [this, makeChanges, target = entry.target](gui::CommandUI& ui) {
                CMOPhyDevice* device = FocusedDevice();
                CMOStatus status;
                // The status is tested last so that it covers both reads before it.
                ui.Enable(makeChanges() && device != nullptr &&
                          device->CheckPrivilegeSetState(status, 0) &&
                          Contains(device->GetAllowedStates(status), target) && status.IsOk());
            });
    }
    const auto start = [this] {
        RunPaneCommand(__LINE__, [this] { m_deviceCommands->StartReconstruct(); });
    };
    const auto stop = [this] {
        RunPaneCommand(__LINE__, [this] { m_deviceCommands->StopReconstruct(); });
    };
    commands.On(ID_DEVICE_START_RECONSTRUCT, start);
    commands.On(ID_POPUP_START_RECONSTRUCT, [start, makeChanges] {
        if (makeChanges()) {
            start();
        }
    });
    commands.OnUpdate(ID_DEVICE_START_RECONSTRUCT, [this, makeChanges](gui::CommandUI& ui) {
        CMOPhyDevice* device = FocusedDevice();
        CMOStatus status;
        ui.Enable(makeChanges() && device != nullptr &&
                  Contains(device->GetAllowedStates(status), kReconstructing) &&
                  device->CheckPrivilegeRebuild(status, 0) && status.IsOk());
    });
    commands.On(ID_DEVICE_STOP_RECONSTRUCT, stop);
    commands.On(ID_POPUP_STOP_RECONSTRUCT, stop);
    commands.OnUpdate(ID_DEVICE_STOP_RECONSTRUCT, [this, makeChanges](gui::CommandUI& ui) {
        CMOPhyDevice* device = FocusedDevice();
        if (device == nullptr) {
            ui.Enable(false);
            return;
        }
        CMOStatus status;
        if (device->GetState(status) != kReconstructing || status.IsError()) {
            return;  // the submenu does not hold it then
        }
        ui.Enable(device->CheckPrivilegeTerminateRebuild(status, 0) && status.IsOk() &&
                  makeChanges());
    });
    const auto locate = [this] {
        RunPaneCommand(__LINE__, [this] { m_deviceCommands->ToggleLocate(); });
    };
    commands.On(ID_DEVICE_LOCATE, locate);
    commands.On(ID_POPUP_LOCATE, locate);
    commands.OnUpdate(ID_DEVICE_LOCATE, [this](gui::CommandUI& ui) {
        const bool selected = m_deviceCommands != nullptr && m_deviceCommands->HasKeyboardFocus() &&
                              m_deviceCommands->HasSelectedItem();
        ui.Enable(selected);
        ui.SetText(selected && m_deviceCommands->IsSelectedLocateActive()
                       ? gui::LoadString(IDS_STOP_LOCATING, QStringLiteral("Stop Locating"))
                       : gui::LoadString(IDS_LOCATE, QStringLiteral("Locate")));
    });
    commands.On(ID_POPUP_WHATS_THIS, [this] { gui::ShowHelpPopup(IDC_DEVICE_VIEW, this); });
    commands.On(ID_POPUP_PROPERTIES, [this] {
        RunPaneCommand(__LINE__, [this] { m_deviceCommands->ShowSelectedProperties(); });
    });
    // The popup is the device view host's: without one none of its commands can run.
    for (const int id : {ID_POPUP_MAKE_AVAILABLE, ID_POPUP_MAKE_GOOD, ID_POPUP_MAKE_SPARE,
                         ID_POPUP_START_RECONSTRUCT, ID_POPUP_STOP_RECONSTRUCT,
                         ID_POPUP_MAKE_FAILED, ID_POPUP_LOCATE, ID_POPUP_PROPERTIES}) {
        commands.OnUpdate(id, [this](gui::CommandUI& ui) {
            if (m_deviceCommands == nullptr) {
                ui.Enable(false);
            }
        });
    }
}

void CQUORINView::RegisterCommands() {
    gui::CommandRegistry& commands = m_frame->Commands();
    // Wraps a body so that it runs inside GuardHandler; the line is passed in by each caller,
    // because __LINE__ written here would name this lambda for all of them.
    const auto guarded = [](int line, auto body) {
        return [line, body] { GuardHandler(line, kSource, body); };
    };
    // The menu and the toolbar share this handler. m_focusPane, set by SetFocusPane, picks the
    // pane; a focus on a pane without a command interface does nothing.
    const auto properties = guarded(__LINE__, [this] {
        if (m_focusPane == kFocusController) {
            m_controllerPane->ShowProperties();
        } else if (m_focusPane == kFocusVirtualDisk && m_virtualDiskCommands != nullptr) {
            m_virtualDiskCommands->OpenProperties();
        } else if (m_focusPane == kFocusDevice && m_deviceCommands != nullptr) {
            m_deviceCommands->ShowProperties();
        }
    });
    commands.On(ID_FILE_PROPERTIES, properties);
    commands.On(ID_TOOLBAR_PROPERTIES, properties);
    commands.On(ID_FILE_EXIT, [this] {
        // Queued, so the handler of this command returns before the exit command runs. With the
        // frame as context object, Qt drops the call if the frame is destroyed first.
        QMetaObject::invokeMethod(
            m_frame, [frame = m_frame] { frame->Commands().Execute(ID_APP_EXIT); },
            Qt::QueuedConnection);
    });
    commands.On(ID_VIEW_REFRESH, guarded(__LINE__, [this] {
                    gui::WaitCursor wait;
                    CMOController* controller = m_controllerPane->GetController();
                    if (controller == nullptr) {
                        return;
                    }
                    CMOStatus status;
                    // Updates that stopped are asked for again first; reading the controller in
                    // full comes with them.
                    if (auto* agent = dynamic_cast<CMOSocketAgentProxy*>(controller->GetOwner());
                        agent != nullptr && agent->UpdatesStopped()) {
                        agent->RecoverUpdates(status);
                    }
                    controller->Refresh(1, status);
                    if (status.IsError()) {
                        throw CGuiException(__LINE__, kSource, status);
                    }
                }));
    commands.On(ID_VIEW_TOOLBAR_TOGGLE, [this] {
        QMetaObject::invokeMethod(
            m_frame, [frame = m_frame] { frame->Commands().Execute(ID_VIEW_TOOLBAR); },
            Qt::QueuedConnection);
        m_toolbarCheck = m_toolbarCheck == 8 ? 0 : 8;
    });
    commands.OnUpdate(ID_VIEW_TOOLBAR_TOGGLE,
                      [this](gui::CommandUI& ui) { ui.SetCheck(m_toolbarCheck == 8); });

    commands.On(ID_VIEW_LEGEND, [this] { OnLegend(); });
    commands.On(ID_PRINT_CONFIGURATION, [this] { OnPrintConfiguration(this, m_controllerPane); });
    commands.OnUpdate(ID_VIEW_LEGEND, [this](gui::CommandUI& ui) {
        ui.SetCheck(m_legend != nullptr && m_legend->isVisible());
    });

    commands.On(ID_ADD_VIRTUAL_DISK, [this] { OnAddVirtualDisk(); });
    commands.On(ID_TOOLBAR_ADD_VIRTUAL_DISK, [this] { OnAddVirtualDisk(); });
    const auto makeChangesOnly = [](gui::CommandUI& ui) {
        ui.Enable(GetSecurityMode() == kMakeChanges);
    };
    commands.OnUpdate(ID_ADD_VIRTUAL_DISK, makeChangesOnly);
    commands.OnUpdate(ID_TOOLBAR_ADD_VIRTUAL_DISK, makeChangesOnly);

    commands.On(ID_CLEAR_CONFIGURATION, guarded(__LINE__, [this] {
                    m_controllerPane->ClearConfiguration();
                    // The selected disk may have gone with the configuration, so the pane must not
                    // keep it as its selection.
                    if (m_virtualDiskPane != nullptr) {
                        m_virtualDiskPane->ForgetSelection();
                    }
                }));
    commands.OnUpdate(ID_CLEAR_CONFIGURATION, [this](gui::CommandUI& ui) {
        CMOController* controller = m_controllerPane->GetController();
        CMOStatus status;
        const bool allowed =
            controller != nullptr && controller->CheckPrivilegeClearConfiguration(status, 0);
        ui.Enable(allowed && status.IsOk() && GetSecurityMode() == kMakeChanges);
    });
    commands.On(ID_SILENCE_ALARM, guarded(__LINE__, [this] { m_controllerPane->SilenceAlarm(); }));

    RegisterPaneCommands();

    commands.On(ID_SECURITY_VIEW_ONLY, guarded(__LINE__, [this] {
                    // Set before the password is cleared: if that call reports an error, the
                    // applet is in view-only mode all the same.
                    SetSecurityMode(kViewOnly);
                    if (CDisplayManager* connection = m_frame->GetConnection()) {
                        CMOStatus status;
                        connection->ClearAgentPassword(status);
                        if (status.IsError()) {
                            throw CGuiException(__LINE__, kSource, status);
                        }
                    }
                    if (m_virtualDiskPane != nullptr) {
                        m_virtualDiskPane->NotifyAllSheets();
                    }
                    m_controllerPane->NotifyPropertySheet();
                }));
    commands.On(ID_SECURITY_MAKE_CHANGES, guarded(__LINE__, [this] {
                    SetSecurityMode(kMakeChanges);
                    m_controllerPane->NotifyPropertySheet();
                    if (m_virtualDiskPane != nullptr) {
                        m_virtualDiskPane->NotifyAllSheets();
                    }
                }));
    const auto fullAccess = [this] {
        CMOController* controller = m_controllerPane->GetController();
        return controller != nullptr && controller->GetAccessLevel() == 2;
    };
    commands.OnUpdate(ID_SECURITY_MAKE_CHANGES, [this, fullAccess](gui::CommandUI& ui) {
        CDisplayManager* connection = m_frame->GetConnection();
        if (connection == nullptr || connection->GetAgent() == nullptr) {
            return;
        }
        const bool full = fullAccess();
        ui.Enable(full);
        ui.SetCheck(full && GetSecurityMode() == kMakeChanges);
    });
    // The exact opposite of the test behind the Make Changes check mark. Mode kMakeChanges with
    // access level 1 leaves Make Changes greyed and unchecked and marks View Only, so the menu
    // shows the access that is in effect.
    commands.OnUpdate(ID_SECURITY_VIEW_ONLY, [fullAccess](gui::CommandUI& ui) {
        ui.SetCheck(!(fullAccess() && GetSecurityMode() == kMakeChanges));
    });
}
