/*
 * How a host turns a picture into the ink of a 1-bit IMG file, the same in
 * every host (imgconv encode, the desktop loader's saver, the Python
 * package's Pillow plugin, the page):
 *
 * - The grey of a colour is its Rec. 601 luma,
 *   (299 R + 587 G + 114 B + 500) / 1000, rounded down.
 * - A pixel with alpha is its grey laid over white paper,
 *   (grey * alpha + 255 * (255 - alpha) + 127) / 255, so that opaque pixels
 *   keep their grey and transparent ones are white. The colour is greyed
 *   first, then laid over the paper.
 * - A pixel is ink when its grey is below the threshold, a grey level of 0
 *   (no ink) to 256 (every pixel ink); 128 unless the user asks otherwise.
 *   Hosts whose users give the threshold as a percentage of lightness
 *   (imgconv --threshold, the page) take imgfilterInkThresholdOfPercent of
 *   it: grey * 100 < percent * 255 just when grey is below that level.
 *
 * C, and static inline, so that the C API (imghostGrey, imghostIsInk and
 * the rest), the C++ hosts and the browser build's generator compile the
 * very same definition; web/tools/records_js.c prints its numbers for the
 * page's port (web/page/ink_rule.js).
 */
#ifndef IMGFILTER_HOST_FACTS_INK_RULE_H
#define IMGFILTER_HOST_FACTS_INK_RULE_H

#include <stdint.h>

/* The weights of red, green and blue in a grey, in thousandths. */
enum {
    imgfilterGreyWeightRed = 299,
    imgfilterGreyWeightGreen = 587,
    imgfilterGreyWeightBlue = 114,
    imgfilterGreyWeightSum = 1000
};

/* White paper, and opaque: the most an 8-bit sample holds. */
enum { imgfilterWhite = 255 };

/* The threshold unless the user asks for another: 50 % lightness. */
enum { imgfilterDefaultInkThreshold = 128, imgfilterDefaultInkPercent = 50 };

/* The grey of a colour of 8-bit samples, rounded down. */
static inline uint8_t imgfilterGrey(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint8_t)((imgfilterGreyWeightRed * red + imgfilterGreyWeightGreen * green +
                      imgfilterGreyWeightBlue * blue + imgfilterGreyWeightSum / 2) /
                     imgfilterGreyWeightSum);
}

/* A grey of opacity `alpha` laid over white paper, rounded to the nearest. */
static inline uint8_t imgfilterOverPaper(uint8_t grey, uint8_t alpha) {
    return (uint8_t)((grey * alpha + imgfilterWhite * (imgfilterWhite - alpha) +
                      imgfilterWhite / 2) /
                     imgfilterWhite);
}

/* The grey of one pixel of `channels` 8-bit samples: 1 grey, 2 grey and
 * alpha, 3 red, green and blue, 4 red, green, blue and alpha. */
static inline uint8_t imgfilterGreyOfPixel(const uint8_t* samples, int channels) {
    switch (channels) {
        case 2: return imgfilterOverPaper(samples[0], samples[1]);
        case 3: return imgfilterGrey(samples[0], samples[1], samples[2]);
        case 4:
            return imgfilterOverPaper(imgfilterGrey(samples[0], samples[1], samples[2]),
                                      samples[3]);
        default: return samples[0];
    }
}

/* 1 when a pixel of grey `level` is ink at `threshold`. The level may lie
 * outside 0 to 255 (dithering adds the error carried from its neighbours). */
static inline int imgfilterIsInk(int32_t level, int32_t threshold) { return level < threshold; }

/* One row of `width` grey levels into ink bits (a set bit for ink, pixel
 * 0 in bit 7 of byte 0; `bits` cleared by the caller) by Floyd-Steinberg
 * dithering, left to right: each pixel's level is its grey plus a
 * sixteenth of the error carried to it (rounded toward zero), and its
 * error (the level less 0 for ink, white for paper) goes 7/16 to the right
 * and 3/16, 5/16 and 1/16 to the row below; what would fall past either
 * edge is dropped. `carried` holds the sixteenths carried into this row
 * and `carriedNext` receives the next row's, width + 2 entries each (one
 * spare at each end); the first row's are zeros, and the caller swaps the
 * two after each row. */
static inline void imgfilterDitherRow(const uint8_t* grey, int32_t width, int32_t threshold,
                                      int32_t* carried, int32_t* carriedNext, uint8_t* bits) {
    for (int32_t at = 0; at < width + 2; ++at) {
        carriedNext[at] = 0;
    }
    for (int32_t x = 0; x < width; ++x) {
        const int32_t at = x + 1;
        const int32_t level = grey[x] + carried[at] / 16;
        const int ink = imgfilterIsInk(level, threshold);
        if (ink) {
            bits[x / 8] = (uint8_t)(bits[x / 8] | (0x80u >> (x % 8)));
        }
        const int32_t error = level - (ink ? 0 : imgfilterWhite);
        carried[at + 1] += error * 7;
        carriedNext[at - 1] += error * 3;
        carriedNext[at] += error * 5;
        carriedNext[at + 1] += error;
    }
}

/* The threshold of a percentage of lightness (0 to 100; past them, 0 or
 * 100): the least level whose grey * 100 reaches percent * 255, so that
 * the percentage's test and imgfilterIsInk agree on every level. */
static inline int32_t imgfilterInkThresholdOfPercent(int32_t percent) {
    const int32_t within = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return (within * imgfilterWhite + 99) / 100;
}

#endif
