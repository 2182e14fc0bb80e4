// The exported entry points: thin C wrappers over the reader and writer.
// Nothing here throws; every failure is a result code.
#include "filter/records.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "writer/save_driver.h"

extern "C" {

IMGFILTER_API int32_t IMGFILTER_CDECL fltInfo(FltInfoRequest* request) {
    return imgfilter::probeFile(request);
}

IMGFILTER_API int32_t IMGFILTER_CDECL fltLoad(FltLoadRequest* request) {
    return imgfilter::loadFile(request);
}

IMGFILTER_API int32_t IMGFILTER_CDECL fltSave(FltSaveRequest* request) {
    return imgfilter::saveFile(request);
}

IMGFILTER_API int32_t IMGFILTER_LIBRARY_ENTRY DllMain(void* /*module*/, uint32_t /*reason*/,
                                                      void* /*reserved*/) {
    return 1;
}

}  // extern "C"
