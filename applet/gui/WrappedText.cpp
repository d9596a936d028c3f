#include "applet/gui/WrappedText.h"

#include <algorithm>

namespace gui {

WrappedText::WrappedText(QStringList reserved, QWidget* parent)
    : QLabel(parent), m_reserved(std::move(reserved)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label takes this policy only once it shows a text; the reserved room counts before.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappedText::ReservedHeight(int width) const {
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    const int textWidth = std::max(1, width - margins.left() - margins.right() - extra);
    int height = 0;
    for (const QString& text : m_reserved) {
        const QRect bounds = fontMetrics().boundingRect(
            0, 0, textWidth, 100000, static_cast<int>(alignment()) | Qt::TextWordWrap, text);
        height = std::max(height, bounds.height());
    }
    return height + margins.top() + margins.bottom() + extra;
}

int WrappedText::heightForWidth(int width) const {
    return std::max(QLabel::heightForWidth(width), ReservedHeight(width));
}

QSize WrappedText::sizeHint() const {
    // As a label that showed the widest of the reserved texts would ask: lines of at most 80
    // average characters, narrower while that leaves the text short.
    const QFontMetrics metrics = fontMetrics();
    const int flags = static_cast<int>(alignment()) | Qt::TextWordWrap;
    const int extra = 2 * margin() + contentsMargins().left() + contentsMargins().right();
    const int full = std::min(metrics.averageCharWidth() * 80, maximumWidth()) - extra;
    int width = 0;
    for (const QString& text : m_reserved) {
        QRect bounds = metrics.boundingRect(0, 0, full, 100000, flags, text);
        if (bounds.height() < 4 * metrics.lineSpacing() && bounds.width() > full / 2) {
            bounds = metrics.boundingRect(0, 0, full / 2, 100000, flags, text);
        }
        if (bounds.height() < 2 * metrics.lineSpacing() && bounds.width() > full / 4) {
            bounds = metrics.boundingRect(0, 0, full / 4, 100000, flags, text);
        }
        width = std::max(width, bounds.width() + extra);
    }
    QSize size = QLabel::sizeHint();
    size.setWidth(std::max(size.width(), width));
    size.setHeight(std::max(size.height(), ReservedHeight(size.width())));
    return size;
}

}  // namespace gui
