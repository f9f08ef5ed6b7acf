// Draws the banner of the setup dialog: a soft blue gradient, the word "VELK"
// with the subtitle "Boot Media" in a small built-in pixel font, and a disc
// outline on the right. Writes a 24-bit bottom-up BMP of 330 x 92 pixels;
// the output is the same on every run.
//
// make_banner OUTPUT.bmp
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 330;
constexpr int kHeight = 92;

// Channels run from 0 to 255 but stay fractional, so repeated blends lose nothing to rounding
// until Channel makes bytes of them.
struct Color {
    double r, g, b;
};

// Moves linearly from a at t = 0 to b at t = 1; t itself is not clamped, so callers keep it in
// that range.
Color Mix(Color a, Color b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

class Canvas {
public:
    // The pixels start at zero, which is black; Draw then sets each one before it blends anything
    // over it.
    Canvas() : pixels_(kWidth * kHeight) {}
    // Blends colour c over pixel (x, y) with coverage alpha (0 to 1).
    void Blend(int x, int y, Color c, double alpha) {
        // Clipping here lets the text and ring code draw without checking the edges.
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || alpha <= 0) return;
        Color& p = pixels_[y * kWidth + x];
        p = Mix(p, c, alpha > 1 ? 1 : alpha);
    }
    // Unlike Blend, Set and At do not check the position: x must be below kWidth and y below
    // kHeight, neither negative.
    void Set(int x, int y, Color c) { pixels_[y * kWidth + x] = c; }
    const Color& At(int x, int y) const { return pixels_[y * kWidth + x]; }

private:
    std::vector<Color> pixels_;
};

// 5 x 7 glyphs of the letters the banner uses.
struct Glyph {
    char letter;
    // Seven rows from top to bottom, five characters each; DrawText paints the '#' cells and
    // leaves the others as they are.
    const char* rows[7];
};

constexpr Glyph kFont[] = {
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'t', {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

// Upper and lower case are separate glyphs. The result is null for a character outside the table,
// so new banner text may need new entries in kFont.
const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kFont)
        if (g.letter == c) return &g;
    return nullptr;
}

// Width in pixels of text drawn at a scale with gap font pixels between letters.
int TextWidth(const std::string& text, int scale, int gap) {
    // The gap after the last letter is taken off again: "VELK" at scale 7 with gap 1 is 4 * 6 * 7
    // - 7 = 161 pixels.
    return text.empty() ? 0 : static_cast<int>(text.size()) * (5 + gap) * scale - gap * scale;
}

// (x, y) is the top left corner of the first letter. Each font pixel becomes a square of scale by
// scale canvas pixels, so a letter is 5 * scale wide and 7 * scale high.
void DrawText(Canvas& canvas, const std::string& text, int x, int y, int scale, int gap, Color c,
              double alpha) {
    for (char ch : text) {
        if (const Glyph* g = FindGlyph(ch)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row][col] == '#')
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                canvas.Blend(x + col * scale + dx, y + row * scale + dy, c, alpha);
        }
        // Advances for a character without a glyph too, which keeps the text as wide as TextWidth
        // says.
        x += (5 + gap) * scale;
    }
}

// A ring between two radii, edges smoothed over one pixel.
void DrawRing(Canvas& canvas, double cx, double cy, double inner, double outer, Color c,
              double alpha) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Measures from the centre of the pixel, hence the 0.5.
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage rises from 0 to 1 between half a pixel outside an edge and half a pixel
            // inside it. With radii 20 and 21, a distance of 20 gives 0.5 and 20.5 gives 1.
            double cover = std::fmin(std::fmin(d - inner + 0.5, outer - d + 0.5), 1.0);
            if (cover > 0) canvas.Blend(x, y, c, alpha * cover);
        }
}

// Lowest byte first, whatever the byte order of the machine: 330 in 4 bytes becomes 4A 01 00 00.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t Channel(double v) {
    // Rounds and clamps before the cast, which would otherwise wrap a value such as 256 to 0.
    long n = std::lround(v);
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

std::vector<uint8_t> EncodeBmp(const Canvas& canvas) {
    // BMP rows are padded to a multiple of 4 bytes: 330 * 3 = 990 becomes 992, so the pixel data
    // takes 992 * 92 = 91264 bytes.
    const uint32_t stride = (kWidth * 3 + 3) & ~3u;
    const uint32_t bitsSize = stride * kHeight;
    std::vector<uint8_t> out;
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    PutLe(out, 14 + 40 + bitsSize, 4);
    PutLe(out, 0, 4);
    PutLe(out, 14 + 40, 4);
    // BITMAPINFOHEADER: bottom-up, 24 bits, uncompressed, 72 dpi
    PutLe(out, 40, 4);
    PutLe(out, kWidth, 4);
    // A positive height declares the rows bottom-up, so the loop below has to start with the last
    // row.
    PutLe(out, kHeight, 4);
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    PutLe(out, 0, 4);
    PutLe(out, bitsSize, 4);
    // The resolution is in pixels per metre, once for each axis.
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    for (int y = kHeight - 1; y >= 0; --y) {
        size_t rowStart = out.size();
        for (int x = 0; x < kWidth; ++x) {
            const Color& p = canvas.At(x, y);
            // The format stores blue first, then green and red.
            out.push_back(Channel(p.b));
            out.push_back(Channel(p.g));
            out.push_back(Channel(p.r));
        }
        // Fills the row up to the stride with zeros, two bytes at this width.
        out.resize(rowStart + stride, 0);
    }
    return out;
}

Canvas Draw() {
    Canvas canvas;
    const Color deep{22, 62, 138}, light{104, 164, 226};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The weights add up to 1: t is 0 at the top left, 0.75 at the top right and 1 at the
            // bottom right.
            double t = 0.75 * x / (kWidth - 1) + 0.25 * y / (kHeight - 1);
            canvas.Set(x, y, Mix(deep, light, t));
        }

    const Color white{255, 255, 255}, shadow{6, 20, 52}, pale{214, 230, 252};

    // Disc outline on the right: the recording area and the hub.
    DrawRing(canvas, 272, 46, 11, 38, white, 0.12);
    // Thin, stronger rings mark the outer and inner edges of the faint wide band drawn before
    // them.
    DrawRing(canvas, 272, 46, 37, 38.5, white, 0.35);
    DrawRing(canvas, 272, 46, 11, 12.5, white, 0.35);
    DrawRing(canvas, 272, 46, 20, 21, white, 0.10);

    const int left = 24;
    const std::string title = "VELK", subtitle = "Boot Media";
    const int titleScale = 7, titleTop = 12;
    // The shadow comes first, two pixels down and right, so that the opaque letters cover all but
    // its edge.
    DrawText(canvas, title, left + 2, titleTop + 2, titleScale, 1, shadow, 0.28);
    DrawText(canvas, title, left, titleTop, titleScale, 1, white, 1.0);

    const int lineY = titleTop + 7 * titleScale + 5;
    // The line ends where the last letter does, at 24 + 161 = 185.
    const int lineEnd = left + TextWidth(title, titleScale, 1);
    for (int x = left; x < lineEnd; ++x) canvas.Blend(x, lineY, pale, 0.55);

    const int subtitleTop = lineY + 5;
    DrawText(canvas, subtitle, left + 1, subtitleTop + 1, 2, 1, shadow, 0.22);
    DrawText(canvas, subtitle, left, subtitleTop, 2, 1, pale, 1.0);
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_banner OUTPUT.bmp\n");
        return 2;
    }
    std::vector<uint8_t> bmp = EncodeBmp(Draw());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "make_banner: cannot create %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    // fclose stands first so that it runs even after a short write; it can also fail itself, when
    // buffered bytes are flushed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_banner: cannot write %s\n", argv[1]);
        // Leaves no incomplete picture behind for a later step to pick up.
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
