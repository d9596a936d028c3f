// A word-wrapped plain-text static that keeps room for the longest of the texts it may show,
// so that a page keeps its size, and nothing on it moves, whatever the static shows: a page's
// description of the choice made, an instruction that depends on the path.
#pragma once

#include <QLabel>
#include <QStringList>

namespace gui {

class WrappedText : public QLabel {
    Q_OBJECT
  public:
    // `reserved`: every text the static may show (the one shown need not be among them).
    WrappedText(QStringList reserved, QWidget* parent);

    const QStringList& Reserved() const { return m_reserved; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  private:
    // The height of the tallest reserved text at that width, margins included.
    int ReservedHeight(int width) const;

    QStringList m_reserved;
};

}  // namespace gui
