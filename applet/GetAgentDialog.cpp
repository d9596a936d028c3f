/*
 * Lets the user name the host to connect to, in an editable combo box filled from the remembered
 * hosts. The constructor only builds the controls; OnInitDialog loads the names and preselects the
 * first. m_agentName carries the text between box and caller: UpdateData(true) reads the edit
 * field into it and UpdateData(false) writes it back. Each use of the stored list calls
 * m_agentList.Open() first and goes on only when that succeeds. OnOK and OnDeleteItem run under
 * GuardHandler, so a CGuiException ends there in a message box.
 */
#include "applet/GetAgentDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

GetAgentDialog::GetAgentDialog(QWidget* parent, CAgentList agentList)
    : gui::Dialog(kTemplateId, parent), m_agentList(std::move(agentList)) {
    setWindowTitle(QStringLiteral("Strandex Helmcraft"));
    auto* prompt = gui::MakeControl<QLabel>(
        this, IDC_PROMPT,
        QStringLiteral("Please enter a Host name or TCP/IP address of the system attached to "
                       "the Tarvo controller:"));
    prompt->setWordWrap(true);
    prompt->setTextFormat(Qt::PlainText);
    auto* host = gui::MakeControl<QComboBox>(this, IDC_HOST);
    host->setEditable(true);
    // Without NoInsert, pressing Enter in the edit field would add the typed text to the
    // drop-down, which is meant to mirror the remembered hosts.
    host->setInsertPolicy(QComboBox::NoInsert);
    host->setMinimumContentsLength(24);
    host->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated comes only from a choice the user makes, so setting the index in OnInitDialog does
    // not run OnSelEndOk.
    connect(host, &QComboBox::activated, this, [this] { OnSelEndOk(); });
    prompt->setBuddy(host);

    auto* layout = new QGridLayout(this);
    layout->addWidget(prompt, 0, 0);
    layout->addWidget(host, 1, 0, Qt::AlignTop);
    auto* buttons = new QVBoxLayout;
    QPushButton* ok = MakeButton(gui::IDOK, QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(MakeButton(gui::IDCANCEL, QStringLiteral("Cancel")));
    buttons->addWidget(MakeButton(IDC_DELETE_ITEM, QStringLiteral("Delete Item")));
    buttons->addStretch(1);
    // The button column spans rows 0 to 2, and the empty row 2 takes all spare height, which keeps
    // the prompt and the box together at the top.
    layout->addLayout(buttons, 0, 1, 3, 1);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);
    setMinimumWidth(420);
}

QComboBox* GetAgentDialog::HostBox() const {
    return ControlAs<QComboBox>(IDC_HOST);
}

void GetAgentDialog::ShowError(const char* text) {
    gui::ShowMessageBox(QString::fromLatin1(text), gui::MessageButtons::Ok, gui::MessageIcon::None,
                        0, this);
}

bool GetAgentDialog::OnInitDialog() {
    HostBox()->setFocus();
    // A list that cannot be opened lists nothing, without a message.
    if (m_agentList.Open()) {
        // An empty optional means the list opened but could not be read; a readable list without
        // hosts shows no message.
        if (std::optional<QStringList> hosts = m_agentList.Load()) {
            for (const QString& name : *hosts) {
                if (!name.isEmpty()) {
                    HostBox()->addItem(name);
                }
            }
        } else {
            ShowError("Did not retrieve number of agents saved from registry");
        }
    }
    // The first host is preselected; without hosts the index is -1 and m_agentName starts as
    // whatever the empty box shows.
    HostBox()->setCurrentIndex(HostBox()->count() > 0 ? 0 : -1);
    m_agentName = HostBox()->currentText();
    gui::EnableControl(this, IDC_DELETE_ITEM, HostBox()->count() > 0);
    return true;
}

bool GetAgentDialog::UpdateData(bool save) {
    gui::DataExchange dx(this, save);
    dx.Text(IDC_HOST, m_agentName);
    return dx.Ok();
}

void GetAgentDialog::OnSelEndOk() {
    UpdateData(true);
}

// The order matters: the text must be in m_agentName before Store takes it. A failed Store is
// reported but does not hold the dialog open, so the host can still be used this time.
void GetAgentDialog::OnOK() {
    GuardHandler(__LINE__, __FILE_NAME__, [&] {
        UpdateData(true);
        if (m_agentList.Open() && !m_agentList.Store(m_agentName)) {
            ShowError("Did not store agent in registry");
        }
        EndDialog(gui::IDOK);
    });
}

bool GetAgentDialog::OnCommand(int id) {
    if (id == IDC_DELETE_ITEM) {
        OnDeleteItem();
        return true;
    }
    return gui::Dialog::OnCommand(id);
}

void GetAgentDialog::OnDeleteItem() {
    GuardHandler(__LINE__, __FILE_NAME__, [&] {
        const int answer = gui::ShowMessageBox(gui::LoadString(IDS_CONFIRM_DELETE_HOST),
                                               gui::MessageButtons::YesNo,
                                               gui::MessageIcon::Exclamation, gui::IDNO, this);
        if (answer != gui::IDYES) {
            return;
        }
        QComboBox* box = HostBox();
        const int selected = box->currentIndex();
        // With entries but none selected (a typed text), nothing is removed.
        if (box->count() == 0 || selected < 0) {
            return;
        }
        // The name is copied before removeItem, after which the same index stands for another
        // entry or for none.
        const QString name = box->itemText(selected);
        if (m_agentList.Open() && !m_agentList.Remove(name)) {
            ShowError("Did not remove agent from registry");
        }
        box->removeItem(selected);
        // The removed host no longer stands in the edit field.
        if (m_agentName.compare(name, Qt::CaseInsensitive) == 0) {
            // After the removal the box has moved to a neighbouring entry or become empty; its
            // text replaces the deleted name before UpdateData(false) writes m_agentName to the
            // field.
            m_agentName = box->currentText();
        }
        UpdateData(false);
        gui::EnableControl(this, IDC_DELETE_ITEM, box->count() > 0);
    });
}
