/*
 * Answers an embedding container for the host document: saving is passed on to the document for
 * embedded items only, and drawing just sets the coordinate window.
 */
#include "applet/QUORINSrvrItem.h"

namespace {
constexpr int kExtent = 340;
}

void CQUORINSrvrItem::Serialize(QDataStream& archive) {
    if (m_embedded && m_document != nullptr) {
        m_document->Serialize(archive);
    }
}

bool CQUORINSrvrItem::OnGetExtent(int aspect, QSize& size) const {
    if (aspect != kContent) {
        return false;
    }
    size = QSize(kExtent, kExtent);
    return true;
}

bool CQUORINSrvrItem::OnDraw(QPainter& painter, QSize) const {
    painter.setWindow(0, 0, kExtent, kExtent);
    return true;
}
