// Builds picture files in memory for the tests, good ones and broken ones.
//
// The default file: a 40 x 32 bitmap of four colours. The picture is its top 40 x 20 (white
// with a black 1-pixel border); below it component 0x10000 (side by side: frame 0 red, frame
// 1 green, 6 x 5 each at (0, 20)) and component 0x10001 (stacked: frame 0 blue, frame 1 red,
// 6 x 5 each at (20, 20) and (20, 25)). Items 0x10000 at (2, 2) and 0x10100 at (10, 2) show
// component 0x10000.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

struct PictureFileBuilder {
    static constexpr std::uint8_t kWhite = 0, kRed = 1, kGreen = 2, kBlue = 3, kBlack = 4;

    struct Rec {
        std::uint32_t id;
        std::uint16_t x, y, w, h;  // items: w | h << 16 is the default component
        std::uint32_t last;        // orientation or flags
    };
    static Rec Item(std::uint32_t id, std::uint16_t x, std::uint16_t y, std::uint32_t def,
                    std::uint32_t flags = 0) {
        return {id,
                x,
                y,
                static_cast<std::uint16_t>(def & 0xFFFF),
                static_cast<std::uint16_t>(def >> 16),
                flags};
    }

    int width = 40;
    int height = 32;
    std::vector<std::uint32_t> colours = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    std::vector<std::uint8_t> pixels;  // top-down, width x height
    Rec picture{7, 0, 0, 40, 20, 0};
    std::vector<Rec> components{{0x10000, 0, 20, 6, 5, 0}, {0x10001, 20, 20, 6, 5, 1}};
    std::vector<Rec> items{Item(0x10000, 2, 2, 0x10000), Item(0x10100, 10, 2, 0x10000)};

    // Knobs that break the file.
    std::int64_t countN = -1;  // header's N, else components + 1
    std::int64_t countM = -1;  // header's M, else items
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::int64_t colourCount = -1;  // else colours.size()
    bool negativeHeight = false;
    std::int64_t imageSize = -1;  // else the exact size
    std::int64_t truncateTo = -1;
    std::uint16_t bitmapType = 0x4D42;

    PictureFileBuilder() {
        pixels.assign(static_cast<std::size_t>(width * height), kWhite);
        Rect(0, 0, 40, 1, kBlack);
        Rect(0, 19, 40, 1, kBlack);
        Rect(0, 0, 1, 20, kBlack);
        Rect(39, 0, 1, 20, kBlack);
        Rect(0, 20, 6, 5, kRed);
        Rect(6, 20, 6, 5, kGreen);
        Rect(20, 20, 6, 5, kBlue);
        Rect(20, 25, 6, 5, kRed);
    }
    void Rect(int x, int y, int w, int h, std::uint8_t index) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) {
                pixels[static_cast<std::size_t>(j * width + i)] = index;
            }
        }
    }

    QByteArray Build() const {
        QByteArray out(512, '\0');
        auto put32 = [&out](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                out[at + i] = static_cast<char>(v >> (8 * i));
            }
        };
        put32(0x20, static_cast<std::uint32_t>(countN >= 0 ? countN : components.size() + 1));
        put32(0x24, static_cast<std::uint32_t>(countM >= 0 ? countM : items.size()));
        auto rec = [&](const Rec& r) {
            Le32(out, r.id);
            Le16(out, r.x);
            Le16(out, r.y);
            Le16(out, r.w);
            Le16(out, r.h);
            Le32(out, r.last);
        };
        rec(picture);
        for (const Rec& r : components) {
            rec(r);
        }
        for (const Rec& r : items) {
            rec(r);
        }
        const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 8 + 31) / 32 * 4;
        const std::uint32_t exact = stride * static_cast<std::uint32_t>(height);
        const std::uint32_t nColours = static_cast<std::uint32_t>(colours.size());
        const std::uint32_t offset = 14 + 40 + 4 * nColours;
        Le16(out, bitmapType);
        Le32(out, offset + exact);
        Le32(out, 0);
        Le32(out, offset);
        Le32(out, 40);
        Le32(out, static_cast<std::uint32_t>(width));
        Le32(out, static_cast<std::uint32_t>(negativeHeight ? -height : height));
        Le16(out, 1);
        Le16(out, bitCount);
        Le32(out, compression);
        Le32(out, static_cast<std::uint32_t>(imageSize >= 0 ? imageSize : exact));
        Le32(out, 2835);
        Le32(out, 2835);
        Le32(out, static_cast<std::uint32_t>(colourCount >= 0 ? colourCount : nColours));
        Le32(out, 0);
        for (std::uint32_t c : colours) {
            out.append(static_cast<char>(c & 0xFF));
            out.append(static_cast<char>((c >> 8) & 0xFF));
            out.append(static_cast<char>((c >> 16) & 0xFF));
            out.append('\0');
        }
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) {
                out.append(static_cast<char>(pixels[static_cast<std::size_t>(y * width + x)]));
            }
            out.append(QByteArray(static_cast<int>(stride) - width, '\0'));
        }
        if (truncateTo >= 0) {
            out.truncate(static_cast<int>(truncateTo));
        }
        return out;
    }

    bool WriteTo(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Build()) >= 0;
    }

  private:
    static void Le16(QByteArray& out, std::uint32_t v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    }
    static void Le32(QByteArray& out, std::uint32_t v) {
        Le16(out, v & 0xFFFF);
        Le16(out, v >> 16);
    }
};
