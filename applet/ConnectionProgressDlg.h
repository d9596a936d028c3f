// The modal "Connection Status" dialog, in which the applet connects to the agent: on its first
// showing in the process it posts itself the connect message, whose handler runs the connection
// through the document's views (hint 1) and then ends the dialog.
//
// Qt paints only on the GUI thread, so the status lights step there, every 500 ms. The
// connection's waits on the agent run off that thread while its event loop turns (see
// GuiWaitRunner.h), so the dialog paints its texts and steps its lights for as long as the agent
// takes; they also step at each step of the connection, when its progress callback runs.
#pragma once

#include <QTimer>
#include <array>
#include <string>
#include <vector>

#include "applet/gui/Dialog.h"
#include "applet/gui/ImageList.h"

class CQUORINDoc;
class QFrame;
class QLabel;

// The lights' animation, apart from any window: which image each step draws on which control.
// One light walks along the six positions, three steps on each while its colour cycles through
// three images; the spinning picture cycles through eight frames.
class CConnectionLights {
  public:
    static constexpr int IDC_LEFT_PICTURE = 1012;
    static constexpr int IDC_SPIN_PICTURE = 1018;
    // The six lights, left to right.
    static constexpr std::array<int, 6> kLights = {1019, 1013, 1014, 1015, 1016, 1017};
    static constexpr int kImageLeft = 0;
    static constexpr int kImageOff = 1;
    static constexpr int kImageFirstColour = 2;
    static constexpr int kImageFirstSpin = 5;

    struct Draw {
        int control;
        int image;
        bool operator==(const Draw&) const = default;
    };

    // The draws of one step, in order; the first step after RequestRedraw also draws the left
    // picture and every light off.
    std::vector<Draw> Step();
    void RequestRedraw() { m_redrawAll = true; }

    // The process's animation: its counters run on from one dialog to the next.
    static CConnectionLights& Process();

  private:
    bool m_redrawAll = true;
    unsigned m_step = 0;
    int m_lastPosition = 0;
    unsigned m_colour = 0;
    int m_spin = 0;
};

class CConnectionProgressDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 143;
    static constexpr int IDC_CONNECTING_TO = 1010;
    static constexpr int IDC_CAPTION_TEXT = 1011;
    static constexpr int kStepMilliseconds = 500;

    // parent may be null.
    explicit CConnectionProgressDlg(QWidget* parent);
    ~CConnectionProgressDlg() override;

    // The caption text: "<controller> on <host>", or the host alone without a controller name.
    // The document's views run the connection. Answers true.
    bool SetInfo(const std::string& hostName, const std::string& controllerName,
                 CQUORINDoc* document);
    QString CaptionText() const { return m_captionText; }

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    // Escape and the close box: nothing while a connection is due or under way.
    void OnCancel() override;

    // The connect message: lights on, the connection (document hint 1), lights off, end.
    void OnStartConnection();
    // One step of the lights, painted at once.
    void StepLights();
    bool IsAnimating() const { return m_timer.isActive(); }

    // Whether this process has yet to run a connection from the dialog (its first showing).
    static bool FirstShowPending();
    // Arms (or spends) the first showing again: for a program that hosts several runs of the
    // applet one after the other, as the tests do.
    static void SetFirstShowPending(bool pending);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Widens the caption, its frame and the dialog when the caption text needs more room than
    // the template gives it (a long host name).
    void FitCaption();

    void StartAnimation();
    void StopAnimation();

    QString m_captionText;
    QFrame* m_captionFrame = nullptr;
    CQUORINDoc* m_document = nullptr;
    gui::ImageList m_images;
    QTimer m_timer;
    bool m_connectPending = false;
    bool m_connecting = false;
};
