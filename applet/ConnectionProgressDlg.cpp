/*
 * Runs the applet's connection from inside a modal dialog and animates a row of pictures
 * meanwhile. The first showing posts a message, whose handler starts the timer, has the document
 * update its views and ends the dialog once that call returns. Timer ticks and the document's
 * progress callback meet in one step function, which takes a list of draws from the process-wide
 * animation and paints each on its label. The caption is set before the data exchange puts it on
 * screen, where the dialog grows to fit it.
 */
#include "applet/ConnectionProgressDlg.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include "applet/BitmapIds.h"
#include "applet/QUORINDoc.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/Resources.h"

namespace {

// Whether the process has yet to run the connection from the dialog's first showing.
bool g_firstShow = true;

constexpr int kImageSize = 32;

// A rectangle of the template in dialog units, in pixels of the dialog's font.
QRect FromDialogUnits(const QWidget* dialog, int left, int top, int width, int height) {
    // A horizontal unit is a quarter of the font's average character width and a vertical unit an
    // eighth of its height. With a width of 6 and a height of 16, the dialog's 229 x 113 units
    // become 344 x 226 pixels.
    const QFontMetrics metrics(dialog->font());
    const double x = metrics.averageCharWidth() / 4.0;
    const double y = metrics.height() / 8.0;
    return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
}

}  // namespace

std::vector<CConnectionLights::Draw> CConnectionLights::Step() {
    std::vector<Draw> draws;
    // These draws go first because the list is painted in order: the lit light further down must
    // overwrite its own "off" image.
    if (m_redrawAll) {
        m_redrawAll = false;
        draws.push_back({IDC_LEFT_PICTURE, kImageLeft});
        for (int light : kLights) {
            draws.push_back({light, kImageOff});
        }
    }
    // Steps 0 to 2 give position 0, steps 3 to 5 position 1, step 17 position 5, and step 18
    // starts again at 0.
    const int position = static_cast<int>((m_step % 18) / 3);
    ++m_step;
    // Only a change of position switches a light off. On the first step both values are 0, so
    // nothing extra is drawn.
    if (m_lastPosition != position) {
        draws.push_back({kLights[static_cast<std::size_t>(m_lastPosition)], kImageOff});
        m_lastPosition = position;
    }
    // The colour advances with the step counter, so a light shows images 2, 3 and 4 during its
    // three steps.
    const int colour = static_cast<int>(m_colour % 3);
    ++m_colour;
    draws.push_back({kLights[static_cast<std::size_t>(position)], kImageFirstColour + colour});
    // The frame advances before it is drawn: the first step shows image 6, the seventh image 12,
    // and the eighth wraps to image 5.
    m_spin = (m_spin + 1) % 8;
    draws.push_back({IDC_SPIN_PICTURE, kImageFirstSpin + m_spin});
    return draws;
}

CConnectionLights& CConnectionLights::Process() {
    static CConnectionLights lights;
    return lights;
}

CConnectionProgressDlg::CConnectionProgressDlg(QWidget* parent)
    : gui::Dialog(kTemplateId, parent), m_images(QSize(kImageSize, kImageSize)) {
    setWindowTitle(QStringLiteral("Connection Status"));
    // A caption without a system menu: the dialog ends itself.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(FromDialogUnits(this, 0, 0, 229, 113).size());

    m_captionFrame = new QFrame(this);
    m_captionFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_captionFrame->setGeometry(FromDialogUnits(this, 21, 60, 186, 36));
    auto* connectingTo =
        gui::MakeControl<QLabel>(this, IDC_CONNECTING_TO, QStringLiteral("Connecting to:"));
    connectingTo->setGeometry(FromDialogUnits(this, 28, 68, 65, 8));
    auto* caption = gui::MakeControl<QLabel>(this, IDC_CAPTION_TEXT);
    caption->setTextFormat(Qt::PlainText);
    caption->setGeometry(FromDialogUnits(this, 27, 81, 177, 8));

    // The pictures, left to right; each holds a whole image.
    const int top = FromDialogUnits(this, 0, 23, 0, 0).top();
    const std::array<std::pair<int, int>, 8> pictures = {
        {{CConnectionLights::IDC_LEFT_PICTURE, 23},
         {CConnectionLights::kLights[0], 46},
         {CConnectionLights::kLights[1], 69},
         {CConnectionLights::kLights[2], 92},
         {CConnectionLights::kLights[3], 115},
         {CConnectionLights::kLights[4], 138},
         {CConnectionLights::kLights[5], 161},
         {CConnectionLights::IDC_SPIN_PICTURE, 184}}};
    for (const auto& [id, left] : pictures) {
        auto* picture = gui::MakeControl<QLabel>(this, id);
        // Only the position is scaled with the font. The label keeps the image's pixel size, so a
        // small font cannot crop the picture.
        picture->setGeometry(FromDialogUnits(this, left, 0, 0, 0).left(), top, kImageSize,
                             kImageSize);
    }

    m_timer.setInterval(kStepMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { StepLights(); });
    Messages().On(gui::WM_USER_CONNECT,
                  [this](std::uintptr_t, std::intptr_t) { OnStartConnection(); });
}

CConnectionProgressDlg::~CConnectionProgressDlg() = default;

bool CConnectionProgressDlg::SetInfo(const std::string& hostName, const std::string& controllerName,
                                     CQUORINDoc* document) {
    m_captionText = QString::fromStdString(
        controllerName.empty() ? hostName : controllerName + " on " + hostName);
    m_document = document;
    return true;
}

bool CConnectionProgressDlg::OnInitDialog() {
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    m_images.Add(gui::LoadBitmapResource(IDB_CONNECTION_LIGHTS),
                 gui::LoadBitmapResource(IDB_CONNECTION_LIGHTS_MASK));
    return gui::Dialog::OnInitDialog();
}

bool CConnectionProgressDlg::UpdateData(bool save) {
    gui::DataExchange dx(this, save);
    dx.Text(IDC_CAPTION_TEXT, m_captionText);
    // The label must already hold the new text, since the fit measures it; reading back from the
    // controls needs no fit.
    if (!save) {
        FitCaption();
    }
    return dx.Ok();
}

void CConnectionProgressDlg::FitCaption() {
    auto* caption = ControlAs<QLabel>(IDC_CAPTION_TEXT);
    // A caption 266 pixels wide whose text needs 300 gives 34, and caption, frame and dialog all
    // grow by 34, so the margins stay as they were.
    const int extra = caption->sizeHint().width() - caption->width();
    if (extra <= 0) {
        return;
    }
    caption->resize(caption->width() + extra, caption->height());
    m_captionFrame->resize(m_captionFrame->width() + extra, m_captionFrame->height());
    setFixedSize(width() + extra, height());
}

void CConnectionProgressDlg::OnCancel() {
    // The pending flag covers the gap between posting the message and its handler, the other flag
    // the connection itself, during which events may still arrive.
    if (m_connectPending || m_connecting) {
        return;
    }
    gui::Dialog::OnCancel();
}

bool CConnectionProgressDlg::FirstShowPending() {
    return g_firstShow;
}

void CConnectionProgressDlg::SetFirstShowPending(bool pending) {
    g_firstShow = pending;
}

void CConnectionProgressDlg::showEvent(QShowEvent* event) {
    gui::Dialog::showEvent(event);
    if (g_firstShow) {
        // Cleared before posting, so a second show event cannot start a second connection.
        g_firstShow = false;
        m_connectPending = true;
        // Posted rather than called, so that the show event finishes before the long connection
        // begins.
        gui::PostMessageTo(this, gui::WM_USER_CONNECT);
    }
}

void CConnectionProgressDlg::OnStartConnection() {
    m_connectPending = false;
    m_connecting = true;
    StartAnimation();
    if (m_document != nullptr) {
        m_document->SetConnectionProgress([this] { StepLights(); });
        m_document->UpdateAllViews(CQUORINDoc::kHintConnect);
        // The callback captures this dialog, so the document must not keep it after the update.
        m_document->SetConnectionProgress({});
    }
    StopAnimation();
    m_connecting = false;
    // The result is 0 however the connection went; callers cannot read success from it.
    EndDialog(0);
}

void CConnectionProgressDlg::StartAnimation() {
    // The animation may already have drawn its full set for an earlier dialog, while this dialog's
    // labels start empty.
    CConnectionLights::Process().RequestRedraw();
    // Draws the first step now instead of leaving the pictures blank for the timer's first 500 ms.
    StepLights();
    m_timer.start();
}

void CConnectionProgressDlg::StopAnimation() {
    m_timer.stop();
}

void CConnectionProgressDlg::StepLights() {
    for (const CConnectionLights::Draw& draw : CConnectionLights::Process().Step()) {
        if (auto* picture = ControlAs<QLabel>(draw.control)) {
            picture->setPixmap(m_images.Pixmap(draw.image));
            // The GUI thread may block right after this step, so paint now.
            picture->repaint();
        }
    }
}
