// The two ways this module reads IMG files, as named behaviours.
//
// The exact profile is the module as its original host knows it: 8- and
// 9-word headers, 1, 4 or 8 planes, four planes bit-packed with plane 0 as
// the most significant bit, line-repeat records that repeat nothing, its
// own palettes, and runs that reach past a line as errors.
//
// The complete profile reads the format as writers in the wild produce it.
// Every place where the reader behaves differently asks one of the fields
// below, and each field stands for one behaviour. The fields are asked in
// the probe, where a load's description of the file is made
// (reader/file_description.h), for the overrun rule alone in the line
// decoder, and, for the grouping of true-colour lines, which only a dry
// run of the codes can settle, in the load driver; the load driver and the
// decoders follow the description.
#ifndef IMGFILTER_READER_READING_PROFILE_H
#define IMGFILTER_READER_READING_PROFILE_H

namespace imgfilter {

struct ReadingProfile {
    // Headers of any length from 8 words, versions 1 to 3, the plane
    // counts 1 to 8, 15, 16, 24 and 32, and the words after the eighth
    // (true colour, runs counted in pixels, one stream of codes, where a
    // palette lies);
    // otherwise 8 or 9 words, version 1, and 1, 4 or 8 planes, of which the
    // load takes only the header's length and pattern length.
    bool readsEveryHeader;
    // A file of 16 to 19 bytes (a header and a short first line) is
    // probed; otherwise the probe needs all of its 20 bytes.
    bool probesShortFiles;
    // `00 00 FF n` makes the line it stands in count n times; otherwise a
    // line-repeat record only takes up four bytes.
    bool expandsVerticalReplication;
    // Every plane row is padded to whole bytes and plane 0 is bit 0 of the
    // pixel, for every plane count; otherwise four planes lie end to end,
    // bit-packed, with plane 0 as the most significant bit.
    bool padsEveryPlaneRow;
    // Bit-plane lines are decoded a plane row at a time and chunky
    // true-colour lines whole, and a run that reaches past the end of its
    // row is cut there (files coded as one stream, TIMG, let runs go on
    // instead). Otherwise codes run across plane rows and a run past the
    // line ends the load with fltLineOverrun.
    bool toleratesOverlongRuns;
    // The palette a file carries (XIMG, STTT, HyperPaint headers), else the
    // standard palettes other readers show (1 plane: 0 white, 1 black);
    // otherwise the module's own tables (1 plane: 0 black, 1 white).
    bool usesFilePalettes;
    // Chunky true-colour lines whose width is no whole number of 16-pixel
    // groups are decoded first without delivering them, and read without
    // the grouping when the grouped reading runs out before the last line
    // while the ungrouped one ends every line exactly at the end of the
    // file; otherwise they are read grouped, as the header describes them.
    bool findsUngroupedTrueColour;
};

inline constexpr ReadingProfile exactProfile{
    .readsEveryHeader = false,
    .probesShortFiles = false,
    .expandsVerticalReplication = false,
    .padsEveryPlaneRow = false,
    .toleratesOverlongRuns = false,
    .usesFilePalettes = false,
    .findsUngroupedTrueColour = false,
};

inline constexpr ReadingProfile completeProfile{
    .readsEveryHeader = true,
    .probesShortFiles = true,
    .expandsVerticalReplication = true,
    .padsEveryPlaneRow = true,
    .toleratesOverlongRuns = true,
    .usesFilePalettes = true,
    .findsUngroupedTrueColour = true,
};

// The profile of the objects being compiled: the reader's profile-bound
// sources are compiled once for each library, with IMGFILTER_COMPLETE_PROFILE
// for libimgfilter-complete and without it for libimgfilter, so that each
// library holds its own profile's code alone. Not inline: each object keeps
// its own.
#ifdef IMGFILTER_COMPLETE_PROFILE
constexpr ReadingProfile builtProfile = completeProfile;
#else
constexpr ReadingProfile builtProfile = exactProfile;
#endif

}  // namespace imgfilter

#endif
