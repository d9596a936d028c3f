/*
 * Builds resource paths from numeric ids and loads the images through Qt, answering null objects
 * for ids that have none.
 */
#include "applet/gui/Resources.h"

#include <QFile>

namespace gui {

QImage LoadBitmapResource(int id) {
    return QImage(QStringLiteral(":/bitmaps/%1.png").arg(id));
}

QImage LoadBitmapMaskResource(int id) {
    return QImage(QStringLiteral(":/bitmaps/%1_mask.png").arg(id));
}

QIcon LoadIconResource(int id) {
    const QString large = QStringLiteral(":/icons/%1.png").arg(id);
    if (!QFile::exists(large)) {
        // Tested first because a QIcon made from a missing file name is not null.
        return QIcon();
    }
    QIcon icon(large);
    const QString small = QStringLiteral(":/icons/%1_16.png").arg(id);
    if (QFile::exists(small)) {
        icon.addFile(small);
    }
    return icon;
}

}  // namespace gui
