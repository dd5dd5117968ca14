// Fitting and mapping pad points, the ink picture and its BMP file. The BMP is read back by
// python3's struct and checked with `file`.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "sealui/ink.h"

using namespace tb::sealui;

namespace {

// What python3 prints for the program (run from a temporary file with the arguments).
std::string python(const std::string &program, const std::string &args) {
    char path[] = "/tmp/sealui_ink_py_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    if (write(fd, program.data(), program.size()) != static_cast<ssize_t>(program.size())) ADD_FAILURE();
    close(fd);
    std::string out;
    if (FILE *p = popen(("python3 " + std::string(path) + " " + args).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << out;
    }
    unlink(path);
    return out;
}

} // namespace

TEST(PadInk, MulDivRoundsLikeWin32) {
    struct Case {
        int32_t a, b, c, expected;
    } cases[] = {
        {5, 1, 2, 3},   {-5, 1, 2, -3},   {5, -1, 2, -3}, {4, 1, 3, 1},        {5, 1, 3, 2},
        {7, 1, 0, -1},  {1000, 79, 500, 158}, {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
        {-7, -3, 2, 11}, {7, 3, -2, -11},
    };
    for (const Case &c : cases) EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(PadInk, FittingExtents) {
    // 1000 × 500 with equal third and fourth values in a 199 × 79 area.
    auto f = fit_extents(1000, 500, 1000, 1000, 199, 79);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->adjustedX, 1000);
    EXPECT_EQ(f->adjustedY, 500);
    EXPECT_EQ(f->scaleNumerator, 79);
    EXPECT_EQ(f->scaleDenominator, 500);
    EXPECT_EQ(f->xOffset, 20);
    EXPECT_EQ(f->yOffset, 0);
    InkPoint p = map_point(*f, 1000, 500, 1000, 500);
    EXPECT_EQ(p.x, 178);
    EXPECT_EQ(p.y, 79);
    // Unequal aspect (1000 / 2000 below 1000 / 1000): the y extent is adjusted to 500 and
    // y values are scaled through it.
    auto g = fit_extents(1000, 1000, 2000, 1000, 200, 100);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->adjustedX, 1000);
    EXPECT_EQ(g->adjustedY, 500);
    EXPECT_EQ(g->scaleNumerator, 100);
    EXPECT_EQ(g->scaleDenominator, 500);
    EXPECT_EQ(g->xOffset, 0);
    EXPECT_EQ(g->yOffset, 0);
    InkPoint q = map_point(*g, 1000, 1000, 500, 500);
    EXPECT_EQ(q.x, 100);
    EXPECT_EQ(q.y, 50);
    // Extents of 0 (or below) and empty targets draw nothing rather than divide by zero.
    for (auto e : {std::array<int32_t, 6>{0, 500, 1, 1, 199, 79}, std::array<int32_t, 6>{1000, 0, 1, 1, 199, 79},
                   std::array<int32_t, 6>{1000, 500, 0, 1, 199, 79}, std::array<int32_t, 6>{1000, 500, 1, 0, 199, 79},
                   std::array<int32_t, 6>{1000, 500, 1, 1, 0, 79}, std::array<int32_t, 6>{-1, 500, 1, 1, 199, 79}})
        EXPECT_FALSE(fit_extents(e[0], e[1], e[2], e[3], e[4], e[5]));
}

TEST(PadInk, StrokesFollowThePen) {
    InkExtents e{100, 100, 100, 100};
    // Down, down (a stroke), up, down (no stroke to the lifted point).
    std::vector<InkPacket> packets = {{10, 10, 1, 0, 0}, {50, 10, 1, 0, 0}, {10, 80, 0, 0, 0}, {50, 80, 1, 0, 0}};
    auto pic = render_ink(packets, e, 100, 100);
    ASSERT_TRUE(pic);
    auto at = [&](int x, int y) { return pic->pixels[static_cast<size_t>(y * 100 + x)]; };
    EXPECT_EQ(at(30, 10), 1);
    EXPECT_EQ(at(30, 11), 1); // 2 pixels wide
    EXPECT_EQ(at(30, 12), 0);
    EXPECT_EQ(at(30, 80), 0);
    EXPECT_EQ(at(30, 45), 0);
    // Zero extents: an empty picture.
    e.x = 0;
    auto blank = render_ink(packets, e, 10, 10);
    ASSERT_TRUE(blank);
    EXPECT_EQ(std::count(blank->pixels.begin(), blank->pixels.end(), 1), 0);
    EXPECT_FALSE(render_ink(packets, e, kMaxImageSide + 1, 10));
    EXPECT_FALSE(render_ink(packets, e, 10, 0));
}

TEST(PadInk, BmpFile) {
    auto pic = render_ink({{0, 0, 1, 0, 0}, {100, 100, 1, 0, 0}}, InkExtents{100, 100, 100, 100}, 200, 100);
    ASSERT_TRUE(pic);
    const std::vector<uint8_t> bmp = bmp_of(*pic, 0x0000FF, 0xC0C0C0);
    ASSERT_EQ(bmp.size(), 21078u);
    const std::string path = "/tmp/padtest_ink_" + std::to_string(getpid()) + ".bmp";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
    const std::string out = python(R"PY(
import struct, subprocess, sys
b = open(sys.argv[1], 'rb').read()
magic, size, r1, r2, off = struct.unpack('<2sIHHI', b[:14])
hs, w, h, planes, bits, comp = struct.unpack('<IiiHHI', b[14:34])
pal = [b[54 + 4 * i: 58 + 4 * i] for i in range(256)]
row0 = b[off: off + w]                       # the bottom row
top = b[off + (h - 1) * w: off + h * w]      # the top row
print(magic.decode(), size, r1, r2, off, hs, w, h, planes, bits, comp, pal[0].hex(), pal[1].hex(),
      row0[0], top[49], top[50], top[51])
print(subprocess.run(['file', '-b', sys.argv[1]], stdout=subprocess.PIPE, text=True).stdout.strip())
)PY",
                                            path);
    std::remove(path.c_str());
    // The square pad is centred (x offset 50): the stroke starts at the top at x 50, 2 pixels
    // wide. Entry 1 is the red pen in blue, green, red order.
    EXPECT_EQ(out.substr(0, out.find('\n')), "BM 21078 0 0 1078 40 200 100 1 8 0 c0c0c000 0000ff00 0 0 1 1");
    EXPECT_NE(out.find("PC bitmap"), std::string::npos) << out;
    EXPECT_NE(out.find("200 x 100 x 8"), std::string::npos) << out;
}
