// The applet's exception for an error status that GUI code does not expect.
//
// A GUI function that cannot go on after a model operation throws CGuiException(__LINE__,
// __FILE_NAME__, status); each GUI function it passes through catches it by reference, adds
// its own position with AddContext and throws it on; the outermost handler (a command,
// message or button handler) adds its position and reports it with ReportGuiException, or lets
// GuardHandler do both.
#pragma once

#include <string>

#include "applet/gui/MessageBoxService.h"
#include "framework/MOStatus.h"

class CGuiException {
  public:
    // Takes the status' category (1 without error), its error's text and code 12 (the user's
    // cancelling of the password prompt; every other code is kept as 0); the trace starts with
    // this position.
    CGuiException(int line, const char* sourceFile, const CMOStatus& status);

    // Appends "<file>:<line>  \n" to the trace.
    void AddContext(int line, const char* sourceFile);

    std::string GetMessage() const { return m_message; }
    std::string GetTrace() const { return m_trace; }
    int GetCategory() const { return m_category; }
    int GetCode() const { return m_code; }
    int GetLine() const { return m_line; }
    std::string GetSourceFile() const { return m_sourceFile; }

  private:
    std::string m_message;
    int m_line;
    std::string m_sourceFile;
    std::string m_trace;
    int m_category;
    int m_code = 0;
};

// Shows the exception's text in a box with OK and no icon, titled with the application title.
// Categories 1 and 2 and the cancelled password prompt (category 7, code 12) show nothing. For
// the categories that leave the applet without a working connection (3, 5, 6, 8, 9) the box
// adds "The Applet will close after pressing the OK button." and the main window is then
// closed (after the running handler has returned). The trace is not shown.
void ReportGuiException(CGuiException exception);

// Shows a box with OK, the icon and the application title as its caption: the applet's own
// error messages.
void ShowAppletMessage(const QString& text, gui::MessageIcon icon = gui::MessageIcon::None);

// Whether a category closes the applet after its report.
bool IsClosingCategory(int category);

// Runs a handler's body as an outermost handler: a CGuiException that leaves it gets the
// handler's position and is reported.
template <class Body>
void GuardHandler(int line, const char* sourceFile, Body&& body) {
    try {
        body();
    } catch (CGuiException& exception) {
        exception.AddContext(line, sourceFile);
        ReportGuiException(exception);
    }
}
