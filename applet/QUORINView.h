// The host's view inside the main frame. It runs the connection road: the initial update of a
// stand-alone run fills the frame from the document and runs the connection dialog; the connect
// hint has the frame connect, then records itself in the connection object and titles the
// window "Storage Window for <host> <controller>". Until the panes come it shows the name of the
// controller it is bound to.
#pragma once

#include <QWidget>
#include <string>

#include "applet/QUORINDoc.h"

class CMainFrame;
class QLabel;

class CQUORINView : public QWidget, public CDocumentView {
    Q_OBJECT
  public:
    static constexpr int IDC_CONTROLLER_NAME = 1191;

    CQUORINView(CQUORINDoc* document, CMainFrame* frame);
    ~CQUORINView() override;

    // Stand-alone: copies the document's host, address, controller and label into the frame and
    // runs the connection dialog. A launcher run's document runs the dialog itself.
    void OnInitialUpdate();
    // Hint 1: connect (see above); hint 2: rebind to the current controller.
    void OnUpdate(int hint) override;
    // Re-reads the current controller after an agent change.
    void RefreshAll();

    std::string GetHostName() const;
    // The name of the controller the view shows (empty before the connection).
    std::string GetControllerName() const { return m_controllerName; }
    CQUORINDoc* GetDocument() const { return m_document; }

  private:
    void OnConnected();
    void BindCurrentController();

    CQUORINDoc* m_document;
    CMainFrame* m_frame;
    QLabel* m_name;
    std::string m_controllerName;
};
