// The host dialog of a stand-alone start: the user types a host name or address, or picks one
// used before; every confirmed host is remembered (CAgentList), and "Delete Item" forgets the
// selected one after a Yes/No question whose default is No.
#pragma once

#include <string>

#include "applet/AgentList.h"
#include "applet/gui/Dialog.h"

class QComboBox;

class GetAgentDialog : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 202;
    static constexpr int IDC_PROMPT = 1340;
    static constexpr int IDC_HOST = 1342;
    static constexpr int IDC_DELETE_ITEM = 1392;

    explicit GetAgentDialog(QWidget* parent, CAgentList agentList = CAgentList());

    // Runs the dialog; true when it ended with OK.
    bool DoModalOk() { return DoModal() == gui::IDOK; }
    // The host text, typed or chosen.
    std::string GetAgentName() const { return m_agentName.toStdString(); }

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnSelEndOk();
    void OnDeleteItem();

  private:
    QComboBox* HostBox() const;
    void ShowError(const char* text);

    CAgentList m_agentList;
    QString m_agentName;
};
