# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by scripts/test-edk2-fv.sh: an EDK II tree with its BaseTools, and an OvmfPkgX64
# firmware image built from it whose DXE firmware volume carries the driver and the stand-ins.
#
#   edk2_tree                 sets EDK2 through scripts/edk2-env.sh (EDK2_DIR, or the snapshot
#                             unpacked into build/edk2, BaseTools built once and kept there)
#   ovmf_workspace <ws>       the platform files the test changes, copied from $EDK2 into the
#                             workspace <ws> (searched before PACKAGES_PATH; OVMF's memory
#                             layout stays upstream's): OvmfFvTest/ with the DSC and FDF, each
#                             with the package fragment's one include line, the stand-ins as a
#                             FILE of the DXE volume, BaseCryptLib mapped to BaseCryptLibNull
#                             (the snapshot has no OpenSSL submodule: a missing library, not a
#                             change of the platform); and OvmfPkg/Library/PlatformBootManagerLib/
#                             with the boot-manager hook of docs/integration.md
#   ovmf_build <ws> <variant> <toolchain> <log> [build options...]
#                             builds the firmware with that toolchain (incremental) and copies
#                             OVMF_CODE.fd and OVMF_VARS.fd to <ws>/firmware-<variant>/
#
# A missing EDK II tree or snapshot is an error, never a skip.

edk2_tree() {
  # shellcheck source=../edk2-env.sh
  . "$root/scripts/edk2-env.sh" || return 1
  EDK2=$EDK2_DIR
}

# Copies $EDK2/<file> to <ws>/<copy>, then runs sed with the given expressions on it; fails when
# an expression that must change something (given after --must) changed nothing.
overlay_file() {  # <ws> <file> <copy> <sed expression>... [--must <text that must appear>]...
  local ws=$1 file=$2 copy=$ws/$3
  shift 3
  mkdir -p "$(dirname "$copy")"
  cp "$EDK2/$file" "$copy"
  while [ $# -gt 0 ]; do
    if [ "$1" = --must ]; then
      grep -q -- "$2" "$copy" || { echo "error: $file: the change for '$2' did not apply" >&2; return 1; }
      shift 2
    else
      sed -i -e "$1" "$copy"
      shift
    fi
  done
}

# Copies the files of folder <from> into <to> where they differ, so that an unchanged file keeps
# its time and EDK II's incremental build does not redo what depends on it.
sync_changed() {  # <from> <to>
  local from=$1 to=$2 file
  (cd "$from" && find . -type f) | while read -r file; do
    cmp -s "$from/$file" "$to/$file" || { mkdir -p "$(dirname "$to/$file")"; cp "$from/$file" "$to/$file"; }
  done
}

ovmf_workspace() {  # <ws>
  local final=$1 test=OvmfFvTest
  local ws=$final/.staging
  local crypto='s#CryptoPkg/Library/BaseCryptLib/[A-Za-z]*\.inf#CryptoPkg/Library/BaseCryptLibNull/BaseCryptLibNull.inf#'
  rm -rf "$ws"
  mkdir -p "$ws/$test" "$final/Prebuilt"
  # The driver through the package's two fragments, exactly as docs/integration.md gives them
  # (the build's defines choose the source or the prebuilt image and set the PCDs), and the
  # stand-ins' prebuilt image as a FILE of the DXE volume (no DSC line, no rule).
  # -D MB_PLAIN_OVMF=TRUE leaves both out: upstream's OVMF as it is, for the harness application.
  local fdf_add
  fdf_add=$(printf '%s\\r\\n' '!ifndef MB_PLAIN_OVMF' 'FILE DRIVER = 6B1E4D2C-8A37-4F0B-9C51-2E7D3A94B608 {' \
    '  SECTION DXE_DEPEX = Prebuilt/StandInsDxe.depex' '  SECTION PE32 = Prebuilt/StandInsDxe.efi' \
    '  SECTION UI = "StandInsDxe"' '}' '!include ManageabilityBootPkg/ManageabilityBootComponents.fdf.inc' '!endif')
  overlay_file "$ws" OvmfPkg/OvmfPkgX64.dsc "$test/OvmfPkgX64.dsc" "$crypto" \
    "s#OvmfPkg/OvmfPkgX64.fdf#$test/OvmfPkgX64.fdf#" \
    "s#OvmfPkg/Include/Dsc/OvmfTpmLibs.dsc.inc#$test/OvmfTpmLibs.dsc.inc#" \
    --must BaseCryptLibNull --must "$test/OvmfPkgX64.fdf" \
    --must "$test/OvmfTpmLibs.dsc.inc"
  printf '%s\r\n' '' '!ifndef MB_PLAIN_OVMF' '[Components]' \
    '  !include ManageabilityBootPkg/ManageabilityBootComponents.dsc.inc' '!endif' >>"$ws/$test/OvmfPkgX64.dsc"
  overlay_file "$ws" OvmfPkg/Include/Dsc/OvmfTpmLibs.dsc.inc "$test/OvmfTpmLibs.dsc.inc" "$crypto"
  overlay_file "$ws" OvmfPkg/OvmfPkgX64.fdf "$test/OvmfPkgX64.fdf" \
    "s#^INF  MdeModulePkg/Core/Dxe/DxeMain.inf\\r\$#&\\n$fdf_add#" --must 'Prebuilt/StandInsDxe.efi'
  boot_manager_hook "$ws" || return 1
  sync_changed "$ws/$test" "$final/$test"
  sync_changed "$ws/OvmfPkg" "$final/OvmfPkg"
  rm -rf "$ws"
}

# A copy of OVMF's PlatformBootManagerLib at its own path in the workspace (searched before
# PACKAGES_PATH, so the DSC's line takes it) with the boot-manager hook exactly as
# docs/integration.md prints it: the C block's lines before its example
# PlatformBootManagerAfterConsole (the include and RunManageabilityBootActions) go before OVMF's
# PlatformBootManagerAfterConsole, the example's calls after OVMF's own connect sequence in it,
# and the INF lists the package and the protocol as the docs say.
boot_manager_hook() {  # <ws>
  local ws=$1 lib=OvmfPkg/Library/PlatformBootManagerLib docs=$root/docs/integration.md
  mkdir -p "$ws/$lib"
  cp "$EDK2/$lib"/* "$ws/$lib/"
  awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$docs" >"$ws/hook.c"
  local at
  at=$(grep -n '^PlatformBootManagerAfterConsole ($' "$ws/hook.c" | cut -d: -f1)
  [ -n "$at" ] || { echo "error: $docs: no PlatformBootManagerAfterConsole in the hook's C block" >&2; return 1; }
  head -n $((at - 3)) "$ws/hook.c" | sed 's/$/\r/' >"$ws/hook-definition.c"
  tail -n +"$at" "$ws/hook.c" | grep -E '^  [A-Za-z]+ \(\);$' | sed 's/$/\r/' >"$ws/hook-calls.c"
  local source=$EDK2/$lib/BdsPlatform.c comment connected
  # The line "/**" above the comment of OVMF's PlatformBootManagerAfterConsole, and the "}" that
  # closes its connect sequence.
  comment=$(grep -n $'^  Do the platform specific action after the console is ready\r$' "$source" | cut -d: -f1)
  connected=$(awk '/^PlatformBootManagerAfterConsole \(\r$/ { inside = 1 }
    inside && /^    EfiBootManagerRefreshAllBootOption \(\);/ { refreshed = 1 }
    refreshed && $0 == "  }\r" { print NR; exit }' "$source")
  if [ -z "$comment" ] || [ -z "$connected" ]; then
    echo "error: $lib/BdsPlatform.c: the hook's place was not found" >&2
    return 1
  fi
  {
    head -n $((comment - 2)) "$source"
    cat "$ws/hook-definition.c"
    sed -n "$((comment - 1)),${connected}p" "$source"
    cat "$ws/hook-calls.c"
    tail -n +$((connected + 1)) "$source"
  } >"$ws/$lib/BdsPlatform.c"
  sed -i -e 's#^  MdePkg/MdePkg.dec\r$#&\n  ManageabilityBootPkg/ManageabilityBootPkg.dec\r#' \
    -e 's#^\[Protocols\]\r$#&\n  gManageabilityBootActionProtocolGuid  \#\# SOMETIMES_CONSUMES\r#' "$ws/$lib/PlatformBootManagerLib.inf"
  grep -q 'gManageabilityBootActionProtocolGuid' "$ws/$lib/PlatformBootManagerLib.inf" &&
    grep -q 'ManageabilityBootPkg.dec' "$ws/$lib/PlatformBootManagerLib.inf" ||
    { echo "error: $lib/PlatformBootManagerLib.inf: the package or protocol line did not apply" >&2; return 1; }
  rm -f "$ws/hook.c" "$ws/hook-definition.c" "$ws/hook-calls.c"
}

ovmf_build() {  # <ws> <variant> <toolchain> <log> [build options...]
  local ws=$1 variant=$2 toolchain=$3 log=$4
  shift 4
  local options=("$@")
  (
    export WORKSPACE=$ws EDK_TOOLS_PATH=$EDK2/BaseTools CONF_PATH=$ws/Conf
    export PACKAGES_PATH=$ws:$EDK2:$root
    # The clang toolchains find clang and lld there (Debian's llvm-14 keeps them apart from PATH).
    export CLANG_BIN=${CLANG_BIN:-/usr/lib/llvm-14/bin/}
    mkdir -p "$CONF_PATH"
    cd "$ws"
    set +eu -- # edksetup.sh reads unset variables, and would take the options as its own
    # shellcheck disable=SC1091
    . "$EDK2/edksetup.sh" >/dev/null || exit 1
    set -eu
    build -a X64 -t "$toolchain" -b DEBUG -n "$jobs" -p OvmfFvTest/OvmfPkgX64.dsc -D NETWORK_ENABLE=FALSE \
      --pcd gEfiMdePkgTokenSpaceGuid.PcdDebugPrintErrorLevel=0x800000CF "${options[@]}"
  ) >"$log" 2>&1 || { grep -v '^"' "$log" | grep -E 'error:|: error|Error [0-9]+$' | grep -v ignored | head -20; tail -5 "$log"; return 1; }
  mkdir -p "$ws/firmware-$variant"
  cp "$ws/Build/OvmfX64/DEBUG_$toolchain/FV/OVMF_CODE.fd" "$ws/Build/OvmfX64/DEBUG_$toolchain/FV/OVMF_VARS.fd" \
    "$ws/firmware-$variant/"
}
