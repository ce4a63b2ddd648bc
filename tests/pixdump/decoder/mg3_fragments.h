/*
 * Builds containers in layers: infoPayload() and the object builders make the payload bytes, Obj
 * pairs them with header fields, and container() writes a list of such objects behind an
 * eight-byte signature and version. append() derives the header's width and presence codes from
 * the field values, so a test sets plain numbers and gets matching bytes. Only the length can be
 * made to disagree with the payload.
 */
#pragma once
// MG3 containers laid out byte by byte for the decoder's own tests: object headers of every field
// width, image-info records and coded-data objects around hand-made segment bytes.
#include "mg2_fragments.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace mg3test {

using mg2test::Bytes;

inline Bytes& u64(Bytes& b, std::uint64_t v) { return b.u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }

struct Obj {
    std::uint8_t type = 0;
    std::uint32_t keyA = 0, keyB = 0, id = 0, extra = 0;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> options;
    std::vector<std::uint8_t> payload;
    // append() writes exactly this many bytes but maps anything other than 1, 2 or 4 to the code
    // for 8, so another value would contradict its own header.
    int lengthBytes = 4;               // 1, 2, 4 or 8
    // Overrides both lengthBytes and length.
    bool toEnd = false;                // the all-ones 8-byte length
    std::optional<std::uint64_t> length;  // a lying length
};

// There is no three-byte width: 0x10000 already gets code 3, which append() writes as four bytes.
inline unsigned widthCode(std::uint32_t v) { return v == 0 ? 0 : v <= 0xff ? 1 : v <= 0xffff ? 2 : 3; }

// Most significant byte first. A count of 0 writes nothing, which is how a zero key disappears
// from the header.
inline void put(Bytes& b, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void append(Bytes& out, const Obj& o)
{
    const int lenCode = o.toEnd ? 3 : o.lengthBytes == 1 ? 0 : o.lengthBytes == 2 ? 1 : o.lengthBytes == 4 ? 2 : 3;
    out.u8(static_cast<std::uint8_t>(o.type | (o.options ? 0x40 : 0)));
    // With keyA 0x1234, id 1 and a four-byte length this byte is 2 << 6 | 4 | 2 = 0x86.
    out.u8(static_cast<std::uint8_t>(widthCode(o.keyA) << 6 | widthCode(o.keyB) << 4 | (o.extra ? 8 : 0) |
                                     (o.id ? 4 : 0) | lenCode));
    static constexpr int kBytes[4] = {0, 1, 2, 4};
    put(out, o.keyA, kBytes[widthCode(o.keyA)]);
    put(out, o.keyB, kBytes[widthCode(o.keyB)]);
    // Zero means absent here and for id, so neither can be written as an explicit zero.
    if (o.extra)
        out.u32(o.extra);
    if (o.id)
        out.u32(o.id);
    if (o.options)
        out.u8(o.options->first).u8(o.options->second);
    // put() keeps the low bytes only: a 300-byte payload with lengthBytes 1 is announced as 44.
    put(out, o.toEnd ? ~std::uint64_t{0} : o.length.value_or(o.payload.size()), o.toEnd ? 8 : o.lengthBytes);
    out.b.insert(out.b.end(), o.payload.begin(), o.payload.end());
}

inline std::vector<std::uint8_t> container(const std::vector<Obj>& objects, std::uint8_t lastVersionByte = 116)
{
    Bytes b;
    b.u8('m').u8('s').u8('i').u8('d').u8(3).u8(0).u8(26).u8(lastVersionByte);
    for (const Obj& o : objects)
        append(b, o);
    return b.b;
}

struct Info {
    std::uint64_t flags = 0;
    std::uint32_t width = 8, height = 8;
    std::uint8_t levels = 1;
    std::uint16_t bands = 1;
    std::uint8_t planes = 32;
    std::uint16_t blockSize = 4;
    std::uint8_t bits = 8;
    std::int32_t min = 0, max = 255;
    std::uint8_t colourSpace = 1, colourTransform = 1, format = 1;
    std::uint32_t extA = 0;
    std::uint8_t extB = 0;
    std::uint32_t rect[4] = {0, 0, 0, 0};
    std::uint8_t levelOffset = 0;
};

inline std::vector<std::uint8_t> infoPayload(const Info& i)
{
    Bytes b;
    u64(b, i.flags);
    b.u32(i.width).u32(i.height).u8(i.levels).u16(i.bands).u8(i.planes).u16(i.blockSize).u8(i.bits);
    b.u32(static_cast<std::uint32_t>(i.min)).u32(static_cast<std::uint32_t>(i.max));
    b.u8(i.colourSpace).u8(0).u8(i.colourTransform).u32(i.extA).u8(i.extB).u8(i.format);
    // Without this flag rect and levelOffset are ignored, however they are set.
    if (i.flags & 0x8000) {
        for (std::uint32_t v : i.rect)
            b.u32(v);
        b.u8(i.levelOffset);
    }
    return b.b;
}

inline Obj tileObject(const Info& i, std::uint32_t id = 1)
{
    Obj o;
    o.type = 1;
    o.id = id;
    o.payload = infoPayload(i);
    return o;
}

// The coded-data object: order and layout codes, the estimate value, then the segment bytes.
inline Obj dataObject(std::uint8_t order, std::uint8_t layout, const std::vector<std::uint8_t>& segments,
                      std::uint32_t id = 1, std::uint64_t value = 0, bool wide = false)
{
    Obj o;
    o.type = 4;
    o.id = id;
    if (wide)
        o.options = std::make_pair(std::uint8_t{0}, std::uint8_t{1});
    Bytes b;
    b.u8(order).u8(layout);
    u64(b, value);
    b.b.insert(b.b.end(), segments.begin(), segments.end());
    o.payload = b.b;
    return o;
}

inline Obj keyedObject(std::uint32_t keyA, std::uint32_t id, const std::vector<std::uint8_t>& bytes)
{
    Obj o;
    o.type = 2;
    o.keyA = keyA;
    o.id = id;
    Bytes b;
    // This count covers the bytes alone, while the object's own length includes the count: 10
    // bytes give 10 here and 14 in the header.
    b.u32(static_cast<std::uint32_t>(bytes.size()));
    b.b.insert(b.b.end(), bytes.begin(), bytes.end());
    o.payload = b.b;
    return o;
}

}  // namespace mg3test
