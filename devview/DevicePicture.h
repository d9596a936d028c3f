// CDevicePicture: the picture engine of the device view control.
//
// A picture file holds one background picture, a set of components (small images with two
// frames each, such as a drive in one state, normal and marked) and a set of items (places on
// the picture, such as drive bays, each showing one component), all cut from one 8-bit bitmap
// at the end of the file. The engine loads such a file, keeps the component and item tables,
// draws them and finds the item under a point. It is a plain class: tests drive it without a
// window, and the control (CRackmapCtrl) wraps it.
//
// The file is trusted in nothing: every count, rectangle and bitmap field is checked against
// the real size of the file before use, and a file that fails a check loads nothing.
//
// The tables grow over successive loads and never shrink: an item listed again keeps its state
// and shown component; an item that a new file does not list stays hidden.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct PictureComponent {
    QImage frames;  // both frames, side by side (2w x h) or stacked (w x 2h); null when released
    std::uint32_t id = 0;
    std::uint16_t x = 0;  // frame geometry in the embedded bitmap
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t orientation = 0;  // 0 side by side, else stacked

    // Top-left of frame 0 (state 0) or frame 1 (any other state) inside frames.
    QPoint FrameOrigin(std::int32_t state) const;
};

struct PictureItem {
    static constexpr std::uint32_t kHidden = 1;

    int shownComponent = 0;    // index into the component table, always valid
    int defaultComponent = 0;  // likewise
    std::uint16_t x = 0;       // relative to the picture's top-left
    std::uint16_t y = 0;
    std::uint32_t flags = 0;
    std::uint32_t id = 0;
    // Hit rectangle relative to the picture; left and top inside, right and bottom outside.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t state = 0;  // 0 draws frame 0, anything else frame 1

    bool Hidden() const { return (flags & kHidden) != 0; }
};

class CDevicePicture {
  public:
    static constexpr std::uint16_t kPaletteVersion = 0x300;
    // Larger files are refused rather than read into memory.
    static constexpr std::int64_t kMaxFileBytes = 64ll << 20;

    CDevicePicture() = default;
    CDevicePicture(const CDevicePicture&) = delete;
    CDevicePicture& operator=(const CDevicePicture&) = delete;

    // Loads a picture file and answers the picture's size, or (1, 0) when the file could not
    // be opened or failed a check. A file that opens but fails a check is reported through the
    // bitmap error handler. In every failed case nothing is drawn and all items are hidden.
    QSize LoadConfigurationFile(const QString& path);

    // Where LoadConfigurationFile looks for path, in order: an absolute path as given, then its
    // file name in the program's folder and the installed data folder; a relative path only
    // below those two folders. Never the current folder or PATH.
    static QStringList Candidates(const QString& path);
    static QString ProgramDir();
    static QString DataDir();

    // Index of the first used entry with that id, or -1.
    int FindComponent(std::uint32_t id) const;
    int FindItem(std::uint32_t id) const;

    // The first used item with that id takes state and shows the component whose id is
    // component; its hit rectangle follows the component's size. Nothing changes while no file
    // is loaded, for an unknown item, or for an unknown component.
    void SetComponent(std::uint32_t item, std::uint32_t component, std::int32_t state);
    // Id of the component the item shows, or -1 for an unknown item.
    std::int64_t GetItemStatus(std::uint32_t item) const;
    // The item's state, or -1 for an unknown item.
    std::int64_t GetItemState(std::uint32_t item) const;
    // Every used item shows its default component again.
    void ResetItems();
    const PictureComponent& GetItemComponent(const PictureItem& item) const;

    // Draws the picture and every visible item into bounds: centred on an axis where bounds
    // are at least as large as the picture, else at the scroll offset. Remembers the origin.
    void Draw(QPainter& painter, const QRect& bounds, int hOffset, int vOffset);
    // The first used item (in table order, hidden or not) whose hit rectangle, moved by the
    // last draw origin, holds the point; none while no file is loaded.
    const PictureItem* HitTest(int x, int y) const;

    // The logical palette: version 0x300 (u16), entry count n (u16), n entries of red, green,
    // blue and flags 0, then four bytes of 0 (4n + 8 bytes; n is 0 before a bitmap loaded).
    std::vector<std::uint8_t> PaletteBytes() const;

    // Called when a file was opened but is not a valid picture file.
    void SetBitmapErrorHandler(std::function<void()> handler) {
        errorHandler_ = std::move(handler);
    }

    bool IsLoaded() const { return loaded_; }
    QPoint DrawOrigin() const { return origin_; }
    const PictureComponent& Picture() const { return picture_; }
    std::vector<PictureItem> UsedItems() const {
        return {items_.begin(), items_.begin() + usedItems_};
    }
    std::vector<PictureComponent> UsedComponents() const {
        return {components_.begin(), components_.begin() + usedComponents_};
    }

    struct Record;
    struct ParsedFile;
    // Parses and checks a whole picture file held in memory; nullopt when any check fails.
    static std::optional<ParsedFile> Parse(const QByteArray& file);
    // The bitmap file at offset start of file, as 32-bit colour, with its colour table;
    // nullopt unless it is an uncompressed 8-bit bitmap of at most 256 colours that fits.
    static std::optional<std::pair<QImage, std::vector<QRgb>>> LoadEmbeddedBitmap(
        const QByteArray& file, std::int64_t start);

  private:
    void ShowBitmapError();
    void Apply(const ParsedFile& parsed);

    std::vector<QRgb> palette_;
    int usedComponents_ = 0;
    int usedItems_ = 0;
    std::vector<PictureComponent> components_;
    std::vector<PictureItem> items_;
    PictureComponent picture_;
    QPoint origin_;
    bool loaded_ = false;
    std::function<void()> errorHandler_;
};

struct CDevicePicture::Record {
    std::uint32_t id = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;   // components; for items the low half of the default component
    std::uint16_t height = 0;  // components; for items the high half of the default component
    std::uint32_t last = 0;    // orientation of a component, flags of an item

    std::uint32_t DefaultComponent() const { return width | (std::uint32_t{height} << 16); }
};

struct CDevicePicture::ParsedFile {
    Record picture;
    std::vector<Record> components;
    std::vector<Record> items;
    QImage bitmap;  // the embedded bitmap as 32-bit colour
    std::vector<QRgb> palette;
};
