#include "applet/QUORINView.h"

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "applet/ConnectionProgressDlg.h"
#include "applet/GuiException.h"
#include "applet/MainFrame.h"
#include "applet/StringIds.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

CQUORINView::CQUORINView(CQUORINDoc* document, CMainFrame* frame)
    : QWidget(frame), m_document(document), m_frame(frame) {
    m_name = gui::MakeControl<QLabel>(this, IDC_CONTROLLER_NAME);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    QFont font = m_name->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    m_name->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_name);
    if (m_document != nullptr) {
        m_document->AddView(this);
    }
}

CQUORINView::~CQUORINView() {
    if (m_document != nullptr) {
        m_document->RemoveView(this);
    }
}

std::string CQUORINView::GetHostName() const {
    return m_document != nullptr ? m_document->GetHostName() : std::string();
}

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

void CQUORINView::OnUpdate(int hint) {
    GuardHandler(__LINE__, __FILE_NAME__, [&] {
        if (hint == CQUORINDoc::kHintConnect) {
            gui::WaitCursor wait;
            m_frame->OnConnect();
            OnConnected();
        } else if (hint == CQUORINDoc::kHintControllerChanged) {
            BindCurrentController();
        }
    });
}

void CQUORINView::OnConnected() {
    CDisplayManager* connection = m_frame->GetConnection();
    if (connection == nullptr) {
        // The connection has shown why; the window closes after it.
        QMetaObject::invokeMethod(m_frame, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    connection->SetView(this);
    BindCurrentController();
}

void CQUORINView::BindCurrentController() {
    CDisplayManager* connection = m_frame->GetConnection();
    CMOController* controller =
        connection != nullptr ? connection->GetCurrentController() : nullptr;
    if (controller == nullptr) {
        return;
    }
    CMOStatus status;
    const std::string name = controller->GetName(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, __FILE_NAME__, status);
    }
    m_controllerName = name;
    m_name->setText(QString::fromStdString(name));
    m_frame->setWindowTitle(gui::FormatText(
        gui::LoadString(IDS_STORAGE_WINDOW_TITLE, QStringLiteral("Storage Window for %s %s")),
        {QString::fromStdString(GetHostName()), QString::fromStdString(name)}));
}

void CQUORINView::RefreshAll() {
    try {
        BindCurrentController();
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, __FILE_NAME__);
        throw;
    }
}
