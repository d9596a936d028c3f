/*
 * Turns a failed model status into an exception and, at the outermost handler, into a message box.
 * The constructor copies category, text and the one code of interest out of the status, and
 * AddContext lengthens the trace on the way up. ReportGuiException then decides from category and
 * code whether to stay silent, show the text, or show it and close the main window.
 */
#include "applet/GuiException.h"

#include <QMetaObject>
#include <QWidget>

#include "applet/MainWindow.h"
#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

namespace {

// The code of the authorization error that the user's cancelling of the prompt gives.
constexpr int kCancelledCode = 12;

}  // namespace

// The file name is checked for null because a std::string cannot be built from a null pointer. A
// status without error details leaves the message empty and the code 0.
CGuiException::CGuiException(int line, const char* sourceFile, const CMOStatus& status)
    : m_line(line),
      m_sourceFile(sourceFile != nullptr ? sourceFile : ""),
      m_category(static_cast<int>(status.GetCategory())) {
    AddContext(line, sourceFile);
    if (const CMOErrorInfo* error = status.GetError()) {
        m_message = error->GetMessage();
        if (error->GetCode() == kCancelledCode) {
            m_code = kCancelledCode;
        }
    }
}

// Positions are appended, so the innermost comes first: "A.cpp:10  \nB.cpp:20  \n" was thrown in
// A.cpp and passed through B.cpp.
void CGuiException::AddContext(int line, const char* sourceFile) {
    m_trace += sourceFile != nullptr ? sourceFile : "";
    m_trace += ':';
    m_trace += std::to_string(line);
    m_trace += "  \n";
}

bool IsClosingCategory(int category) {
    switch (category) {
        case MOCategory::kFramework:
        case MOCategory::kCommunication:
        case MOCategory::kResource:
        case MOCategory::kRegistration:
        case MOCategory::kAgentShutdown:
            return true;
        default:
            return false;
    }
}

void ShowAppletMessage(const QString& text, gui::MessageIcon icon) {
    gui::MessageBoxRequest request;
    request.text = text;
    request.caption = gui::LoadString(IDS_APP_TITLE, QStringLiteral("Tarvo"));
    request.icon = icon;
    gui::MessageBoxes().Show(request);
}

void ReportGuiException(CGuiException exception) {
    const int category = exception.GetCategory();
    if (category == static_cast<int>(MOCategory::kNoError) ||
        category == static_cast<int>(MOCategory::kObjectInvalid)) {
        return;
    }
    // Both tests are needed, since the constructor keeps code 12 whatever the category is.
    if (category == static_cast<int>(MOCategory::kAuthorization) &&
        exception.GetCode() == kCancelledCode) {
        return;
    }
    QString text = QString::fromStdString(exception.GetMessage());
    const bool closing = IsClosingCategory(category);
    if (closing) {
        // On a line of its own, so that it never runs into the agent's text.
        if (!text.isEmpty() && !text.endsWith(u'\n')) {
            text += u'\n';
        }
        text +=
            gui::LoadString(IDS_APPLET_WILL_CLOSE,
                            QStringLiteral("The Applet will close after pressing the OK button."));
    }
    ShowAppletMessage(text);
    if (closing) {
        if (QWidget* window = GetMainWindow()) {
            // The call is bound to the window, so Qt drops it if the window is destroyed before
            // the event loop gets to it.
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        }
    }
}
