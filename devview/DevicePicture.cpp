/*
 * Loads a picture file into component and item tables, draws them and maps points back to items.
 * LoadConfigurationFile opens the first usable candidate, Parse turns its bytes into a ParsedFile
 * without touching the object, and Apply merges that into the tables by id, so a rejected file
 * cannot leave them half changed. Items refer to components by index, which stays valid because
 * entries are never removed or reordered. loaded_ gates SetComponent, Draw and HitTest, and
 * HitTest relies on the origin_ that the last Draw stored.
 */
#include "devview/DevicePicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <filesystem>

#ifndef TARVO_PICTURE_DIR
// The build can define another folder; this value holds when it does not.
#define TARVO_PICTURE_DIR "/usr/local/share/tarvo"
#endif

namespace {

// Fixed layout: a 512-byte header, then 16-byte records, then the bitmap. All offsets are 64-bit
// so that sums of 32-bit file fields cannot wrap before they are compared with the file size.
constexpr std::int64_t kHeaderBytes = 512;
constexpr std::int64_t kRecordBytes = 16;
constexpr std::int64_t kFileHeaderBytes = 14;
constexpr std::int64_t kInfoHeaderBytes = 40;
// Header offsets of the two record counts. The count at 0x20 includes the picture record itself,
// so a value of 3 means one picture and two components; the one at 0x24 counts the items.
constexpr std::int64_t kCountN = 0x20;
constexpr std::int64_t kCountM = 0x24;

// Little-endian reads at offsets the caller has checked against the buffer.
std::uint16_t U16(const QByteArray& b, std::int64_t at) {
    // Bytes are combined one by one, so neither the alignment of the offset nor the byte order of
    // the machine matters.
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const QByteArray& b, std::int64_t at) {
    return U16(b, at) | (std::uint32_t{U16(b, at + 2)} << 16);
}
std::int32_t I32(const QByteArray& b, std::int64_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}

// The caller must have checked that 16 bytes are available at this offset. One layout serves
// pictures, components and items; for an item, the width and height slots together carry a
// component id.
CDevicePicture::Record ReadRecord(const QByteArray& b, std::int64_t at) {
    return {U32(b, at),     U16(b, at + 4),  U16(b, at + 6),
            U16(b, at + 8), U16(b, at + 10), U32(b, at + 12)};
}

// Whether a rectangle of w x h at (x, y) lies inside the bitmap.
bool Inside(const QImage& bitmap, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    // Checks the far edges only: x, y, w and h come from unsigned 16-bit fields, so they cannot be
    // negative, and 64-bit sums cannot overflow. A rectangle that ends exactly at the bitmap's
    // edge passes.
    return x + w <= bitmap.width() && y + h <= bitmap.height();
}

}  // namespace

std::optional<std::pair<QImage, std::vector<QRgb>>> CDevicePicture::LoadEmbeddedBitmap(
    const QByteArray& file, std::int64_t start) {
    const std::int64_t size = file.size();
    // The two headers take 54 bytes, and this must hold before any of their fields is read. 0x4D42
    // is "BM" read as a little-endian number.
    if (size - start < kFileHeaderBytes + kInfoHeaderBytes || U16(file, start) != 0x4D42) {
        return std::nullopt;
    }
    // The pixel offset counts from the start of the bitmap, not of the picture file, so start is
    // added wherever it is used.
    const std::int64_t pixelOffset = U32(file, start + 10);
    const std::int64_t info = start + kFileHeaderBytes;
    const std::int32_t width = I32(file, info + 4);
    const std::int32_t height = I32(file, info + 8);
    const std::uint16_t bits = U16(file, info + 14);
    const std::uint32_t compression = U32(file, info + 16);
    std::int64_t imageBytes = U32(file, info + 20);
    std::int64_t colours = U32(file, info + 32);
    if (U32(file, info) != kInfoHeaderBytes || bits != 8 || compression != 0 || colours > 256) {
        return std::nullopt;
    }
    // Top-down (negative height) and empty bitmaps are not picture files.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
        return std::nullopt;
    }
    // In a bitmap header, zero colours stands for the full 256 of an 8-bit image.
    if (colours == 0) {
        colours = 256;
    }
    // Rows are padded to a multiple of four bytes: a width of 5 gives (40 + 31) / 32 * 4 = 8
    // bytes.
    const std::int64_t stride = (std::int64_t{width} * 8 + 31) / 32 * 4;
    const std::int64_t rowBytes = stride * height;
    // An uncompressed bitmap may leave its image size at zero, so the size is worked out from the
    // rows.
    if (imageBytes == 0) {
        imageBytes = rowBytes;
    }
    const std::int64_t table = info + kInfoHeaderBytes;
    // The loops below index without further checks, so the colour table and all the rows must lie
    // inside the file. A stated size smaller than the rows need is refused, while a larger one is
    // accepted if the file holds it.
    if (imageBytes < rowBytes || table + colours * 4 > size ||
        start + pixelOffset + imageBytes > size) {
        return std::nullopt;
    }

    std::vector<QRgb> palette(static_cast<std::size_t>(colours));
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    for (std::int64_t i = 0; i < colours; ++i) {
        const unsigned char* q = bytes + table + i * 4;  // blue, green, red, reserved
        palette[static_cast<std::size_t>(i)] = qRgb(q[2], q[1], q[0]);
    }
    QImage image(width, height, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, and scanLine could not be used on it.
    if (image.isNull()) {
        return std::nullopt;
    }
    const unsigned char* pixels = bytes + start + pixelOffset;
    for (int row = 0; row < height; ++row) {
        // Rows are stored bottom-up.
        const unsigned char* src = pixels + static_cast<std::int64_t>(height - 1 - row) * stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < width; ++col) {
            // An index past the colour table has no colour; black keeps it harmless.
            dst[col] = src[col] < colours ? palette[src[col]] : qRgb(0, 0, 0);
        }
    }
    return std::make_pair(std::move(image), std::move(palette));
}

// Any state other than 0 selects the second frame, which starts one width to the right or one
// height down. For stacked 40 x 20 frames, state 2 gives (0, 20).
QPoint PictureComponent::FrameOrigin(std::int32_t state) const {
    if (state == 0) {
        return {0, 0};
    }
    return orientation == 0 ? QPoint(width, 0) : QPoint(0, height);
}

// Works in local storage and returns on the first failed check, so the caller can keep its own
// state until the whole file has passed.
std::optional<CDevicePicture::ParsedFile> CDevicePicture::Parse(const QByteArray& file) {
    const std::int64_t size = file.size();
    if (size < kHeaderBytes) {
        return std::nullopt;
    }
    const std::int64_t n = U32(file, kCountN);
    const std::int64_t m = U32(file, kCountM);
    // No picture record means no picture; the bitmap must follow the records.
    const std::int64_t bitmapStart = kHeaderBytes + kRecordBytes * (n + m);
    if (n < 1 || bitmapStart > size) {
        return std::nullopt;
    }
    ParsedFile parsed;
    parsed.picture = ReadRecord(file, kHeaderBytes);
    // Record 0 is the picture, so components start at 1, and the items follow directly after the
    // last component.
    for (std::int64_t i = 1; i < n; ++i) {
        parsed.components.push_back(ReadRecord(file, kHeaderBytes + kRecordBytes * i));
    }
    for (std::int64_t i = 0; i < m; ++i) {
        parsed.items.push_back(ReadRecord(file, kHeaderBytes + kRecordBytes * (n + i)));
    }
    auto bitmap = LoadEmbeddedBitmap(file, bitmapStart);
    if (!bitmap) {
        return std::nullopt;
    }
    parsed.bitmap = std::move(bitmap->first);
    parsed.palette = std::move(bitmap->second);

    const Record& p = parsed.picture;
    if (!Inside(parsed.bitmap, p.x, p.y, p.width, p.height)) {
        return std::nullopt;
    }
    for (const Record& c : parsed.components) {
        const bool sideBySide = c.last == 0;
        // The rectangle must cover both frames, not just the one named by width and height. A 40 x
        // 20 component side by side needs 80 x 20 in the bitmap, and a stacked one 40 x 40.
        if (!Inside(parsed.bitmap, c.x, c.y, std::int64_t{c.width} * (sideBySide ? 2 : 1),
                    std::int64_t{c.height} * (sideBySide ? 1 : 2))) {
            return std::nullopt;
        }
    }
    // Every item must show a component of this file from the start.
    for (const Record& item : parsed.items) {
        const std::uint32_t want = item.DefaultComponent();
        // Components left over from an earlier file do not count here. Apply depends on this
        // check: it stores the result of FindComponent as an index without testing for -1.
        if (std::none_of(parsed.components.begin(), parsed.components.end(),
                         [&](const Record& c) { return c.id == want; })) {
            return std::nullopt;
        }
    }
    return parsed;
}

QString CDevicePicture::ProgramDir() {
    std::error_code ec;
    // On Linux this link names the running executable, so the folder does not depend on the
    // current directory. If it cannot be read, the empty result makes Candidates skip the folder.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QString() : QString::fromStdString(exe.parent_path().string());
}

QString CDevicePicture::DataDir() {
    return QStringLiteral(TARVO_PICTURE_DIR);
}

// For "/a/b.pic" the list is that path, then b.pic in the program's folder, then b.pic in the data
// folder. An empty path gives an empty list, which the loader treats as a file that would not
// open.
QStringList CDevicePicture::Candidates(const QString& path) {
    QStringList out;
    if (path.isEmpty()) {
        return out;
    }
    const QStringList dirs = {ProgramDir(), DataDir()};
    if (QDir::isAbsolutePath(path)) {
        out << path;
        const QString name = QFileInfo(path).fileName();
        for (const QString& dir : dirs) {
            if (!dir.isEmpty() && !name.isEmpty()) {
                out << dir + '/' + name;
            }
        }
    } else {
        for (const QString& dir : dirs) {
            if (!dir.isEmpty()) {
                out << dir + '/' + path;
            }
        }
    }
    return out;
}

QSize CDevicePicture::LoadConfigurationFile(const QString& path) {
    // Whatever the outcome, the old frames go and every item is hidden until the new file
    // lists it.
    for (PictureComponent& c : components_) {
        c.frames = QImage();
    }
    for (PictureItem& item : items_) {
        item.flags |= PictureItem::kHidden;
    }
    picture_ = PictureComponent();
    // Cleared before the first possible return, so an early exit leaves nothing to draw or hit.
    loaded_ = false;

    QFile file;
    for (const QString& candidate : Candidates(path)) {
        file.setFileName(candidate);
        // A candidate that is not a regular file, or that fails to open, is passed over for the
        // next one. The loop stops with the file still open, and the test below relies on that.
        if (QFileInfo(candidate).isFile() && file.open(QIODevice::ReadOnly)) {
            break;
        }
    }
    if (!file.isOpen()) {
        return {1, 0};
    }
    // Reached once a file has opened, so the old palette survives a load that finds no file, while
    // a file that fails its checks leaves the palette empty.
    palette_.clear();
    // Read it all at once: the checks then hold for exactly the bytes that are used. A read asks
    // for no more than the file holds (one byte over the cap shows a file that is too big), so
    // that a small picture does not cost a buffer of the cap's size.
    QByteArray bytes = file.read(std::min<qint64>(file.size(), kMaxFileBytes) + 1);
    file.close();
    std::optional<ParsedFile> parsed;
    // One byte more than the cap means the file is too big; parsed then stays empty and takes the
    // same error path as a damaged file.
    if (bytes.size() <= kMaxFileBytes) {
        parsed = Parse(bytes);
    }
    if (!parsed) {
        // The handler may run an event loop of its own. The old picture is already dropped and
        // loaded_ is false, so a paint during that time draws no picture.
        ShowBitmapError();
        return {1, 0};
    }
    Apply(*parsed);
    loaded_ = true;
    return {picture_.width, picture_.height};
}

// Expects a ParsedFile that passed Parse. Components go first, because items look up their indexes
// and sizes in the component table.
void CDevicePicture::Apply(const ParsedFile& parsed) {
    palette_ = parsed.palette;
    const Record& p = parsed.picture;
    picture_.id = p.id;
    picture_.x = p.x;
    picture_.y = p.y;
    picture_.width = p.width;
    picture_.height = p.height;
    picture_.orientation = 0;
    // copy makes an image with its own pixels, so the whole bitmap need not be kept once the parts
    // are cut out.
    picture_.frames = parsed.bitmap.copy(p.x, p.y, p.width, p.height);

    for (const Record& r : parsed.components) {
        // A known id is overwritten in place, which keeps the indexes held by items valid; a new
        // id is appended. If one file lists an id twice, the later record wins.
        int index = FindComponent(r.id);
        if (index < 0) {
            index = usedComponents_++;
            if (index == static_cast<int>(components_.size())) {
                components_.emplace_back();
            }
        }
        PictureComponent& c = components_[static_cast<std::size_t>(index)];
        c.id = r.id;
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        c.orientation = r.last;
        const bool sideBySide = r.last == 0;
        c.frames = parsed.bitmap.copy(r.x, r.y, r.width * (sideBySide ? 2 : 1),
                                      r.height * (sideBySide ? 1 : 2));
    }

    for (const Record& r : parsed.items) {
        int index = FindItem(r.id);
        // Only a new item gets its default and shown component from the file. A known one keeps
        // both, along with its state, and takes just the new place and flags.
        if (index < 0) {
            index = usedItems_++;
            if (index == static_cast<int>(items_.size())) {
                items_.emplace_back();
            }
            PictureItem& fresh = items_[static_cast<std::size_t>(index)];
            fresh = PictureItem();
            fresh.id = r.id;
            fresh.defaultComponent = FindComponent(r.DefaultComponent());  // checked by Parse
            fresh.shownComponent = fresh.defaultComponent;
        }
        PictureItem& item = items_[static_cast<std::size_t>(index)];
        // The file gives positions in bitmap coordinates, and they are stored relative to the
        // picture: an item at 120 with the picture at 20 ends up at 100.
        item.x = static_cast<std::uint16_t>(r.x - p.x);
        item.y = static_cast<std::uint16_t>(r.y - p.y);
        // Replaces the flags whole, which also lifts the hidden bit set at the start of the load
        // unless the record sets it again.
        item.flags = r.last;
        const PictureComponent& shown = GetItemComponent(item);
        item.left = item.x;
        item.top = item.y;
        item.right = item.x + shown.width;
        item.bottom = item.y + shown.height;
    }
}

void CDevicePicture::ShowBitmapError() {
    // Calling an empty std::function throws, so a picture without a handler fails silently.
    if (errorHandler_) {
        errorHandler_();
    }
}

int CDevicePicture::FindComponent(std::uint32_t id) const {
    for (int i = 0; i < usedComponents_; ++i) {
        if (components_[static_cast<std::size_t>(i)].id == id) {
            return i;
        }
    }
    return -1;
}

int CDevicePicture::FindItem(std::uint32_t id) const {
    for (int i = 0; i < usedItems_; ++i) {
        if (items_[static_cast<std::size_t>(i)].id == id) {
            return i;
        }
    }
    return -1;
}

// All conditions are tested before the first write, so an ignored call leaves the item whole.
// Flags are not touched: a hidden item takes the new component and state but stays hidden.
void CDevicePicture::SetComponent(std::uint32_t item, std::uint32_t component, std::int32_t state) {
    const int i = FindItem(item);
    const int c = FindComponent(component);
    if (!loaded_ || i < 0 || c < 0) {
        return;
    }
    PictureItem& it = items_[static_cast<std::size_t>(i)];
    it.state = state;
    it.shownComponent = c;
    const PictureComponent& shown = components_[static_cast<std::size_t>(c)];
    it.left = it.x;
    it.top = it.y;
    it.right = it.x + shown.width;
    it.bottom = it.y + shown.height;
}

// The wider result keeps -1 apart from every 32-bit id, including 0xFFFFFFFF.
std::int64_t CDevicePicture::GetItemStatus(std::uint32_t item) const {
    const int i = FindItem(item);
    return i < 0 ? std::int64_t{-1}
                 : std::int64_t{GetItemComponent(items_[static_cast<std::size_t>(i)]).id};
}

std::int64_t CDevicePicture::GetItemState(std::uint32_t item) const {
    const int i = FindItem(item);
    return i < 0 ? -1 : items_[static_cast<std::size_t>(i)].state;
}

void CDevicePicture::ResetItems() {
    for (int i = 0; i < usedItems_; ++i) {
        PictureItem& item = items_[static_cast<std::size_t>(i)];
        // The state stays as it is, so an item with a nonzero state goes on to draw the second
        // frame of its default component.
        item.shownComponent = item.defaultComponent;
    }
}

const PictureComponent& CDevicePicture::GetItemComponent(const PictureItem& item) const {
    return components_[static_cast<std::size_t>(item.shownComponent)];
}

void CDevicePicture::Draw(QPainter& painter, const QRect& bounds, int hOffset, int vOffset) {
    if (!loaded_) {
        return;
    }
    const int w = picture_.width;
    const int h = picture_.height;
    // An 800-wide area and a 600-wide picture give an origin of 100. Where the area is narrower,
    // the offset applies instead; it is zero or negative when scrolled, which moves the picture
    // left. Each axis is decided on its own.
    origin_.setX(bounds.width() < w ? hOffset : (bounds.width() - w) / 2);
    origin_.setY(bounds.height() < h ? vOffset : (bounds.height() - h) / 2);
    if (!picture_.frames.isNull()) {
        painter.drawImage(origin_, picture_.frames);
    }
    for (int i = 0; i < usedItems_; ++i) {
        const PictureItem& item = items_[static_cast<std::size_t>(i)];
        const PictureComponent& c = GetItemComponent(item);
        // Frames are null for a component that the current file did not list, though its table
        // entry and size remain.
        if (item.Hidden() || c.frames.isNull()) {
            continue;
        }
        painter.drawImage(origin_ + QPoint(item.x, item.y), c.frames,
                          QRect(c.FrameOrigin(item.state), QSize(c.width, c.height)));
    }
}

const PictureItem* CDevicePicture::HitTest(int x, int y) const {
    if (!loaded_) {
        return nullptr;
    }
    // Widened first, so that the subtraction cannot overflow for extreme coordinates.
    const std::int64_t px = std::int64_t{x} - origin_.x();
    const std::int64_t py = std::int64_t{y} - origin_.y();
    for (int i = 0; i < usedItems_; ++i) {
        const PictureItem& item = items_[static_cast<std::size_t>(i)];
        // The half-open test keeps neighbours apart: an item at 100 with width 40 holds 100 to
        // 139, and 140 belongs to the next.
        if (px >= item.left && px < item.right && py >= item.top && py < item.bottom) {
            return &item;
        }
    }
    return nullptr;
}

std::vector<std::uint8_t> CDevicePicture::PaletteBytes() const {
    const std::size_t n = palette_.size();
    std::vector<std::uint8_t> out;
    out.reserve(4 * n + 8);
    out.push_back(kPaletteVersion & 0xFF);
    out.push_back(kPaletteVersion >> 8);
    // The count is written low byte first and fits in 16 bits, because a loaded table has at most
    // 256 entries; 256 becomes the bytes 0 and 1, and the whole result is then 1032 bytes long.
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    for (QRgb c : palette_) {
        out.push_back(static_cast<std::uint8_t>(qRed(c)));
        out.push_back(static_cast<std::uint8_t>(qGreen(c)));
        out.push_back(static_cast<std::uint8_t>(qBlue(c)));
        out.push_back(0);
    }
    out.insert(out.end(), 4, 0);
    return out;
}
