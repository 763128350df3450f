#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver built from source with EDK II: ManageabilityBootPkg/ManageabilityBootPkg.dsc with
# MdePkg's libraries (scripts/edk2-env.sh: $EDK2_DIR or the snapshot, BaseTools built once), on
# every EDK II toolchain of this machine, GCC, CLANGDWARF and CLANGPDB (clang from
# $CLANG_BIN, default /usr/lib/llvm-14/bin/): RELEASE with the platform constants FixedAtBuild,
# DEBUG with them PatchableInModule, and GCC's NOOPT; no line added to the package's files. Then
# checks of the result:
#   - the INF's [Sources] name every source file of ManageabilityBootPkg/ManageabilityBootDxe/ (the CMake builds take
#     them all), so the two builds cannot drift apart;
#   - every build is free of compiler warnings (EDK II's own -Werror aside);
#   - each ManageabilityBootDxe.efi is PE32+, subsystem 11 (boot-service driver), has base
#     relocations and was linked from MdePkg's BasePrintLib and BaseMemoryLibRepStr and no C++
#     runtime (the compilers' memset and memcpy calls, which no MdePkg library serves, meet the
#     driver's own: the link fails otherwise);
#   - the driver's post code is its own function, not a C symbol that meets a PostCodeLib;
#   - a DEBUG image carries the driver's DEBUG() texts, a RELEASE image none;
#   - the PatchableInModule builds carry every constant as a patchable variable;
# and then, as a binary user would, patches GCC's DEBUG image's ACPI PM timer port to q35's with
# BaseTools' PatchPcdValue and runs every firmware scenario with it in place of our own image
# (scripts/test-qemu.sh: the same parity checks against the simulator). Its console and trace
# bytes come from MdePkg's BasePrintLib, so this also shows that they do not depend on it.
# Fails, never skips, when EDK II or its tools are missing (the QEMU part skips as
# scripts/test-qemu.sh does). Prints each image's size and the time of the builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

inf=ManageabilityBootPkg/ManageabilityBootDxe/ManageabilityBootDxe.inf
missing=$(cd ManageabilityBootPkg/ManageabilityBootDxe && find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort |
  while read -r file; do grep -qE "^[[:space:]]+$file[[:space:]]*\$" ManageabilityBootDxe.inf || echo "$file"; done)
[ -z "$missing" ] || fail "$inf lacks these sources in [Sources]: $missing"

# The INF gives the driver's DEBUG() lines the project's one version (CMakeLists.txt).
version=$(sed -n 's/^project(ManageabilityBootDxe VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -qF -- "-DMB_VERSION=\\\"$version\\\"" "$inf" || fail "$inf does not define MB_VERSION as $version (CMakeLists.txt)"

for tool in gcc make python3 nasm iasl; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
. scripts/edk2-env.sh || fail "no EDK II build environment"

readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj) || fail "llvm-readobj not found"

# patch_pcd <image.efi> <image.debug> <PCD> <type> <old value> <new value>: the file offset of the
# PCD's variable from its symbol and the image's section table; the old value must be there.
patch_pcd() {
  local efi=$1 elf=$2 pcd=$3 type=$4 old=$5 new=$6 rva offset size
  rva=$(nm "$elf" | awk -v name="_gPcd_BinaryPatch_$pcd" '$3 == name { print "0x" $1 }')
  [ -n "$rva" ] || fail "no patchable $pcd in $elf"
  offset=
  local key value va=0 raw=0
  while read -r key value _; do
    case $key in
      VirtualAddress:) va=$((value)) ;;
      RawDataSize:) raw=$((value)) ;;
      PointerToRawData:) [ $((rva)) -ge "$va" ] && [ $((rva)) -lt $((va + raw)) ] && offset=$((rva - va + value)) ;;
    esac
  done < <("$readobj" --sections "$efi")
  [ -n "$offset" ] || fail "$pcd at RVA $rva lies in no section of $efi"
  case $type in UINT8) size=1 ;; UINT16) size=2 ;; UINT32) size=4 ;; *) size=8 ;; esac
  [ "$(od -An -t u$size -j "$offset" -N "$size" "$efi" | tr -d ' ')" = "$((old))" ] ||
    fail "$pcd at offset $offset of $efi does not hold $old"
  PatchPcdValue -f "$offset" -u "$new" -t "$type" "$efi" >/dev/null || fail "PatchPcdValue failed on $pcd"
  echo "edk2: patched $pcd at offset $offset: $old -> $new"
}
export CLANG_BIN=${CLANG_BIN:-/usr/lib/llvm-14/bin/}
[ -x "${CLANG_BIN}clang" ] || fail "no clang in CLANG_BIN=$CLANG_BIN (the CLANGDWARF and CLANGPDB toolchains need it)"
builds_started=$(date +%s)
q35=
for build in GCC:RELEASE GCC:DEBUG GCC:NOOPT CLANGDWARF:RELEASE CLANGDWARF:DEBUG CLANGPDB:RELEASE CLANGPDB:DEBUG; do
  toolchain=${build%%:*} target=${build#*:}
  log=$root/build/edk2-build-${toolchain}-$target.log
  patchable=FALSE
  [ "$target" = DEBUG ] && patchable=TRUE
  echo "edk2: build -a X64 -t $toolchain -b $target -D PATCHABLE_PCDS=$patchable -p ManageabilityBootPkg/ManageabilityBootPkg.dsc"
  (cd "$WORKSPACE" && build -a X64 -t "$toolchain" -b "$target" -n "$MB_EDK2_JOBS" -D PATCHABLE_PCDS=$patchable \
    -p ManageabilityBootPkg/ManageabilityBootPkg.dsc) >"$log" 2>&1 || {
    grep -E "error|Error" "$log" | grep -v '^"' | tail -20 >&2
    fail "the package DSC did not build ($toolchain $target); see $log"
  }
  if grep -E "warning:" "$log" >&2; then fail "$toolchain $target: the build has warnings; see $log"; fi
  out=$WORKSPACE/Build/ManageabilityBootPkg/${target}_$toolchain/X64
  efi=$out/ManageabilityBootDxe.efi
  [ -f "$efi" ] || fail "$efi was not made"
  debug_directory=
  [ "$toolchain:$target" = CLANGPDB:RELEASE ] && debug_directory=no-debug-directory
  "$root/cmake/CheckEfiImage.sh" "$readobj" "$efi" 11 $debug_directory || fail "$efi is not a loadable boot-service driver"

  module=$out/ManageabilityBootPkg/ManageabilityBootDxe/ManageabilityBootDxe/DEBUG
  map=$module/ManageabilityBootDxe.map
  for library in BasePrintLib BaseMemoryLibRepStr; do
    grep -q "$library" "$map" || fail "$toolchain $target: MdePkg's $library is not linked"
  done
  # The symbols: nm of the ELF image where there is one, else lld-link's map (names demangled).
  if [ "$toolchain" = CLANGPDB ]; then
    symbols=$(awk 'NF >= 4 { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' "$map")
    cxx_runtime='^(__cxa_|__gxx_|_Unwind_|__dso_handle|void __cdecl operator delete|void \* __cdecl operator new)'
  else
    symbols=$(nm "$module/ManageabilityBootDxe.debug" | awk '{ print $NF }')
    cxx_runtime='^(__cxa_|__gxx_|_Unwind_|_ZdlPv|_Znwm|__dso_handle)'
  fi
  grep -qE "$cxx_runtime" <<<"$symbols" && fail "$toolchain $target: the image carries C++ runtime symbols"
  grep -qE '^PostCode$' <<<"$symbols" && fail "$toolchain $target: the driver exports a C PostCode that a PostCodeLib would meet"
  if [ "$target" = RELEASE ]; then
    grep -qa "ManageabilityBootDxe: " "$efi" && fail "$toolchain RELEASE: the image carries DEBUG() texts"
  else
    grep -qa "ManageabilityBootDxe: " "$efi" || fail "$toolchain $target: the image carries no DEBUG() text"
  fi
  if [ "$patchable" = TRUE ]; then
    for pcd in PcdPciExpressWindowBase PcdPostCodePort PcdTraceControlAddress PcdTraceWindowBase \
      PcdEngineDefaultSegment PcdEngineDefaultBus PcdEngineDefaultDevice PcdAcpiPmTimerPort; do
      grep -q "_gPcd_BinaryPatch_$pcd\$" <<<"$symbols" || fail "$toolchain $target: $pcd is not patchable in the image"
    done
  fi
  echo "edk2: $toolchain $target ManageabilityBootDxe.efi: $(stat -c %s "$efi") bytes ($efi)"
  if [ "$toolchain:$target" = GCC:DEBUG ]; then
    q35=$root/build/edk2-ManageabilityBootDxe-q35.efi
    cp "$efi" "$q35"
    patch_pcd "$q35" "$module/ManageabilityBootDxe.debug" PcdAcpiPmTimerPort UINT16 0x1808 0x608
  fi
done
echo "edk2: 7 package builds in $(($(date +%s) - builds_started)) s"
# The package stands alone: a workspace that holds only a copy of ManageabilityBootPkg/, beside
# EDK II's own packages, builds the driver (GCC RELEASE; the other builds take the same files).
alone=$root/build/edk2-alone
rm -rf "$alone"
mkdir -p "$alone"
cp -r ManageabilityBootPkg "$alone/"
(cd "$alone" && WORKSPACE=$alone PACKAGES_PATH=$EDK2_DIR:$alone build -a X64 -t GCC -b RELEASE -n "$MB_EDK2_JOBS" \
  -p ManageabilityBootPkg/ManageabilityBootPkg.dsc) >"$root/build/edk2-build-alone.log" 2>&1 ||
  fail "a copy of ManageabilityBootPkg/ alone beside EDK II does not build; see build/edk2-build-alone.log"
[ -f "$alone/Build/ManageabilityBootPkg/RELEASE_GCC/X64/ManageabilityBootDxe.efi" ] ||
  fail "a copy of ManageabilityBootPkg/ alone gave no ManageabilityBootDxe.efi"
echo "edk2: a copy of ManageabilityBootPkg/ alone beside EDK II's packages builds the driver"
# EDK II's Ecc on the package: its meta-data files, UNI files and public C headers. The driver's
# C++ sources and private headers are left out (SkipFileList): Ecc parses .c and .h files with
# a C grammar and C naming rules, which C++ code does not follow. The six protocol typedefs keep
# the system's own names (exceptions to 8002). Of what remains, only the classes that upstream
# packages report too are accepted: 10002, 10004 and 10022, library classes and instances that
# Ecc cannot resolve from one package (PcAtChipsetPkg or DiskIoDxe give the same).
ecc_started=$(date +%s)
"${PYTHON_COMMAND:-python3}" -c 'import antlr4' 2>/dev/null ||
  fail "EDK II's Ecc needs the ANTLR 4.13 Python runtime (antlr4-python3-runtime) for ${PYTHON_COMMAND:-python3}"
ecc=$root/build/edk2-ecc
mkdir -p "$ecc"
skip=$(cd ManageabilityBootPkg && { find ManageabilityBootDxe PrivateInclude -name '*.h'; find . -name .clang-format; } |
  xargs -n1 basename | tr '[:upper:]' '[:lower:]' | sort -u | paste -sd, -)
{ cat "$EDK_TOOLS_PATH/Source/Python/Ecc/config.ini"; echo "SkipFileList = $skip"; } >"$ecc/config.ini"
{ cat "$EDK_TOOLS_PATH/Source/Python/Ecc/config.ini"; echo "SkipFileList = .clang-format"; } >"$ecc/config-include.ini"
{
  sed '/<\/ExceptionList>/d' "$EDK_TOOLS_PATH/Source/Python/Ecc/exception.xml"
  for name in BootUiProtocol EngineMessageProtocol EnginePciProtocol ManageabilityBootActionProtocol \
    ManagementClientProtocol PlatformRecordStoreProtocol; do
    printf '  <Exception>\n    <KeyWord>%s</KeyWord>\n    <ErrorID>8002</ErrorID>\n  </Exception>\n' "$name"
  done
  echo '</ExceptionList>'
} >"$ecc/exception.xml"
# run_ecc <folder> <config> <name>: Ecc's report of the folder in $ecc/<name>.csv; fails on any
# finding outside the accepted classes.
run_ecc() {
  local report=$ecc/$3.csv findings
  rm -f "$report"
  (cd "$WORKSPACE" && Ecc -c "$2" -e "$ecc/exception.xml" -t "$1" -r "$report") >"$ecc/$3.log" 2>&1 ||
    fail "Ecc did not run; see $ecc/$3.log"
  [ -f "$report" ] || fail "Ecc wrote no report; see $ecc/$3.log"
  findings=$(tail -n +2 "$report" | awk -F, '$2 != 10002 && $2 != 10004 && $2 != 10022')
  [ -z "$findings" ] || { echo "$findings" >&2; fail "Ecc reports the findings above ($report)"; }
}
run_ecc "$root/ManageabilityBootPkg" "$ecc/config.ini" package
# The public headers once more without the driver's names in the skip list, which names files by
# their name alone
# (Include/Guid/ManageabilityBootDxe.h shares its name with the driver's own header).
run_ecc "$root/ManageabilityBootPkg/Include" "$ecc/config-include.ini" include
echo "edk2: Ecc: nothing beyond the classes upstream packages show ($(($(date +%s) - ecc_started)) s; $ecc/*.csv)"

echo "edk2: the firmware scenarios with the EDK II-built driver ($q35)"
MB_DRIVER_IMAGE=$q35 MB_QEMU_WORK=build/qemu-edk2 scripts/test-qemu.sh || fail "the EDK II-built driver fails the firmware scenarios"
echo "edk2: package build passed in $(($(date +%s) - started)) s"
