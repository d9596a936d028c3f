/*
 * Passes the widget's paint, size, show, mouse, key-release and scroll bar input to the control
 * and shows the scroll state the control decides on. A bar action goes out as a scroll code with
 * the thumb position, and the bar is then set to the position the control settled on. The control
 * draws the picture in paintEvent, so a scroll only asks for a repaint. Every handler that calls
 * the control tests control_ first, because Detach clears it while the widget may live on.
 */
#include "devview/RackmapWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "devview/RackmapCtrl.h"
#include "devview/RackmapIds.h"

CRackmapWindow::CRackmapWindow(CRackmapCtrl* control, QWidget* parent)
    : QAbstractScrollArea(parent), control_(control) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and the control would get no
    // EVENT_MMOVE for plain hovering.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the viewport before a paint, so OnDraw has to fill the whole rectangle
    // it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        QScrollBar* bar = o == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
        bar->setSingleStep(1);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, o](int action) { OnAction(o, action); });
    }
}

// With max 500 and page 200 the bar runs 0..300, so its last position still shows a full page. A
// page as large as max gives 0..0, which hides the bar under Qt's default policy.
void CRackmapWindow::SetScrollBar(Qt::Orientation orientation, int max, int page, int pos) {
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    // The control's range counts the whole picture; the bar's range counts thumb positions.
    // (Setting them emits no action, so this does not scroll the control again.)
    bar->setRange(0, std::max(0, max - page));
    bar->setPageStep(std::max(page, 1));
    // Comes after setRange because setValue clamps to the range then in force.
    bar->setValue(pos);
    viewport()->update();
}

// Starts from the room without any bars. With 400x300 inside, bars 15 thick and a picture of
// 390x500, the height needs a vertical bar; that leaves 385 for a width of 390, so a horizontal
// bar follows and the result is 385x285.
QSize CRackmapWindow::ClientSizeFor(QSize picture) const {
    QSize size = maximumViewportSize();
    const int barHeight = horizontalScrollBar()->sizeHint().height();
    const int barWidth = verticalScrollBar()->sizeHint().width();
    bool horizontal = picture.width() > size.width();
    bool vertical = picture.height() > size.height();
    // One bar may take the room that the picture needed in the other direction.
    horizontal = horizontal || (vertical && picture.width() > size.width() - barWidth);
    // One pass is enough: the step above adds a horizontal bar only when vertical is already true.
    vertical = vertical || (horizontal && picture.height() > size.height() - barHeight);
    if (horizontal) {
        size.rheight() -= barHeight;
    }
    if (vertical) {
        size.rwidth() -= barWidth;
    }
    // A window smaller than its bars would otherwise give a negative size.
    return size.expandedTo(QSize(0, 0));
}

void CRackmapWindow::OnAction(Qt::Orientation orientation, int action) {
    if (control_ == nullptr) {
        return;
    }
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    int code = -1;
    // Both orientations share these codes: a step left goes out as SB_LINEUP, but through
    // OnHScroll.
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            code = CRackmapCtrl::SB_LINEUP;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            code = CRackmapCtrl::SB_LINEDOWN;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code = CRackmapCtrl::SB_PAGEUP;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code = CRackmapCtrl::SB_PAGEDOWN;
            break;
        case QAbstractSlider::SliderMove:
            code = CRackmapCtrl::SB_THUMBTRACK;
            break;
        case QAbstractSlider::SliderToMinimum:
            code = CRackmapCtrl::SB_TOP;
            break;
        case QAbstractSlider::SliderToMaximum:
            code = CRackmapCtrl::SB_BOTTOM;
            break;
        default:
            return;
    }
    // The bar has already moved by its own rule; the control's rule decides where it stays.
    const int thumb = bar->sliderPosition();
    const CRackmapCtrl::ScrollBar& state =
        orientation == Qt::Horizontal ? control_->HorizontalBar() : control_->VerticalBar();
    if (orientation == Qt::Horizontal) {
        control_->OnHScroll(code, thumb);
    } else {
        control_->OnVScroll(code, thumb);
    }
    // Qt emits actionTriggered before it takes the slider position as the bar's value, so the
    // position written here is the one that lasts.
    bar->setSliderPosition(state.pos);
}

void CRackmapWindow::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    if (control_ != nullptr) {
        control_->OnDraw(painter, viewport()->rect());
    }
}

void CRackmapWindow::resizeEvent(QResizeEvent* event) {
    if (control_ != nullptr) {
        // The viewport already has its new size here, with the visible bars taken off.
        control_->OnSize(viewport()->width(), viewport()->height());
    }
    QAbstractScrollArea::resizeEvent(event);
}

void CRackmapWindow::showEvent(QShowEvent* event) {
    if (control_ != nullptr) {
        control_->OnShow();
    }
    QAbstractScrollArea::showEvent(event);
}

// Qt leaves the released button out of buttons(), so only the id tells the control which one it
// was. Other buttons keep id 0 and go to the base class alone.
void CRackmapWindow::mouseReleaseEvent(QMouseEvent* event) {
    int id = 0;
    switch (event->button()) {
        case Qt::LeftButton:
            id = rackmap::EVENT_LMOUSEBUTTON;
            break;
        case Qt::MiddleButton:
            id = rackmap::EVENT_MMOUSEBUTTON;
            break;
        case Qt::RightButton:
            id = rackmap::EVENT_RMOUSEBUTTON;
            break;
        default:
            break;
    }
    if (id != 0 && control_ != nullptr) {
        const QPoint p = event->position().toPoint();
        control_->OnMouseEvent(id, p.x(), p.y(),
                               CRackmapCtrl::MouseFlags(event->buttons(), event->modifiers()));
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// Qt delivers release, double click, release, so the control also gets a left button event before
// and after this one.
void CRackmapWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && control_ != nullptr) {
        const QPoint p = event->position().toPoint();
        control_->OnMouseEvent(rackmap::EVENT_LMOUSEDBLCLICK, p.x(), p.y(),
                               CRackmapCtrl::MouseFlags(event->buttons(), event->modifiers()));
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void CRackmapWindow::mouseMoveEvent(QMouseEvent* event) {
    if (control_ != nullptr) {
        const QPoint p = event->position().toPoint();
        control_->OnMouseEvent(rackmap::EVENT_MMOVE, p.x(), p.y(),
                               CRackmapCtrl::MouseFlags(event->buttons(), event->modifiers()));
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CRackmapWindow::keyPressEvent(QKeyEvent* event) {
    // Keys do not scroll the picture; they go on to the host.
    QWidget::keyPressEvent(event);
}

// A false answer from OnKeyUp means the control used up the key, and the event stops here.
// Auto-repeat releases skip the control, so a held key counts once.
void CRackmapWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat() && control_ != nullptr &&
        !control_->OnKeyUp(CRackmapCtrl::VirtualKey(event->key()),
                           CRackmapCtrl::ShiftState(event->modifiers()))) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

// The offsets go unused: the whole viewport is redrawn instead of shifting its pixels.
void CRackmapWindow::scrollContentsBy(int, int) {
    viewport()->update();
}
