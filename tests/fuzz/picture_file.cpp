// Picture files of the device view, loaded as the control loads them and then used: drawn,
// hit-tested, their items switched between components.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <string>

#include "devview/DevicePicture.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const QString& PicturePath() {
    static const QString path = QString::fromStdString(FuzzScratchDirectory() + "/picture.bpv");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Every check is in the parser; only a file that passes them is loaded from disk and used,
    // which keeps the fuzzer off the file system for most inputs.
    if (!CDevicePicture::Parse(bytes).has_value()) {
        return 0;
    }
    {
        QFile file(PicturePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    CDevicePicture picture;
    bool refused = false;
    picture.SetBitmapErrorHandler([&refused] { refused = true; });
    picture.LoadConfigurationFile(PicturePath());
    FUZZ_CHECK(picture.IsLoaded() && !refused);
    QImage canvas(96, 64, QImage::Format_ARGB32);
    canvas.fill(0);
    {
        QPainter painter(&canvas);
        picture.Draw(painter, canvas.rect(), 3, 2);
    }
    const std::vector<PictureComponent> components = picture.UsedComponents();
    for (const PictureItem& item : picture.UsedItems()) {
        picture.HitTest(item.left, item.top);
        for (const PictureComponent& component : components) {
            picture.SetComponent(item.id, component.id, 1);
        }
    }
    picture.ResetItems();
    picture.PaletteBytes();
    return 0;
}
