// What every page of the Add Virtual Disk wizard shares: the owning sheet, Cancel (which
// deletes the wizard's pending virtual disks first) and the handler guard that reports an
// exception and tells the wizard to stay.
#pragma once

#include <QStringList>
#include <functional>

class QListWidget;
class QListWidgetItem;
struct WizardVirtualDisk;

#include "applet/gui/PropertyPage.h"

class CAvdSheet;

// The entry of a page's table whose field equals the key; null for none.
template <class Table, class Entry = typename Table::value_type, class Key>
const Entry* FindEntry(const Table& table, Key Entry::*field, Key key) {
    for (const Entry& entry : table) {
        if (entry.*field == key) {
            return &entry;
        }
    }
    return nullptr;
}

// The "Description" group box with its word-wrapped static `id` showing `text`, at the end of
// the layout; the static keeps room for the longest of the `reserved` texts it may show.
void AddDescriptionBox(QWidget* window, class QVBoxLayout* layout, int id, const QString& text,
                       QStringList reserved);

// The settings pages' rows carry the record they show.
void AttachRecord(QListWidgetItem* row, WizardVirtualDisk& record);
// The record of the list's current row; null without one.
WizardVirtualDisk* CurrentRowRecord(const QListWidget* list);

class CAvdPage : public gui::PropertyPage {
  public:
    CAvdPage(int templateId, QString caption, const char* sourceFile)
        : gui::PropertyPage(templateId, std::move(caption)), m_sourceFile(sourceFile) {}

    void SetSheet(CAvdSheet* sheet) { m_sheet = sheet; }
    CAvdSheet* Wizard() const { return m_sheet; }

    void OnCancel() override;

  protected:
    // Runs a Next or Back body: a lock check first, then the body; -1 (stay) when the lock is
    // broken or the body raised a reported exception.
    int GuardedMove(int line, const std::function<int()>& body);
    // Runs any other handler body and reports an exception; false when one was reported.
    bool Guarded(int line, const std::function<void()>& body);
    // The user's clicks on the settings list's rows: `chosen` when a row is selected after the
    // click, `cancelled` when the click took the selection off (Ctrl+click, or a second click in
    // a list of several selections). The page's own selections call neither.
    void RouteRowClicks(QListWidget* list, std::function<void()> chosen,
                        std::function<void()> cancelled);

  private:
    CAvdSheet* m_sheet = nullptr;
    const char* m_sourceFile;
};
