// The exported entry points: thin C wrappers over the reader and writer.
// Nothing here throws; every failure is a result code.
//
// Compiled once for each library: the exact module reads with the exact
// profile and saves one plane with the exact writer; the complete module
// (built with IMGFILTER_COMPLETE_PROFILE) reads with the complete profile
// and saves every depth with the complete writer.
#include "filter/library_entry.h"
#include "filter/records.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "writer/complete_save_driver.h"
#include "writer/save_driver.h"

extern "C" {

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltInfo(FltInfoRequest* request) {
    return imgfilter::probeFile<imgfilter::builtProfile>(request);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltLoad(FltLoadRequest* request) {
    return imgfilter::loadFile<imgfilter::builtProfile>(request);
}

IMGFILTER_EXPORT int32_t IMGFILTER_CDECL fltSave(FltSaveRequest* request) {
#ifdef IMGFILTER_COMPLETE_PROFILE
    return imgfilter::saveCompleteFile(request);
#else
    return imgfilter::saveFile(request);
#endif
}

IMGFILTER_EXPORT int32_t IMGFILTER_LIBRARY_ENTRY DllMain(void* /*module*/, uint32_t /*reason*/,
                                                         void* /*reserved*/) {
    return 1;
}

}  // extern "C"
