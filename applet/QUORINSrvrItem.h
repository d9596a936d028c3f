// The server item of the host document: what a container that embeds the document asks of it.
// On Linux no container embeds the applet (automation runs over D-Bus), so the item keeps only
// its contract: an embedded item saves the document, a linked one writes nothing; its extent
// is 340 x 340 (HIMETRIC) for the content aspect; it draws nothing.
#pragma once

#include <QDataStream>
#include <QPainter>
#include <QSize>

class CQUORINSrvrItem {
  public:
    // What the item needs of the document.
    class Document {
      public:
        virtual ~Document() = default;
        virtual void Serialize(QDataStream& archive) = 0;
    };

    // The aspects a container may ask for (DVASPECT_*).
    enum Aspect { kContent = 1, kThumbnail = 2, kIcon = 4, kDocPrint = 8 };

    // An item of the document; embedded unless it stands for a link.
    explicit CQUORINSrvrItem(Document* document, bool embedded = true)
        : m_document(document), m_embedded(embedded) {}

    Document* GetDocument() const { return m_document; }
    bool IsEmbedded() const { return m_embedded; }

    void Serialize(QDataStream& archive);
    // The content's extent (340 x 340); false, and size unchanged, for the other aspects.
    bool OnGetExtent(int aspect, QSize& size) const;
    // Maps the drawing to a 340 x 340 window and draws nothing.
    bool OnDraw(QPainter& painter, QSize size) const;

  private:
    Document* m_document;
    bool m_embedded;
};
