/*
 * Turns a help request into the URL of a local HTML page and hands it to the desktop to open. The
 * shorthands fill in the default help file and call Show on the installed service, or on a
 * built-in desktop service when none is installed. The service pointer, file name and folder are
 * shared state read at each call, so a change applies from the next request.
 */
#include "applet/gui/HelpService.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace gui {
namespace {

HelpService* g_service = nullptr;
QString g_defaultHelpFile = QStringLiteral("tarvo.HLP");
QString g_helpFolder;

}  // namespace

HelpService& Help() {
    // Has no folder of its own, so its Show asks HelpFolder() at each request and follows a later
    // SetHelpFolder.
    static DesktopHelpService desktop;
    return g_service != nullptr ? *g_service : desktop;
}

void SetHelpFolder(const QString& folder) {
    g_helpFolder = folder;
}

QString HelpFolder() {
    if (g_helpFolder.isEmpty()) {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
    }
    return g_helpFolder;
}

HelpService* SetHelpService(HelpService* service) {
    HelpService* previous = g_service;
    g_service = service;
    return previous;
}

void SetDefaultHelpFile(const QString& helpFile) {
    g_defaultHelpFile = helpFile;
}

QString DefaultHelpFile() {
    return g_defaultHelpFile;
}

void ShowHelpContext(int contextId, QWidget* owner) {
    Help().Show({HelpCommand::Context, DefaultHelpFile(), contextId}, owner);
}

void ShowHelpPopup(int contextId, QWidget* owner) {
    Help().Show({HelpCommand::ContextPopup, DefaultHelpFile(), contextId}, owner);
}

QUrl HelpUrl(const QString& helpFolder, const HelpRequest& request) {
    // Only the base name of the help file is used, so a request never leaves the folder.
    const QString page = QFileInfo(request.helpFile).completeBaseName().toLower() + ".html";
    // completeBaseName drops the last suffix alone: "HCGLOSS.HLP" gives "hcgloss.html", while
    // "a.b.HLP" gives "a.b.html".
    QUrl url = QUrl::fromLocalFile(QDir(helpFolder).filePath(page));
    // Both context commands get the same anchor, so id 12 ends in "#ctx12"; Contents ignores the
    // id and opens the page at its top.
    if (request.command != HelpCommand::Contents) {
        url.setFragment(QStringLiteral("ctx%1").arg(request.contextId));
    }
    return url;
}

void DesktopHelpService::Show(const HelpRequest& request, QWidget*) {
    QDesktopServices::openUrl(HelpUrl(m_folder.isEmpty() ? HelpFolder() : m_folder, request));
}

}  // namespace gui
