/*
 * Writes complete MG2 files into memory from an Image that gives the sizes, the version and a
 * function for the coefficients. build puts down the header with a table of subband offsets, the
 * optional metadata and window, and then for each subband a list of blocks followed by their
 * pieces, whose subtiles come from codeSubtile. An offset is not known when its place is reached,
 * so a zero is written first and Bytes::put32 fills it in later. The returned Layout keeps the
 * positions that tests need to damage a chosen field.
 */
#pragma once
// Small MG2 files laid out byte by byte for the decoder's own tests: integer coefficients per
// subband, blocks that tile each subband, subtiles coded with a plain 8-bit symbol code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mg2test {

struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& u8(std::uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes& u16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Bytes& f32(float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
    // Overwrites four bytes that must already be there; it never grows the buffer, so the place
    // has to be reserved with u32(0) first.
    void put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    std::size_t size() const { return b.size(); }
};

// Symbols of one subtile in raster order: runs of zeros and single values.
inline std::vector<std::uint8_t> codeSubtile(const std::vector<std::int32_t>& cells)
{
    // Every symbol is one byte (symbol s has the 8-bit code s); extra bits follow.
    std::vector<std::uint8_t> bits;  // bytes before stuffing
    auto sym = [&](std::uint8_t s) { bits.push_back(s); };
    std::size_t i = 0;
    while (i < cells.size()) {
        if (cells[i] == 0) {
            std::size_t run = 0;
            // Symbol 106 carries the length in 16 bits, so a longer run is split and the outer
            // loop goes on with the rest.
            while (i + run < cells.size() && cells[i + run] == 0 && run < 65535)
                ++run;
            // A run of 3 is the byte 3, a run of 200 is 105 200, and a run of 300 is 106 followed
            // by 01 2C in hex.
            if (run <= 100) {
                sym(static_cast<std::uint8_t>(run));
            } else if (run <= 255) {
                sym(105);
                bits.push_back(static_cast<std::uint8_t>(run));
            } else {
                sym(106);
                bits.push_back(static_cast<std::uint8_t>(run >> 8));
                bits.push_back(static_cast<std::uint8_t>(run));
            }
            i += run;
            continue;
        }
        const std::int32_t v = cells[i++];
        // Small values have a symbol of their own: -73 gives 107 and 73 gives 253, the last of the
        // 254 symbols. Zero never gets here, so 180 is not written.
        if (v >= -73 && v <= 73) {
            sym(static_cast<std::uint8_t>(v + 180));
        } else if (v > 0 && v < 256) {
            sym(101);
            bits.push_back(static_cast<std::uint8_t>(v));
        } else if (v < 0 && v > -256) {
            sym(102);
            bits.push_back(static_cast<std::uint8_t>(-v));
        } else {
            // Stores the low 16 bits in two's complement: 300 is 01 2C and -300 is FE D4. Values
            // outside -32768 to 32767 lose their upper bits.
            sym(103);
            bits.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
            bits.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
    }
    std::vector<std::uint8_t> out = {0xFF, 0xA3};
    for (std::uint8_t c : bits) {
        out.push_back(c);
        // A zero after each 0xFF keeps data apart from a marker: the value 255 becomes 101 FF 00.
        if (c == 0xFF)
            out.push_back(0x00);
    }
    return out;
}

struct Image {
    std::uint32_t bands = 1, levels = 0, width = 1, height = 1;
    std::uint8_t version[3] = {1, 1, 0};
    std::uint32_t block = 16;       // block edge in coefficients
    // The tiles do not divide the block edge, so the last subtile of a row is narrower: 16 columns
    // give widths 5, 5, 5 and 1.
    std::uint32_t tileW = 5, tileH = 3;
    float step = 1.0f;
    std::vector<std::uint8_t> metadata;  // a metadata block (after 0xFF 0xD1); none when empty
    bool window = false;
    // First column, first row, last column and last row, corners inclusive, then the number of
    // halvings the window refers to. Written only when window is set.
    std::uint32_t win[5] = {0, 0, 0, 0, 0};
    // coefficient (band, subband index, x, y)
    std::function<std::int32_t(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> coeff =
        [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
};

inline std::uint32_t lowLen(std::uint32_t n, std::uint32_t levels)
{
    // Rounds up at each halving: 45 gives 23, 12 and 6 for one, two and three levels.
    for (std::uint32_t i = 0; i < levels; ++i)
        n = (n + 1) / 2;
    return n;
}

inline void subbandSize(const Image& im, std::uint32_t index, std::uint32_t& lx, std::uint32_t& ly)
{
    if (index == 0) {
        lx = lowLen(im.width, im.levels);
        ly = lowLen(im.height, im.levels);
        return;
    }
    // After the low band the subbands come in threes, coarsest level first: with three levels,
    // indices 1 to 3 are level 3 and 7 to 9 are level 1. Kind 0 rounds its height up, kind 1 its
    // width and kind 2 neither, so level 1 of a 45 x 37 image gives 22 x 19, 23 x 18 and 22 x 18.
    const std::uint32_t level = im.levels - (index - 1) / 3, kind = (index - 1) % 3;
    const std::uint32_t px = lowLen(im.width, level - 1), py = lowLen(im.height, level - 1);
    lx = kind == 1 ? (px + 1) / 2 : px / 2;
    ly = kind == 0 ? (py + 1) / 2 : py / 2;
}

struct Layout {
    Bytes file;
    std::size_t tableAt = 0;
    std::vector<std::size_t> segmentAt;  // per subband, 0 when absent
    std::vector<std::size_t> pieceAt;    // every piece in file order
    std::vector<std::size_t> subtileAt;  // every subtile in file order
};

inline Layout build(const Image& im)
{
    Layout L;
    Bytes& f = L.file;
    f.u8('m').u8('s').u8('i').u8('d').u8(im.version[0]).u8(im.version[1]).u8(im.version[2]);
    f.u32(im.bands).u32(im.levels).u32(im.width).u32(im.height);
    const std::uint32_t n = 3 * im.levels + 1;
    L.tableAt = f.size();
    for (std::uint32_t i = 0; i < n; ++i)
        f.u32(0);
    std::size_t metaOffsetAt = 0;
    if (!im.metadata.empty()) {
        f.u16(0xFFD0);
        metaOffsetAt = f.size();
        f.u32(0);
    }
    if (im.window) {
        f.u16(0xFFD2);
        for (std::uint32_t v : im.win)
            f.u32(v);
    }
    f.u16(0xFFD3);
    if (!im.metadata.empty()) {
        f.put32(metaOffsetAt, static_cast<std::uint32_t>(f.size()));
        f.u16(0xFFD1);
        f.b.insert(f.b.end(), im.metadata.begin(), im.metadata.end());
    }
    L.segmentAt.assign(n, 0);
    for (std::uint32_t s = 0; s < n; ++s) {
        std::uint32_t lx, ly;
        subbandSize(im, s, lx, ly);
        // An empty subband, such as a detail band of an image one pixel wide, gets no segment; its
        // table entry and segmentAt stay 0.
        if (lx == 0 || ly == 0)
            continue;
        L.segmentAt[s] = f.size();
        f.put32(L.tableAt + 4 * s, static_cast<std::uint32_t>(f.size()));
        struct Blk {
            std::uint32_t x0, y0, x1, y1;
        };
        std::vector<Blk> blocks;
        for (std::uint32_t y = 0; y < ly; y += im.block)
            for (std::uint32_t x = 0; x < lx; x += im.block)
                blocks.push_back({x, y, std::min(x + im.block, lx) - 1, std::min(y + im.block, ly) - 1});
        f.u16(0xFFAC).u8(static_cast<std::uint8_t>(s * 7)).u8(static_cast<std::uint8_t>(s * 13));
        f.u32(static_cast<std::uint32_t>(blocks.size()));
        const std::size_t records = f.size();
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            for (std::uint32_t c = 0; c < im.bands; ++c)
                f.u32(0);
            f.u32(blocks[k].x0).u32(blocks[k].y0).u32(blocks[k].x1).u32(blocks[k].y1);
        }
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const Blk& bk = blocks[k];
            for (std::uint32_t c = 0; c < im.bands; ++c) {
                // A record is one offset per band and four corners, 4 * (bands + 4) bytes. With
                // three bands that is 28, so the offset for block 2, band 1 is at records + 60.
                f.put32(records + k * 4 * (im.bands + 4) + 4 * c, static_cast<std::uint32_t>(f.size()));
                L.pieceAt.push_back(f.size());
                f.u16(0xFFAA);
                // 254 codes of 8 bits: symbol s has code s.
                for (int len = 1; len <= 16; ++len)
                    f.u8(len == 8 ? 254 : 0);
                for (int sym = 0; sym < 254; ++sym)
                    f.u8(static_cast<std::uint8_t>(sym));
                f.f32(im.step).u32(im.tileW).u32(im.tileH);
                const std::uint32_t bw = bk.x1 - bk.x0 + 1, bh = bk.y1 - bk.y0 + 1;
                const std::uint32_t cols = (bw + im.tileW - 1) / im.tileW, rows = (bh + im.tileH - 1) / im.tileH;
                const std::size_t offsetsAt = f.size();
                for (std::uint32_t t = 0; t < cols * rows; ++t)
                    f.u32(0);
                for (std::uint32_t r = 0; r < rows; ++r)
                    for (std::uint32_t q = 0; q < cols; ++q) {
                        f.put32(offsetsAt + 4 * (r * cols + q), static_cast<std::uint32_t>(f.size()));
                        L.subtileAt.push_back(f.size());
                        const std::uint32_t tx = bk.x0 + q * im.tileW, ty = bk.y0 + r * im.tileH;
                        // Clips the subtile at the block's edge: columns 0 to 7 with tiles of 5
                        // leave 8 - 5 = 3 for the second tile.
                        const std::uint32_t cw = std::min(tx + im.tileW, bk.x1 + 1) - tx;
                        const std::uint32_t chh = std::min(ty + im.tileH, bk.y1 + 1) - ty;
                        std::vector<std::int32_t> cells;
                        // coeff is asked with subband coordinates, so another block or tile size
                        // still describes the same image.
                        for (std::uint32_t y = 0; y < chh; ++y)
                            for (std::uint32_t x = 0; x < cw; ++x)
                                cells.push_back(im.coeff(c, s, tx + x, ty + y));
                        const auto code = codeSubtile(cells);
                        f.b.insert(f.b.end(), code.begin(), code.end());
                    }
            }
        }
    }
    return L;
}

}  // namespace mg2test
