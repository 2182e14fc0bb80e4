#!/usr/bin/env bash
# The module exports exactly its entry points and needs nothing but the
# kernel services and the C library's memcpy/memset/memmove.
set -euo pipefail
module="$1"
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "DllMain fltInfo fltLoad fltSave " ] && [ "$exported" != "DllMain fltInfo fltLoad " ]; then
    echo "unexpected exports: $exported"
    exit 1
fi
unexpected=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' |
    grep -v -E '^(kernel(OpenFile|CloseFile|ReadFile|WriteFile|SeekFile|CreatePalette|Alloc|Free)|memcpy|memset|memmove)$' || true)
if [ -n "$unexpected" ]; then
    echo "the module needs symbols beyond the kernel services: $unexpected"
    exit 1
fi
echo "1 passed, 0 failed"
