// Help. Each help file that code names is an HTML page ("tarvo.HLP" is "tarvo.html"), each
// topic an anchor "ctx<id>". Every request goes through one process-wide service, so that tests
// install a recording double.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

namespace gui {

enum class HelpCommand {
    Context,       // open the topic of a context id
    ContextPopup,  // the short help of a control or button, by context id
    Contents,      // the contents of the help file
};

struct HelpRequest {
    HelpCommand command = HelpCommand::Context;
    QString helpFile;  // as the caller names it, e.g. "tarvo.HLP" or "HCGLOSS.HLP"
    int contextId = 0;
};

class HelpService {
  public:
    virtual ~HelpService() = default;
    virtual void Show(const HelpRequest& request, QWidget* owner) = 0;
};

// The service in use; the desktop-browser one unless a test installed another.
HelpService& Help();
// Installs a service (not owned) and answers the previous one; null restores the default.
HelpService* SetHelpService(HelpService* service);

// The folder of HTML help files that the default service opens pages from (set once at
// start-up; "help" beside the program until then).
void SetHelpFolder(const QString& folder);
QString HelpFolder();

// The help file requests name when none is given (set once at start-up).
void SetDefaultHelpFile(const QString& helpFile);
QString DefaultHelpFile();

// Shorthands for Help().Show(...) with the default help file.
void ShowHelpContext(int contextId, QWidget* owner = nullptr);
void ShowHelpPopup(int contextId, QWidget* owner = nullptr);

// The page and anchor a request opens, under the folder of the HTML help files: the help
// file's base name in lower case with ".html", and "#ctx<id>" for a context.
QUrl HelpUrl(const QString& helpFolder, const HelpRequest& request);

// Opens the topics with the desktop's browser (QDesktopServices) from a folder of HTML files;
// without a folder of its own, from HelpFolder().
class DesktopHelpService : public HelpService {
  public:
    DesktopHelpService() = default;
    explicit DesktopHelpService(QString helpFolder) : m_folder(std::move(helpFolder)) {}
    void Show(const HelpRequest& request, QWidget* owner) override;

  private:
    QString m_folder;
};

}  // namespace gui
