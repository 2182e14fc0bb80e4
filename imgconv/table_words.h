// The words that the help, the manual page and the completion take from
// imgconv's tables rather than spell out: the texts they are made from
// write @NAME@ where a list of kinds or another fact of the tables goes,
// and expandTableWords puts the words in.
//
//   @FAMILIES@                  PNG and PNM: what imgconv converts IMG files to and from
//   @DECODE_KIND_NAMES@         png, pbm, pgm, ppm or pam: the names --to takes
//   @DECODE_KIND_LABELS@        PNG, PBM, PGM, PPM or PAM: the kinds decode writes
//   @DECODE_EXTENSIONS@         .png .pbm .pgm .ppm .pam
//   @DECODE_EXTENSION_LIST@     .png, .pbm, .pgm, .ppm or .pam
//   @DECODE_DEFAULT_EXTENSION@  png: what -o writes without --to
//   @ENCODE_KIND_LABELS@        PNG, PBM, PGM, PPM or PAM: the kinds encode reads
//   @IMG_EXTENSION@             img
//   @DEFAULT_MAX_PIXELS@        the pixel limit the hosts share, and
//   @DEFAULT_MAX_PIXELS_SIDES@  the square it is ("16384 x 16384")
#ifndef IMGFILTER_IMGCONV_TABLE_WORDS_H
#define IMGFILTER_IMGCONV_TABLE_WORDS_H

#include <string>
#include <string_view>

namespace imgconv {

// Plain text, or roff for the manual page, where a list of names in bold
// is a .BR request that starts a line of its own.
enum class Markup { plain, roff };

// `text` with every @NAME@ above replaced by its words. A name that is
// none of them is left as it is, so that a check finds it.
std::string expandTableWords(std::string_view text, Markup markup);

}  // namespace imgconv

#endif
