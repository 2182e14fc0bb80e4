/*
 * How a host saves a picture in colour without loss, the same in every host
 * (imgconv encode --depth auto, the Python package's Pillow plugin, the
 * desktop loader's saver, the page):
 *
 * - A save writes 1, 2, 4 or 8 planes of pixel values, each value the index
 *   of a palette colour, or 24 bits of red, green and blue. A row at depth
 *   d holds (width * d + 7) / 8 bytes, pixel values most significant first
 *   (imgfilterSavedRowBytes, imgfilterPackValue).
 * - A pixel with alpha is laid over white paper first, each of red, green
 *   and blue as ink_rule.h lays a grey (imgfilterOverPaper); a grey pixel
 *   is the colour of three equal samples.
 * - A picture of its own colours (RGB, grey) is counted by a census, row by
 *   row, which keeps up to 256 distinct colours and stops counting at 257
 *   ("more than 256"). The smallest depth that holds them without loss:
 *   colours all within white and black: 1, with the plain palette (0
 *   white, 1 black) that a file without a palette of its own means; any
 *   other one or two colours: 1; up to 4: 2; up to 16: 4; up to 256: 8;
 *   more: 24 (imgfilterCensusDepth).
 * - The palette of a census, the same for the same colours however they
 *   arrive: lightest first (the grey of ink_rule.h, descending), colours of
 *   one grey by red, then green, then blue, ascending. Value 0 is then the
 *   paper, as in GEM's own palette (0 white, 1 black), so that a reader
 *   that ignores a file's palette still shows the paper white. Two
 *   exceptions: colours all within white and black take exactly white,
 *   black; colours that are all grey, written at 8 planes, take the
 *   identity ramp (256 entries, pixel value = grey level), so that every
 *   grey picture of 8 bits round-trips without a lookup either way.
 * - A picture with a palette of its own (a PNG palette, Pillow's "P")
 *   keeps it, in its order: its pixel values are written as they are, and
 *   the depth is the fewest planes that hold every entry up to the highest
 *   value the picture uses (imgfilterPaletteDepth of that value + 1).
 *   Entries below it count whether the picture uses them or not; entries
 *   past it are dropped.
 *
 * C11, static inline and without allocation, so that the C API (the
 * imghostCensus... calls), the C++ hosts and the page's WebAssembly build
 * compile the very same definition. A census is one fixed-size struct of
 * about 3.6 KiB that the host owns.
 */
#ifndef IMGFILTER_HOST_FACTS_DEPTH_RULE_H
#define IMGFILTER_HOST_FACTS_DEPTH_RULE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host/facts/ink_rule.h"
#include "kernel/kernel_services.h"

/* The most colours a palette holds, and a depth without a palette. */
enum { imgfilterMostPaletteColours = 256, imgfilterTrueColourDepth = 24 };

/* 1 for a depth a save writes: 1, 2, 4, 8 or 24. */
static inline int imgfilterIsSaveDepth(int32_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24;
}

/* (width * depth + 7) / 8, the bytes of one saved row; 0 for any other
 * depth or a negative width. Worked out from width / 8 so that no step
 * passes 64 bits. */
static inline int64_t imgfilterSavedRowBytes(int32_t depth, int64_t width) {
    if (!imgfilterIsSaveDepth(depth) || width < 0 || width > INT64_MAX / depth) {
        return 0;
    }
    return width / 8 * depth + (width % 8 * depth + 7) / 8;
}

/* The fewest planes whose pixel values reach `entries` colours (0 to 256;
 * 0 colours take 1 plane), or 0 for more than a palette holds. */
static inline int32_t imgfilterPaletteDepth(int32_t entries) {
    return entries < 0 || entries > imgfilterMostPaletteColours ? 0
           : entries <= 2                                       ? 1
           : entries <= 4                                       ? 2
           : entries <= 16                                      ? 4
                                                                : 8;
}

/* 1 when `depth` (1 to 8) has a pixel value for each of `colours`. */
static inline int imgfilterDepthHolds(int32_t depth, int32_t colours) {
    return depth >= 1 && depth <= 8 && colours >= 0 && colours <= (1 << depth);
}

/* Puts pixel value `value` of pixel `x` into a row of `depth` 1, 2, 4 or 8
 * bits per pixel whose bytes were cleared; values wider than the depth
 * keep their low bits. */
static inline void imgfilterPackValue(uint8_t* row, int32_t x, int32_t depth, uint8_t value) {
    const int32_t perByte = 8 / depth;
    const int32_t shift = (perByte - 1 - x % perByte) * depth;
    const uint32_t mask = (1u << depth) - 1u;
    row[x / perByte] = (uint8_t)(row[x / perByte] | ((value & mask) << shift));
}

/* The colour of one pixel of `channels` 8-bit samples (1 grey, 2 grey and
 * alpha, 3 red, green and blue, 4 red, green, blue and alpha) over white
 * paper, into rgb[0..2]. */
static inline void imgfilterColourOfPixel(const uint8_t* samples, int channels, uint8_t* rgb) {
    switch (channels) {
        case 2: rgb[0] = rgb[1] = rgb[2] = imgfilterOverPaper(samples[0], samples[1]); break;
        case 3:
            rgb[0] = samples[0];
            rgb[1] = samples[1];
            rgb[2] = samples[2];
            break;
        case 4:
            rgb[0] = imgfilterOverPaper(samples[0], samples[3]);
            rgb[1] = imgfilterOverPaper(samples[1], samples[3]);
            rgb[2] = imgfilterOverPaper(samples[2], samples[3]);
            break;
        default: rgb[0] = rgb[1] = rgb[2] = samples[0]; break;
    }
}

/* ---- the census ---------------------------------------------------------- */

/* An open-addressing table twice the colours it keeps, so that a probe
 * stays short; a slot holds imgfilterCensusUsed | 0xRRGGBB, or 0. */
enum {
    imgfilterCensusSlots = 512,
    imgfilterCensusUsed = 0x1000000,
    imgfilterCensusTooMany = imgfilterMostPaletteColours + 1
};

typedef struct ImgfilterCensus {
    uint32_t slots[imgfilterCensusSlots];
    uint8_t values[imgfilterCensusSlots];  /* each slot's pixel value, once a palette is made */
    uint32_t colours[imgfilterMostPaletteColours]; /* 0xRRGGBB, first seen first */
    int32_t count;     /* distinct colours, up to imgfilterCensusTooMany */
    int32_t allGrey;   /* 1 while every colour has equal samples */
    int32_t valued;    /* 1 once imgfilterCensusPalette gave each slot its value */
    int32_t lastSlot;  /* the slot of the colour added last, -1 for none */
} ImgfilterCensus;

/* An empty census. */
static inline void imgfilterCensusStart(ImgfilterCensus* census) {
    memset(census, 0, sizeof *census);
    census->allGrey = 1;
    census->lastSlot = -1;
}

static inline uint32_t imgfilterCensusKey(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint32_t)imgfilterCensusUsed | (uint32_t)red << 16 | (uint32_t)green << 8 | blue;
}

/* The slot that holds `key`, or the empty slot where it would go. */
static inline int32_t imgfilterCensusSlotOf(const ImgfilterCensus* census, uint32_t key) {
    uint32_t slot = (key * 2654435761u) >> 23; /* the top 9 bits: 0 to 511 */
    while (census->slots[slot] != 0 && census->slots[slot] != key) {
        slot = (slot + 1) & (imgfilterCensusSlots - 1);
    }
    return (int32_t)slot;
}

/* Counts one colour. Returns 1 while the census holds every colour seen,
 * 0 once there were more than 256 (the census then counts no more). */
static inline int imgfilterCensusAdd(ImgfilterCensus* census, uint8_t red, uint8_t green,
                                     uint8_t blue) {
    const uint32_t key = imgfilterCensusKey(red, green, blue);
    if (census->count == imgfilterCensusTooMany) {
        return 0;
    }
    if (census->lastSlot >= 0 && census->slots[census->lastSlot] == key) {
        return 1; /* a run of one colour costs no probe */
    }
    const int32_t slot = imgfilterCensusSlotOf(census, key);
    if (census->slots[slot] == 0) {
        if (census->count == imgfilterMostPaletteColours) {
            census->count = imgfilterCensusTooMany;
            return 0;
        }
        census->slots[slot] = key;
        census->colours[census->count++] = key & 0xFFFFFFu;
        census->allGrey = census->allGrey && red == green && green == blue;
        census->valued = 0;
    }
    census->lastSlot = slot;
    return 1;
}

/* Counts a row of `width` pixels of `channels` samples (as
 * imgfilterColourOfPixel takes them). Returns imgfilterCensusAdd's answer
 * for the row, or 0 for other channel counts or a negative width. */
static inline int imgfilterCensusAddRow(ImgfilterCensus* census, const uint8_t* pixels,
                                        int32_t channels, int32_t width) {
    if (channels < 1 || channels > 4 || width < 0) {
        return 0;
    }
    for (int32_t x = 0; x < width && census->count != imgfilterCensusTooMany; ++x) {
        uint8_t rgb[3];
        imgfilterColourOfPixel(pixels + (ptrdiff_t)x * channels, channels, rgb);
        (void)imgfilterCensusAdd(census, rgb[0], rgb[1], rgb[2]);
    }
    return census->count != imgfilterCensusTooMany;
}

/* 1 when every colour counted is white or black. */
static inline int imgfilterCensusIsPlain(const ImgfilterCensus* census) {
    for (int32_t i = 0; i < census->count && i < imgfilterMostPaletteColours; ++i) {
        if (census->colours[i] != 0xFFFFFFu && census->colours[i] != 0) {
            return 0;
        }
    }
    return census->count <= 2;
}

/* The smallest depth that holds the census's colours without loss: 1, 2,
 * 4, 8, or 24 for more than 256. */
static inline int32_t imgfilterCensusDepth(const ImgfilterCensus* census) {
    return census->count > imgfilterMostPaletteColours ? imgfilterTrueColourDepth
                                                       : imgfilterPaletteDepth(census->count);
}

/* The order of a census's palette: lightest first, then by red, green and
 * blue; a colour's sort key is unique because its RGB is. */
static inline uint32_t imgfilterCensusOrderKey(uint32_t rgb) {
    const uint8_t grey =
        imgfilterGrey((uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb);
    return (uint32_t)(imgfilterWhite - grey) << 24 | rgb;
}

static inline PaletteEntry imgfilterPaletteEntryOf(uint32_t rgb) {
    PaletteEntry entry;
    entry.blue = (uint8_t)rgb;
    entry.green = (uint8_t)(rgb >> 8);
    entry.red = (uint8_t)(rgb >> 16);
    entry.reserved = 0;
    return entry;
}

/* The palette to save the census's colours at `depth` (1, 2, 4 or 8) into
 * `palette` (room for 256 entries), in the order the header describes,
 * and gives every colour its pixel value (imgfilterCensusValue). Returns
 * the entries, or 0 (writing nothing) when the depth cannot hold the
 * colours. The census may go on counting afterwards; a new colour undoes
 * the values until the palette is made again. */
static inline int32_t imgfilterCensusPalette(ImgfilterCensus* census, int32_t depth,
                                             PaletteEntry* palette) {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
        return 0;
    }
    if (!imgfilterDepthHolds(depth, census->count)) {
        return 0;
    }
    uint32_t order[imgfilterMostPaletteColours];
    int32_t entries = census->count;
    if (imgfilterCensusIsPlain(census)) {
        order[0] = 0xFFFFFFu;
        order[1] = 0;
        entries = 2;
    } else if (depth == 8 && census->allGrey) {
        for (int32_t level = 0; level < imgfilterMostPaletteColours; ++level) {
            order[level] = (uint32_t)level * 0x010101u;
        }
        entries = imgfilterMostPaletteColours;
    } else {
        /* Insertion sort: at most 256 colours, once a save. */
        for (int32_t i = 0; i < entries; ++i) {
            const uint32_t colour = census->colours[i];
            int32_t at = i;
            while (at > 0 &&
                   imgfilterCensusOrderKey(order[at - 1]) > imgfilterCensusOrderKey(colour)) {
                order[at] = order[at - 1];
                --at;
            }
            order[at] = colour;
        }
    }
    for (int32_t value = 0; value < entries; ++value) {
        palette[value] = imgfilterPaletteEntryOf(order[value]);
        const uint32_t key = imgfilterCensusUsed | order[value];
        const int32_t slot = imgfilterCensusSlotOf(census, key);
        if (census->slots[slot] == key) {
            census->values[slot] = (uint8_t)value;
        }
    }
    census->valued = 1;
    return entries;
}

/* The pixel value of a colour in the palette imgfilterCensusPalette made
 * last, or -1 for a colour the census has not counted (or no palette). */
static inline int32_t imgfilterCensusValue(const ImgfilterCensus* census, uint8_t red,
                                           uint8_t green, uint8_t blue) {
    const uint32_t key = imgfilterCensusKey(red, green, blue);
    const int32_t slot = imgfilterCensusSlotOf(census, key);
    return census->valued && census->slots[slot] == key ? census->values[slot] : -1;
}

/* A saved row of `width` pixels of `channels` samples (as
 * imgfilterColourOfPixel takes them) at `depth` into the
 * imgfilterSavedRowBytes(depth, width) bytes of `row`: red, green and blue
 * at 24 (the census is not read, and may be null), else the pixel values
 * of the census's last palette, which that depth must hold. Returns 1, or
 * 0 for other channel counts or depths, a negative width, or a colour the
 * palette lacks (the row is then incomplete). */
static inline int imgfilterCensusRow(const ImgfilterCensus* census, const uint8_t* pixels,
                                     int32_t channels, int32_t width, int32_t depth,
                                     uint8_t* row) {
    if (channels < 1 || channels > 4 || width < 0 || !imgfilterIsSaveDepth(depth) ||
        (depth != imgfilterTrueColourDepth && (census == NULL || !census->valued))) {
        return 0;
    }
    if (depth == imgfilterTrueColourDepth) {
        for (int32_t x = 0; x < width; ++x) {
            imgfilterColourOfPixel(pixels + (ptrdiff_t)x * channels, channels,
                                   row + (ptrdiff_t)x * 3);
        }
        return 1;
    }
    memset(row, 0, (size_t)imgfilterSavedRowBytes(depth, width));
    for (int32_t x = 0; x < width; ++x) {
        uint8_t rgb[3];
        imgfilterColourOfPixel(pixels + (ptrdiff_t)x * channels, channels, rgb);
        const int32_t value = imgfilterCensusValue(census, rgb[0], rgb[1], rgb[2]);
        if (value < 0 || value >= (1 << depth)) {
            return 0;
        }
        imgfilterPackValue(row, x, depth, (uint8_t)value);
    }
    return 1;
}

#endif
