// An image list: equally sized images cut from a bitmap and its mask, drawn normal or
// selected. As with the framework's masked lists, a black mask pixel keeps the image's pixel
// and a white one makes it transparent. A bitmap holds its images side by side, row after row
// when it is taller than one image (row r, column c is image r x columns + c).
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSize>

class QPainter;

namespace gui {

class ImageList {
  public:
    explicit ImageList(QSize imageSize) : m_size(imageSize) {}

    QSize ImageSize() const { return m_size; }
    int Count() const { return static_cast<int>(m_images.size()); }

    // Cuts the bitmap into images, masked by the mask (which must have the bitmap's size; a
    // null mask keeps every pixel), and appends them. Answers the index of the first image
    // added, or -1 when the bitmap is null, not a whole number of images, or the mask does
    // not fit; nothing is added then.
    int Add(const QImage& bitmap, const QImage& mask);
    // Removes one image (the later ones move up); -1 removes all. False for a bad index.
    bool Remove(int index);

    // The image, or a null pixmap past the end. Selected blends it with the highlight colour.
    QPixmap Pixmap(int index, bool selected = false) const;
    // A new icon of the image; a null icon past the end.
    QIcon Icon(int index) const;
    // Draws the image with its top left corner at the point; nothing past the end.
    void Draw(QPainter& painter, int index, QPoint topLeft, bool selected = false) const;

  private:
    QSize m_size;
    QList<QImage> m_images;
};

}  // namespace gui
