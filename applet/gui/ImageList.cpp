/*
 * Cuts a bitmap into equal tiles, turns the masked pixels transparent once while adding, and keeps
 * each tile as its own ARGB image. Drawing and icons both go through Pixmap, which checks the
 * index and answers a null pixmap that Icon and Draw pass on as a null icon or no drawing. Indexes
 * are positions in the list, so removing an image shifts those after it.
 */
#include "applet/gui/ImageList.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace gui {

int ImageList::Add(const QImage& bitmap, const QImage& mask) {
    // The empty-size test must come before the remainders, which would divide by zero for a zero
    // width or height.
    if (bitmap.isNull() || m_size.isEmpty() || bitmap.width() % m_size.width() != 0 ||
        bitmap.height() % m_size.height() != 0) {
        return -1;
    }
    if (!mask.isNull() && mask.size() != bitmap.size()) {
        return -1;
    }
    // Both formats store a pixel as one 32-bit QRgb, which the scan-line casts below rely on.
    const QImage colour = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QImage stencil = mask.isNull() ? QImage() : mask.convertToFormat(QImage::Format_RGB32);
    const int first = Count();
    const int columns = bitmap.width() / m_size.width();
    const int rows = bitmap.height() / m_size.height();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // With 16x16 images in a 48x32 bitmap there are 3 columns and 2 rows; r = 1, c = 1
            // starts at (16, 16) and becomes image 4 of this bitmap.
            const QPoint origin(c * m_size.width(), r * m_size.height());
            QImage image = colour.copy(QRect(origin, m_size));
            if (!stencil.isNull()) {
                for (int y = 0; y < m_size.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                    const auto* maskLine =
                        reinterpret_cast<const QRgb*>(stencil.constScanLine(origin.y() + y));
                    for (int x = 0; x < m_size.width(); ++x) {
                        // Greys count too: a level of 127 keeps the pixel and 128 clears it.
                        if (qGray(maskLine[origin.x() + x]) >= 128) {
                            line[x] = qRgba(0, 0, 0, 0);
                        }
                    }
                }
            }
            m_images.append(image);
        }
    }
    return first;
}

bool ImageList::Remove(int index) {
    if (index == -1) {
        m_images.clear();
        return true;
    }
    if (index < 0 || index >= Count()) {
        return false;
    }
    m_images.removeAt(index);
    return true;
}

QPixmap ImageList::Pixmap(int index, bool selected) const {
    if (index < 0 || index >= Count()) {
        return QPixmap();
    }
    // A copy: painting the highlight detaches it, so the stored image stays unselected.
    QImage image = m_images[index];
    if (selected) {
        // Half the highlight colour over the image's own pixels, as selected items look.
        QPainter painter(&image);
        // SourceAtop keeps the alpha of the image, so masked pixels stay transparent instead of
        // showing a highlighted rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
        highlight.setAlphaF(0.5);
        painter.fillRect(image.rect(), highlight);
    }
    return QPixmap::fromImage(image);
}

QIcon ImageList::Icon(int index) const {
    const QPixmap pixmap = Pixmap(index);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

void ImageList::Draw(QPainter& painter, int index, QPoint topLeft, bool selected) const {
    const QPixmap pixmap = Pixmap(index, selected);
    if (!pixmap.isNull()) {
        painter.drawPixmap(topLeft, pixmap);
    }
}

}  // namespace gui
