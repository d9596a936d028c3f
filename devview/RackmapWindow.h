// CRackmapWindow: the window of a device view control. It owns nothing and decides nothing:
// it hands paint, size, scroll, mouse and key input to its CRackmapCtrl and shows the two
// scroll bars the control sets up.
#pragma once

#include <QAbstractScrollArea>

class CRackmapCtrl;

class CRackmapWindow final : public QAbstractScrollArea {
    Q_OBJECT
  public:
    CRackmapWindow(CRackmapCtrl* control, QWidget* parent);

    // Shows a scroll bar's range 0..max with page and position.
    void SetScrollBar(Qt::Orientation orientation, int max, int page, int pos);
    // The room a picture of that size gets: the window's inside less the scroll bars the
    // picture needs there. Known at once, whereas the viewport takes its size only once the
    // window's deferred resize is delivered.
    QSize ClientSizeFor(QSize picture) const;
    // The control is going: input from now on goes nowhere.
    void Detach() { control_ = nullptr; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void OnAction(Qt::Orientation orientation, int action);

    CRackmapCtrl* control_;
};
