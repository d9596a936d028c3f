// Writes the device view picture files from their readable description (pictures.txt).
//
//   tarvo-picturegen DESCRIPTION OUTDIR
//
// Each picture file is a 512-byte header (component count N at 0x20, item count M at 0x24),
// the picture record, N - 1 component records, M item records, then an 8-bit bitmap file that
// holds the enclosure on top and, below it, both frames of every component side by side.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kTargets = 16;
constexpr int kStates = 10;
constexpr std::uint32_t kComponentBase = 0x10000;
// The component of state 1 (kComponentBase | 1). Picture draws its enclosure bays in that same
// state, so the two must change together.
constexpr std::uint32_t kEmptyBay = 0x10001;

// Ordered so that it can be a map key: Bitmap uses that to find the palette index of a colour
// already met.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    // Brightens or darkens by a factor, held to 0..255 and cut to a whole number: 200 at 1.35
    // gives 270 and so 255, 101 at 0.5 gives 50.
    Rgb Scaled(double f) const {
        auto c = [f](int v) { return static_cast<std::uint8_t>(std::clamp(v * f, 0.0, 255.0)); };
        return {c(r), c(g), c(b)};
    }
};

// For an empty state the body stays black and Bay draws neither body nor led, though Read still
// demands a known led colour.
struct State {
    bool empty = false;
    Rgb body, led;
};

struct PictureSpec {
    std::string file;
    int channels = 0;
    int bayW = 0, bayH = 0;
};

struct Description {
    std::map<std::string, Rgb> colours;
    std::array<State, kStates> states{};
    std::array<bool, kStates> stateSeen{};
    Rgb marked;
    std::vector<PictureSpec> pictures;

    // Read resolves the colours of states and of the marked frame as it meets them, so their
    // colour lines must come first. The names used in drawing, such as "slot" or "chassis", are
    // looked up only then, and a missing one throws without a line number.
    Rgb Colour(const std::string& name) const {
        auto it = colours.find(name);
        if (it == colours.end()) {
            throw std::runtime_error("unknown colour " + name);
        }
        return it->second;
    }
};

// Parses a whole word within lo..hi. stoi throws on a word without leading digits or too big for
// an int, but stops quietly at the 'x' of "12x", which the comparison of `used` with the length
// catches.
int Number(const std::string& s, int lo, int hi) {
    std::size_t used = 0;
    int v = std::stoi(s, &used);
    if (used != s.size() || v < lo || v > hi) {
        throw std::runtime_error("number out of range: " + s);
    }
    return v;
}

Description Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(path + ": cannot be read");
    }
    Description d;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // Whatever goes wrong in a line is rethrown with the path and line number in front. Blank
        // and comment lines count too, so n matches what an editor shows.
        try {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string s; words >> s;) {
                w.push_back(s);
            }
            // Splitting on white space yields no empty word, so w[0][0] exists once w is not
            // empty. A '#' later in a line starts no comment; it adds words, and the count checks
            // below then reject the line.
            if (w.empty() || w[0][0] == '#') {
                continue;
            }
            if (w[0] == "colour" && w.size() == 5) {
                d.colours[w[1]] = {static_cast<std::uint8_t>(Number(w[2], 0, 255)),
                                   static_cast<std::uint8_t>(Number(w[3], 0, 255)),
                                   static_cast<std::uint8_t>(Number(w[4], 0, 255))};
            } else if (w[0] == "state" && w.size() == 5) {
                const int id = Number(w[1], 0, kStates - 1);
                State& s = d.states[static_cast<std::size_t>(id)];
                s.empty = w[3] == "empty";
                // The word "empty" is tested before the colour lookup, so a colour of that name
                // could not serve as a body.
                s.body = s.empty ? Rgb{} : d.Colour(w[3]);
                s.led = d.Colour(w[4]);
                d.stateSeen[static_cast<std::size_t>(id)] = true;
            } else if (w[0] == "marked" && w.size() == 2) {
                d.marked = d.Colour(w[1]);
            } else if (w[0] == "picture" && w.size() == 5) {
                // These limits keep the numbers within the 16-bit halves Record and Picture pack
                // them in: 16 channels of 64 by 64 bays give an enclosure of 1088 by 1115 and a
                // canvas of 1280 by 1179.
                d.pictures.push_back(
                    {w[1], Number(w[2], 1, 16), Number(w[3], 8, 64), Number(w[4], 8, 64)});
            } else {
                throw std::runtime_error("not a description line");
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ":" + std::to_string(n) + ": " + e.what());
        }
    }
    if (std::find(d.stateSeen.begin(), d.stateSeen.end(), false) != d.stateSeen.end()) {
        throw std::runtime_error(path + ": every state 0 to 9 needs a look");
    }
    return d;
}

// A true-colour canvas, turned into palette indices when written.
class Canvas {
  public:
    Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h), fill) {}
    int Width() const { return w_; }
    int Height() const { return h_; }
    // Clips silently, so the drawing helpers may run over the edge. At has no such check and needs
    // coordinates inside the canvas.
    void Put(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) {
            px_[static_cast<std::size_t>(y * w_ + x)] = c;
        }
    }
    void Fill(int x, int y, int w, int h, Rgb c) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) {
                Put(i, j, c);
            }
        }
    }
    // The frame grows inwards from the rectangle's edge, so a thicker one covers more of the
    // content and never touches the neighbours.
    void Box(int x, int y, int w, int h, Rgb c, int thick = 1) {
        Fill(x, y, w, thick, c);
        Fill(x, y + h - thick, w, thick, c);
        Fill(x, y, thick, h, c);
        Fill(x + w - thick, y, thick, h, c);
    }
    const Rgb& At(int x, int y) const { return px_[static_cast<std::size_t>(y * w_ + x)]; }

  private:
    int w_, h_;
    std::vector<Rgb> px_;
};

// Digits 3 pixels wide and 5 high, one row per string, '#' set.
constexpr const char* kDigits[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};

// Draws n centred on cx with its top at y.
void Number(Canvas& c, int n, int cx, int y, Rgb colour) {
    // n must not be negative, as a minus sign would index outside kDigits. A digit takes 3 pixels
    // and a gap of 1, with no gap after the last: "12" is 7 wide and starts at cx - 3.
    const std::string text = std::to_string(n);
    const int width = static_cast<int>(text.size()) * 4 - 1;
    int x = cx - width / 2;
    for (char ch : text) {
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (kDigits[ch - '0'][row][col] == '#') {
                    c.Put(x + col, y + row, colour);
                }
            }
        }
        x += 4;
    }
}

// One frame of a bay at (x, y): a drive carrier in the state's colours, or an empty slot.
void Bay(Canvas& c, const Description& d, const State& s, int x, int y, int w, int h, bool marked) {
    // Later fills paint over earlier ones, so the outline comes after the interior and the mark
    // last of all.
    const Rgb outline = d.Colour("outline");
    if (s.empty) {
        c.Fill(x, y, w, h, d.Colour("slot"));
        c.Fill(x + 2, y + 1, 1, h - 2, d.Colour("rail"));
        c.Fill(x + w - 3, y + 1, 1, h - 2, d.Colour("rail"));
        c.Box(x, y, w, h, outline);
    } else {
        c.Fill(x, y, w, h, s.body);
        // Light top edge and dark lower edge give the carrier some depth.
        c.Fill(x + 1, y + 1, w - 2, 1, s.body.Scaled(1.35));
        c.Fill(x + 1, y + h - 2, w - 2, 1, s.body.Scaled(0.6));
        // Vents in the middle, a handle near the bottom, two LEDs at the top.
        for (int vy = y + 7; vy < y + h - 8; vy += 3) {
            // One vent every third row, clear of the LEDs and the handle: a bay 24 high gets them
            // at y + 7, 10 and 13, one of 15 or less gets none.
            c.Fill(x + 4, vy, w - 8, 1, s.body.Scaled(0.8));
        }
        c.Fill(x + 3, y + h - 6, w - 6, 2, s.body.Scaled(0.45));
        c.Fill(x + 3, y + 3, 3, 2, s.led);
        c.Fill(x + 7, y + 3, 2, 2, s.body.Scaled(0.5));
        c.Box(x, y, w, h, outline);
    }
    if (marked) {
        // Two pixels thick, so it replaces the outline and the row or column just inside it.
        c.Box(x, y, w, h, d.marked, 2);
    }
}

// Low byte first; bits above the sixteenth are dropped.
void Le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
// Always 16 bytes: id, x and y as 16-bit values, then two 32-bit values whose meaning depends on
// the kind of record.
void Record(std::vector<std::uint8_t>& out, std::uint32_t id, int x, int y, std::uint32_t a,
            std::uint32_t b) {
    Le32(out, id);
    Le16(out, static_cast<std::uint32_t>(x));
    Le16(out, static_cast<std::uint32_t>(y));
    Le32(out, a);
    Le32(out, b);
}

// The canvas as an 8-bit bitmap file with exactly the colours it uses.
std::vector<std::uint8_t> Bitmap(const Canvas& c) {
    std::vector<Rgb> palette;
    std::map<Rgb, std::uint8_t> index;
    for (int y = 0; y < c.Height(); ++y) {
        for (int x = 0; x < c.Width(); ++x) {
            if (index.count(c.At(x, y)) == 0) {
                // Checked before the colour is added, so the highest index is 255 and fits the
                // byte; the 257th colour throws.
                if (palette.size() == 256) {
                    throw std::runtime_error("picture uses more than 256 colours");
                }
                index[c.At(x, y)] = static_cast<std::uint8_t>(palette.size());
                palette.push_back(c.At(x, y));
            }
        }
    }
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 30 gives a stride of 32, the 2
    // extra bytes being added after each row below.
    const std::uint32_t stride = (static_cast<std::uint32_t>(c.Width()) * 8 + 31) / 32 * 4;
    const std::uint32_t image = stride * static_cast<std::uint32_t>(c.Height());
    // Where the pixels start: file header, info header, then 4 bytes a palette entry, so 134 with
    // 20 colours.
    const std::uint32_t offset = 14 + 40 + 4 * static_cast<std::uint32_t>(palette.size());
    std::vector<std::uint8_t> out;
    Le16(out, 0x4D42);
    Le32(out, offset + image);
    Le32(out, 0);
    Le32(out, offset);
    Le32(out, 40);
    Le32(out, static_cast<std::uint32_t>(c.Width()));
    Le32(out, static_cast<std::uint32_t>(c.Height()));
    Le16(out, 1);
    Le16(out, 8);
    Le32(out, 0);
    Le32(out, image);
    Le32(out, 2835);
    Le32(out, 2835);
    // The true count is needed, as zero would mean a full palette of 256 entries.
    Le32(out, static_cast<std::uint32_t>(palette.size()));
    Le32(out, 0);
    for (const Rgb& p : palette) {
        // Bitmap palette entries run blue, green, red, then a reserved zero.
        out.insert(out.end(), {p.b, p.g, p.r, 0});
    }
    for (int y = c.Height() - 1; y >= 0; --y) {  // bottom-up
        for (int x = 0; x < c.Width(); ++x) {
            out.push_back(index[c.At(x, y)]);
        }
        out.insert(out.end(), stride - static_cast<std::uint32_t>(c.Width()), 0);
    }
    return out;
}

std::vector<std::uint8_t> Picture(const Description& d, const PictureSpec& p) {
    const int gap = 3, rowGap = 5, left = 14, top = 11, pad = 5;
    // The last bay has no gap after it. With bays 20 by 30 and 2 channels the enclosure is 14 + 16
    // * 23 - 3 + 5 = 384 wide and 11 + 2 * 35 - 5 + 5 = 81 high.
    const int width = left + kTargets * (p.bayW + gap) - gap + pad;
    const int height = top + p.channels * (p.bayH + rowGap) - rowGap + pad;
    const int stripY = height;
    // The strip of 20 frames can be wider than the enclosure (400 against 384 for bays 20 wide),
    // so the canvas takes the larger. The records still give the enclosure's own width.
    Canvas c(std::max(width, kStates * 2 * p.bayW), height + p.bayH, d.Colour("chassis"));

    // The enclosure: a framed chassis with one darker shelf per channel.
    c.Box(0, 0, width, height, d.Colour("edge"), 2);
    c.Fill(2, 2, width - 4, 1, d.Colour("chassis").Scaled(1.15));
    auto bayX = [&](int t) { return left + t * (p.bayW + gap); };
    auto bayY = [&](int ch) { return top + ch * (p.bayH + rowGap); };
    for (int t = 0; t < kTargets; ++t) {
        Number(c, t, bayX(t) + p.bayW / 2, 4, d.Colour("label"));
    }
    for (int ch = 0; ch < p.channels; ++ch) {
        // The shelf reaches 3 pixels left of the bays, 2 right of them and 2 above and below. That
        // stops short of the enclosure's frame and leaves 1 pixel of chassis between shelves.
        c.Fill(left - 3, bayY(ch) - 2, width - left - pad + 5, p.bayH + 4, d.Colour("panel"));
        Number(c, ch, 7, bayY(ch) + p.bayH / 2 - 2, d.Colour("label"));
        for (int t = 0; t < kTargets; ++t) {
            Bay(c, d, d.states[1], bayX(t), bayY(ch), p.bayW, p.bayH, false);
        }
    }
    // Below the enclosure, the components: normal and marked frame of every state.
    for (int s = 0; s < kStates; ++s) {
        const State& look = d.states[static_cast<std::size_t>(s)];
        // Frames sit in pairs, the marked one directly right of the normal one: with bays 20 wide,
        // state 3 has them at x = 120 and 140.
        Bay(c, d, look, s * 2 * p.bayW, stripY, p.bayW, p.bayH, false);
        Bay(c, d, look, s * 2 * p.bayW + p.bayW, stripY, p.bayW, p.bayH, true);
    }

    const std::uint32_t items = static_cast<std::uint32_t>(p.channels * kTargets);
    // The header's room first: growing the vector from nothing makes gcc's optimiser see a copy
    // past its end that never happens.
    std::vector<std::uint8_t> out;
    out.reserve(512);
    // Filling up to 0x20 first makes the next two values land at 0x20 and 0x24; the second resize
    // then pads the header to its full size.
    out.resize(0x20, 0);
    // The picture's own record counts as a component, hence the 1.
    Le32(out, 1 + kStates);
    Le32(out, items);
    out.resize(512, 0);
    // Size packed with the width in the low half and the height in the high half: 384 by 81 gives
    // 0x00510180.
    Record(out, 0, 0, 0, static_cast<std::uint32_t>(width) | (height << 16), 0);
    for (int s = 0; s < kStates; ++s) {
        // Gives the place and size of the normal frame only; the marked one follows from lying one
        // bay width further right.
        Record(out, kComponentBase | s, s * 2 * p.bayW, stripY,
               static_cast<std::uint32_t>(p.bayW) | (p.bayH << 16), 0);
    }
    for (int ch = 0; ch < p.channels; ++ch) {
        for (int t = 0; t < kTargets; ++t) {
            // The id holds the channel above the target, so channel 1 target 5 is 0x10105. Channel
            // 0 repeats ids of the component records, so only the place in the file tells those
            // apart.
            Record(out, kComponentBase | (ch << 8) | t, bayX(t), bayY(ch), kEmptyBay, 0);
        }
    }
    const std::vector<std::uint8_t> bitmap = Bitmap(c);
    // The bitmap has no padding before it: with 2 channels it starts at 512 + 16 * (11 + 32) =
    // 1200.
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION OUTDIR\n", argv[0]);
        return 2;
    }
    try {
        // The whole description is read and checked before the first file is opened, so a bad line
        // leaves the output untouched. An error while drawing or writing a later picture leaves
        // the earlier files in place.
        const Description d = Read(argv[1]);
        for (const PictureSpec& p : d.pictures) {
            const std::vector<std::uint8_t> bytes = Picture(d, p);
            const std::string path = std::string(argv[2]) + "/" + p.file;
            // The directory must exist, as opening creates only the file. Binary mode keeps bytes
            // equal to a newline from being translated on platforms that do so.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // Also catches a failed open, which leaves the stream in a failed state and makes the
            // write do nothing.
            if (!out) {
                throw std::runtime_error(path + ": cannot be written");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
