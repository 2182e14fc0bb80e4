#!/usr/bin/env bash
# check_dll_tables.sh OBJDUMP IMGFILTER_DLL OSMIDE_DLL [IMGFILTER_COMPLETE_DLL]
# Reads the export and import tables of the built DLLs with objdump -p and
# checks them against the numbers the imaging kernel binds by:
#   imgfilter.dll, and imgfilter-complete.dll (the module that reads with
#   the complete profile) when named, export DllMain at ordinal 1 and
#   fltInfo, fltLoad, fltSave at 100, 101, 102, each also by name, from a
#   table of 102 slots with ordinal base 1 (2 to 99 empty); they import the
#   eight kernel services from OSMIDE.dll by ordinal only, and depend on
#   nothing else but Windows system DLLs (no libgcc, libstdc++ or
#   winpthread DLL);
#   the stand-in OSMIDE.dll exports the services at those ordinals.
set -euo pipefail
objdump=$1
module=$2
kernel=$3
complete_module=${4:-}
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# "<ordinal> <name>" for every used export slot; "-" for a slot without name.
exports_of() {
    "$objdump" -p "$1" | awk '
        /^Export Address Table -- Ordinal Base/ { base = $NF; section = "addresses"; next }
        /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
        /^PE File Base Relocations|^The Function Table|^There is/ { section = "" }
        section == "addresses" && /\+base\[/ {
            s = $0; sub(/.*\+base\[ */, "", s); sub(/\].*/, "", s); used[s + 0] = 1
        }
        section == "names" && /^\t\[/ {
            s = $0; sub(/^\t\[ */, "", s); index_ = s + 0; sub(/^[0-9]+\] /, "", s)
            names[index_ + base] = s
        }
        END { for (o in used) print o, (o in names ? names[o] : "-") }' | sort -n
}

# The "Ordinal Base" and the slot count of the export address table.
export_geometry_of() {
    "$objdump" -p "$1" | awk '
        /^Ordinal Base/ { base = $3 }
        /^Number in:/ { counting = 1; next }
        counting && /Export Address Table/ { count = $NF; counting = 0 }
        END { print base, count }' | {
        read -r base count
        echo "$base $((16#${count:-0}))"
    }
}

# "<dll> <ordinal> <name>" for every import; the name is <none> for an
# import by ordinal.
imports_of() {
    "$objdump" -p "$1" | awk '
        /^The Import Tables/ { inside = 1; next }
        /^There is an export table|^PE File Base Relocations/ { inside = 0 }
        inside && /DLL Name:/ { dll = $3; next }
        inside && dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +/ { print dll, $2, $3 }'
}

system_dll() {
    case "${1,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) return 0 ;;
    *) return 1 ;;
    esac
}

check_dependencies() {
    local file=$1 allow_kernel=$2 dll
    for dll in $(imports_of "$file" | awk '{ print $1 }' | sort -u); do
        if [ "$allow_kernel" = yes ] && [ "$dll" = OSMIDE.dll ]; then
            continue
        fi
        system_dll "$dll" || fail "$(basename "$file") depends on $dll"
    done
}

kernel_services="163 kernelCreatePalette
188 kernelCloseFile
189 kernelOpenFile
190 kernelReadFile
191 kernelSeekFile
192 kernelWriteFile
282 kernelAlloc
283 kernelFree"

expected_exports="1 DllMain
100 fltInfo
101 fltLoad
102 fltSave"
expected_imports=$(echo "$kernel_services" | awk '{ print "OSMIDE.dll", $1, "<none>" }')

# A module DLL: its exports, and its imports from OSMIDE.dll by ordinal.
check_module() {
    local file=$1 name actual_exports geometry actual_imports
    name=$(basename "$file")
    actual_exports=$(exports_of "$file")
    if [ "$actual_exports" != "$expected_exports" ]; then
        fail "$name exports differ:"
        diff <(echo "$expected_exports") <(echo "$actual_exports") || true
    fi
    geometry=$(export_geometry_of "$file")
    [ "$geometry" = "1 102" ] || fail "$name export table: base and slots are '$geometry', not '1 102'"
    actual_imports=$(imports_of "$file" | awk '$1 == "OSMIDE.dll"' | sort -k2n)
    if [ "$actual_imports" != "$expected_imports" ]; then
        fail "$name imports from OSMIDE.dll differ (want ordinals only):"
        diff <(echo "$expected_imports") <(echo "$actual_imports") || true
    fi
    check_dependencies "$file" yes
}

modules=("$module")
if [ -n "$complete_module" ]; then
    modules+=("$complete_module")
fi
for file in "${modules[@]}"; do
    check_module "$file"
done

# The stand-in OSMIDE.dll: the services at their ordinals, by name as well.
kernel_exports=$(exports_of "$kernel")
while read -r line; do
    grep -qxF "$line" <<<"$kernel_exports" || fail "OSMIDE.dll does not export '$line'"
done <<<"$kernel_services"
check_dependencies "$kernel" no

if [ "$failures" -ne 0 ]; then
    echo "$failures table check(s) failed"
    exit 1
fi
for file in "${modules[@]}"; do
    echo "$(basename "$file"): export and import tables as expected:"
    exports_of "$file" | sed 's/^/  export /'
    imports_of "$file" | awk '$1 == "OSMIDE.dll" { printf "  import OSMIDE.dll ordinal %s\n", $2 }'
    echo "  depends on: $(imports_of "$file" | awk '{ print $1 }' | sort -u | tr '\n' ' ')"
done
