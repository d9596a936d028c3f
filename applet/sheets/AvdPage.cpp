/*
 * Runs the wizard pages' handlers so that a CGuiException ends in a report and does not escape
 * into the event loop. Guarded catches it, adds the line and the page's source name and reports
 * it; GuardedMove puts the sheet's lock check in front and turns a failure into -1. The free
 * functions tie list rows to the records they show and build the description box.
 */
#include "applet/sheets/AvdPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "applet/GuiException.h"
#include "applet/gui/WrappedText.h"
#include "applet/sheets/AvdSheet.h"

void CAvdPage::OnCancel() {
    Guarded(__LINE__, [&] { m_sheet->DeletePendingVirtualDisks(); });
}

int CAvdPage::GuardedMove(int line, const std::function<int()>& body) {
    // On false the sheet has already ended the dialog, so the body must not run after it.
    if (!m_sheet->CheckConfigurationLock()) {
        return -1;
    }
    int answer = -1;
    if (!Guarded(line, [&] { answer = body(); })) {
        return -1;
    }
    return answer;
}

bool CAvdPage::Guarded(int line, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (CGuiException& exception) {
        exception.AddContext(line, m_sourceFile);
        ReportGuiException(exception);
        return false;
    }
}

void CAvdPage::RouteRowClicks(QListWidget* list, std::function<void()> chosen,
                              std::function<void()> cancelled) {
    QObject::connect(list, &QListWidget::itemClicked, list,
                     [this, list, chosen = std::move(chosen), cancelled = std::move(cancelled)] {
                         Guarded(__LINE__, list->selectedItems().isEmpty() ? cancelled : chosen);
                     });
}

void AttachRecord(QListWidgetItem* row, WizardVirtualDisk& record) {
    // The row keeps a bare address and owns nothing, so it must not be used once the sheet has
    // freed the record.
    row->setData(Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&record)));
}

WizardVirtualDisk* CurrentRowRecord(const QListWidget* list) {
    const QListWidgetItem* row = list->currentItem();
    // A row to which nothing was attached reads as 0 and so gives null too.
    return row != nullptr
               ? reinterpret_cast<WizardVirtualDisk*>(row->data(Qt::UserRole).value<quintptr>())
               : nullptr;
}

void AddDescriptionBox(QWidget* window, QVBoxLayout* layout, int id, const QString& text,
                       QStringList reserved) {
    auto* box = new QGroupBox(QStringLiteral("Description"), window);
    auto* boxLayout = new QVBoxLayout(box);
    auto* description = gui::MakeControl<gui::WrappedText>(box, id, std::move(reserved));
    description->setText(text);
    boxLayout->addWidget(description);
    layout->addWidget(box);
    // Room the wizard has beyond the page's needs goes below the controls.
    layout->addStretch(1);
}
