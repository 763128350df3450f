#!/usr/bin/env bash
# The driver built from source with EDK II: ManageabilityBootPkg/ManageabilityBootPkg.dsc with
# MdePkg's libraries (scripts/edk2-env.sh: the snapshot or $EDK2_DIR, BaseTools built once),
# RELEASE with the platform constants FixedAtBuild and DEBUG with them PatchableInModule, then
# checks of the result:
#   - the INF's [Sources] name every source file of ManageabilityBootDxe/ (the CMake builds take
#     them all), so the two builds cannot drift apart;
#   - each ManageabilityBootDxe.efi is PE32+, subsystem 11 (boot-service driver), has base
#     relocations and was linked from the package's PrintLib (no BasePrintLib) and no C++
#     runtime;
#   - the driver's post code is its own function, not a C symbol that meets a PostCodeLib;
#   - the PatchableInModule build carries every constant as a patchable variable.
# Fails, never skips, when EDK II or its tools are missing. Prints each image's size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

inf=ManageabilityBootDxe/ManageabilityBootDxe.inf
missing=$(cd ManageabilityBootDxe && find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort |
  while read -r file; do grep -qE "^[[:space:]]+$file[[:space:]]*\$" ../$inf || echo "$file"; done)
[ -z "$missing" ] || fail "$inf lacks these sources in [Sources]: $missing"

for tool in gcc make python3 nasm iasl; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
. scripts/edk2-env.sh || fail "no EDK II build environment"

readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj) || fail "llvm-readobj not found"
for target in RELEASE DEBUG; do
  log=$root/build/edk2-build-$target.log
  patchable=FALSE
  [ "$target" = DEBUG ] && patchable=TRUE
  echo "edk2: build -a X64 -t GCC -b $target -D PATCHABLE_PCDS=$patchable -p ManageabilityBootPkg/ManageabilityBootPkg.dsc"
  (cd "$WORKSPACE" && build -a X64 -t GCC -b "$target" -n "$MB_EDK2_JOBS" -D PATCHABLE_PCDS=$patchable \
    -p ManageabilityBootPkg/ManageabilityBootPkg.dsc) >"$log" 2>&1 || {
    grep -E "error|Error" "$log" | grep -v '^"' | tail -20 >&2
    fail "the package DSC did not build ($target); see $log"
  }
  out=$WORKSPACE/Build/ManageabilityBootPkg/${target}_GCC/X64
  efi=$out/ManageabilityBootDxe.efi
  [ -f "$efi" ] || fail "$efi was not made"
  "$root/cmake/CheckEfiImage.sh" "$readobj" "$efi" 11 || fail "$efi is not a loadable boot-service driver"

  elf=$out/ManageabilityBootDxe/ManageabilityBootDxe/DEBUG/ManageabilityBootDxe.debug
  map=$out/ManageabilityBootDxe/ManageabilityBootDxe/DEBUG/ManageabilityBootDxe.map
  grep -q "BasePrintLib" "$map" && fail "$target: MdePkg's BasePrintLib is linked; the driver needs VerbatimPrintLib"
  grep -q "VerbatimPrintLib" "$map" || fail "$target: VerbatimPrintLib is not linked"
  if nm "$elf" | grep -qE ' [TtWw] (__cxa_|__gxx_|_Unwind_|_ZdlPv|_Znwm|__dso_handle)'; then
    fail "$target: the image carries C++ runtime symbols"
  fi
  nm "$elf" | grep -qE ' [Tt] PostCode$' && fail "$target: the driver exports a C PostCode that a PostCodeLib would meet"
  if [ "$patchable" = TRUE ]; then
    for pcd in PcdPciExpressWindowBase PcdPostCodePort PcdTraceControlAddress PcdTraceWindowBase \
      PcdEngineDefaultSegment PcdEngineDefaultBus PcdEngineDefaultDevice PcdAcpiPmTimerPort; do
      nm "$elf" | grep -q " _gPcd_BinaryPatch_$pcd\$" || fail "$target: $pcd is not patchable in the image"
    done
  fi
  echo "edk2: $target ManageabilityBootDxe.efi: $(stat -c %s "$efi") bytes ($efi)"
done
echo "edk2: package build passed in $(($(date +%s) - started)) s"
