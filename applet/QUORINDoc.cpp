/*
 * Holds one managed host for the applet: it resolves the host text to a name and address, keeps
 * them with the controller name and label, and passes hints to the registered views.
 * SetupCommunications does the work for both kinds of run; OnOpenDocument only wraps it. Whether a
 * main frame is set at that moment decides the path: with one, the frame is filled and the
 * connection dialog is queued here; without one, the view does both in its initial update.
 */
#include "applet/QUORINDoc.h"

#include <QMetaObject>
#include <algorithm>

#include "applet/ConnectionProgressDlg.h"
#include "applet/GuiException.h"
#include "applet/MainFrame.h"
#include "applet/MainWindow.h"
#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

namespace {

QString WinsockText(int error) {
    std::string text;
    WinsockErrorText(error, text);
    return QString::fromStdString(text);
}

CMainFrame* MainFrame() {
    return qobject_cast<CMainFrame*>(GetMainWindow());
}

}  // namespace

void WinsockErrorText(int error, std::string& text) {
    switch (error) {
        case 10004:
            text = "A blocking call was cancelled.";
            return;
        case 10014:
            text =
                "The address parameter is not a valid part of the user address space, or the "
                "length parameter is too small.";
            return;
        case 10036:
            text =
                "A blocking Winsock call is in progress, or the service provider is still "
                "processing a callback function.";
            return;
        case 10047:
            text = "A request for an unsupported type has been made.";
            return;
        case 10050:
            text = "The network appears to be down.";
            return;
        case 10093:
            text = "Winsock is not initialized.";
            return;
        case 11001:
            text = "Host system not found.";
            return;
        case 11002:
            text = "Non-authoritative host system not found, or server failed.";
            return;
        case 11003:
            text = "A non-recoverable error occurred.";
            return;
        case 11004:
            text = "Valid name, no data record of requested type.";
            return;
        default:
            // The cast makes a negative code print as its 32-bit pattern, so -1 gives 0xFFFFFFFF.
            text = QStringLiteral("Unknown error 0x%1 was detected.")
                       .arg(QString::number(static_cast<unsigned>(error), 16).toUpper())
                       .toStdString();
            return;
    }
}

// "Storage for a, b, c" is cut to "a, b, c", then to "a, b" at the last comma, then to " b" after
// the remaining one; the leading blank stays. Without a comma the whole text after "for " is the
// label.
std::string SystemLabelFromTitle(const std::string& titleText, const std::string& hostName) {
    const std::size_t marker = titleText.find("for ");
    if (marker == std::string::npos) {
        return hostName;
    }
    std::string label = titleText.substr(marker + 4);
    const std::size_t lastComma = label.rfind(',');
    if (lastComma != std::string::npos) {
        label.erase(lastComma);
    }
    const std::size_t remaining = label.rfind(',');
    if (remaining != std::string::npos) {
        label.erase(0, remaining + 1);
    }
    return label;
}

CQUORINDoc::CQUORINDoc(std::unique_ptr<CHostResolver> resolver, FindRunningApplet findRunningApplet)
    : m_resolver(resolver != nullptr ? std::move(resolver)
                                     : std::make_unique<CSystemHostResolver>()),
      m_findRunningApplet(std::move(findRunningApplet)) {}

CQUORINDoc::~CQUORINDoc() = default;

// The close is queued so that the caller can still return its result first. In a stand-alone start
// no main window is set yet, so only the message appears.
void CQUORINDoc::Fail(const QString& message) {
    ShowAppletMessage(message, gui::MessageIcon::Exclamation);
    if (QWidget* window = GetMainWindow()) {
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
}

// A dotted address takes two lookups, address to name and then name to address, so m_hostName and
// m_hostAddress come from ByName in both cases.
bool CQUORINDoc::Resolve(const std::string& host) {
    int error = 0;
    std::string lookedUp = host;
    if (IsDottedAddress(host)) {
        std::string name;
        if (!m_resolver->ByAddress(host, name, error)) {
            Fail(QStringLiteral("Unable to connect, call to gethostbyaddr failed: ") +
                 WinsockText(error));
            return false;
        }
        lookedUp = name;
        if (!m_resolver->ByName(name, m_hostName, m_hostAddress, error)) {
            Fail(QStringLiteral("Unable to connect, failed to resolve address for system ") +
                 QString::fromStdString(name) +
                 QStringLiteral(" (name acquired by gethostbyaddr) via gethostbyname: ") +
                 WinsockText(error));
            return false;
        }
    } else if (!m_resolver->ByName(host, m_hostName, m_hostAddress, error)) {
        Fail(QStringLiteral("Unable to connect, call to gethostbyname failed: ") +
             WinsockText(error));
        return false;
    }
    if (m_hostAddress.empty()) {
        Fail(
            QStringLiteral("Unable to connect, a call to inet_ntoa returned NULL, failed to "
                           "retrieve remote system IP address."));
        return false;
    }
    return true;
}

bool CQUORINDoc::SetupCommunications(int, const std::string& host,
                                     const std::string& controllerName,
                                     const std::string& titleText, const std::string&,
                                     const std::string&, int, int, int, int) {
    // A second launcher call (say, while the first one's dialog runs) would make a second
    // connection beside the first.
    if (m_setupStarted) {
        return false;
    }
    // Set before the resolution, so a failed attempt also counts and a later call is refused.
    m_setupStarted = true;
    if (!Resolve(host)) {
        return false;
    }
    m_controllerName = controllerName;
    m_systemLabel = SystemLabelFromTitle(titleText, m_hostName);
    if (CMainFrame* frame = MainFrame()) {
        m_launcherRun = true;
        const QString title = gui::FormatText(
            gui::LoadString(IDS_STORAGE_WINDOW_TITLE, QStringLiteral("Storage Window for %s %s")),
            {QString::fromStdString(m_hostName), QString::fromStdString(m_controllerName)});
        // A false claim means another window already shows this host and controller. The call
        // still answers true, and neither the frame's host data nor m_title is set.
        if (m_findRunningApplet && !m_findRunningApplet(title)) {
            // Posted: this window goes once the launcher's call has returned.
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
            return true;
        }
        frame->SetHostInfo(m_hostName, m_hostAddress, m_controllerName, m_systemLabel);
        // The launcher gets its answer now; the connection may take long and asks the user.
        QMetaObject::invokeMethod(this, &CQUORINDoc::RunLauncherConnection, Qt::QueuedConnection);
    }
    m_title = QString::fromStdString(titleText);
    return true;
}

// Looks the frame up again after the dialog, because the modal run processes events and the window
// may have closed meanwhile.
void CQUORINDoc::RunLauncherConnection() {
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo(m_hostName, m_controllerName, this);
    dialog.DoModal();
    CMainFrame* frame = MainFrame();
    if (frame != nullptr && !frame->IsClosing()) {
        frame->show();
    }
}

// The text "x\db1" opens "db1". The host also serves as the title text; when it holds no "for ",
// the label becomes the resolved host name.
bool CQUORINDoc::OnOpenDocument(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    const std::string host = slash == std::string::npos ? path : path.substr(slash + 1);
    SetupCommunications(0, host, std::string(), host, std::string(), std::string(), 0, 0, 0, 0);
    return true;
}

// During a switch the hint comes back to the view that started it before this call returns, so the
// view has gone through its rebinding by then.
void CQUORINDoc::SetControllerName(const std::string& name) {
    m_controllerName = name;
    if (CMainFrame* frame = MainFrame()) {
        frame->SetControllerName(name);
    }
    UpdateAllViews(kHintControllerChanged);
}

void CQUORINDoc::AddView(CDocumentView* view) {
    m_views.push_back(view);
}

void CQUORINDoc::RemoveView(CDocumentView* view) {
    std::erase(m_views, view);
}

void CQUORINDoc::UpdateAllViews(int hint) {
    // A copy: a view may go while it is told.
    const std::vector<CDocumentView*> views = m_views;
    for (CDocumentView* view : views) {
        // The copy may still hold a view that an earlier OnUpdate removed; only views still
        // registered are called.
        if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) {
            view->OnUpdate(hint);
        }
    }
}

// The caller owns the item, but the item holds a plain pointer to this document, which must
// outlive it.
std::unique_ptr<CQUORINSrvrItem> CQUORINDoc::OnGetEmbeddedItem() {
    return std::make_unique<CQUORINSrvrItem>(this);
}
