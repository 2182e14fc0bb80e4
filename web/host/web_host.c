/*
 * The web host's routines, as functions inside the wasm module.
 *
 * The module calls its host routines through function addresses stored in
 * the request records, and a wasm function address can only name a
 * function of the module itself. Each routine here forwards its arguments
 * unchanged to a function the page imports under the name hostLine,
 * hostPrepareRows, hostFetchRow or hostReleaseRows; the page reads the
 * addresses through the exported webRoutineAddress.
 */
#include "filter/records.h"

#define WEB_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))
#define WEB_EXPORT(name) __attribute__((export_name(#name)))

WEB_IMPORT(hostLine)
int32_t hostLine(FltFileInfo* fileInfo, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                 int32_t lineIndex, int32_t lineCount, uintptr_t userData);
WEB_IMPORT(hostPrepareRows)
int32_t hostPrepareRows(HostBitmap* bitmap, uintptr_t* rowState, int32_t depth,
                        uintptr_t* hostBlock, uint8_t** rowBuffer, int32_t count,
                        uintptr_t hostParam1, uintptr_t hostParam2, uint8_t** rowRecord);
WEB_IMPORT(hostFetchRow)
int32_t hostFetchRow(HostBitmap* bitmap, uintptr_t rowState, uint8_t* rowBuffer, int32_t rowIndex,
                     int32_t count, uintptr_t hostBlock, uintptr_t hostParam1, uintptr_t hostParam2,
                     uint8_t* rowRecord);
WEB_IMPORT(hostReleaseRows)
int32_t hostReleaseRows(HostBitmap* bitmap, uintptr_t* rowState, uintptr_t* hostBlock,
                        uint8_t** rowBuffer, uint8_t** rowRecord);

static int32_t lineCallback(FltFileInfo* fileInfo, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                            int32_t lineIndex, int32_t lineCount, uintptr_t userData) {
    return hostLine(fileInfo, bitmap, line, flags, lineIndex, lineCount, userData);
}

static int32_t prepareRows(HostBitmap* bitmap, uintptr_t* rowState, int32_t depth,
                           uintptr_t* hostBlock, uint8_t** rowBuffer, int32_t count,
                           uintptr_t hostParam1, uintptr_t hostParam2, uint8_t** rowRecord) {
    return hostPrepareRows(bitmap, rowState, depth, hostBlock, rowBuffer, count, hostParam1,
                           hostParam2, rowRecord);
}

static int32_t fetchRow(HostBitmap* bitmap, uintptr_t rowState, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t count, uintptr_t hostBlock, uintptr_t hostParam1,
                        uintptr_t hostParam2, uint8_t* rowRecord) {
    return hostFetchRow(bitmap, rowState, rowBuffer, rowIndex, count, hostBlock, hostParam1,
                        hostParam2, rowRecord);
}

static int32_t releaseRows(HostBitmap* bitmap, uintptr_t* rowState, uintptr_t* hostBlock,
                           uint8_t** rowBuffer, uint8_t** rowRecord) {
    return hostReleaseRows(bitmap, rowState, hostBlock, rowBuffer, rowRecord);
}

/* 0: the line callback; 1: prepareRows; 2: releaseRows; 3: fetchRow. */
WEB_EXPORT(webRoutineAddress)
uintptr_t webRoutineAddress(int32_t which) {
    switch (which) {
        case 0: return (uintptr_t)&lineCallback;
        case 1: return (uintptr_t)&prepareRows;
        case 2: return (uintptr_t)&releaseRows;
        case 3: return (uintptr_t)&fetchRow;
        default: return 0;
    }
}
