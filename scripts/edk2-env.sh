# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced, not run: sets up an EDK II build environment for this repository.
#
#   . scripts/edk2-env.sh            # then: build -a X64 -t GCC -p ManageabilityBootPkg/ManageabilityBootPkg.dsc
#   . scripts/edk2-env.sh --check    # only finds the tree (or snapshot); the message when there is none
#
# The EDK II tree is $EDK2_DIR when set: any checkout of upstream EDK II (tianocore/edk2) at
# commit c5aa7e7d94 or later, with the submodules named below. Otherwise the pinned snapshot
# (edk2-c5aa7e7d94.tar.xz; $EDK2_SNAPSHOT, or ../shared/edk2/ beside the repository), unpacked
# once into build/edk2. With neither, it stops with one message that says what to fetch.
# BaseTools is built once in the tree and kept. The workspace (Conf/ and the Build/ output) is
# build/edk2-workspace; PACKAGES_PATH holds the EDK II tree and this repository, so
# ManageabilityBootPkg/... resolves. A script that builds from patched copies of EDK II files
# puts their folder first in PACKAGES_PATH after sourcing this file; the tree itself is never
# changed.
#
# Sets EDK2_DIR, WORKSPACE, PACKAGES_PATH, EDK_TOOLS_PATH, CONF_PATH and MB_EDK2_JOBS (for
# build -n: CMAKE_BUILD_PARALLEL_LEVEL, else nproc). Returns nonzero, with the reason on stderr,
# when the tree or the snapshot is missing or BaseTools does not build.

# The submodules that BaseTools, MdePkg and an OvmfPkgX64 build (with BaseCryptLibNull) need.
MB_EDK2_SUBMODULES="BaseTools/Source/C/BrotliCompress/brotli MdeModulePkg/Library/BrotliCustomDecompressLib/brotli MdePkg/Library/MipiSysTLib/mipisyst"

mb_edk2_missing() {
  cat >&2 <<EOF_MESSAGE
error: no EDK II tree. The EDK II stages build with upstream EDK II at commit c5aa7e7d94 (or a
later one where it still builds). Fetch it with the submodules it needs:
  git clone https://github.com/tianocore/edk2.git && cd edk2 && git checkout c5aa7e7d94
  git submodule update --init $MB_EDK2_SUBMODULES
and point at it: EDK2_DIR=/path/to/edk2 scripts/test.sh
(or put the snapshot edk2-c5aa7e7d94.tar.xz in ../shared/edk2/ beside the repository, or name
it with EDK2_SNAPSHOT=/path/to/edk2-c5aa7e7d94.tar.xz).
EOF_MESSAGE
  return 1
}

# Finds the tree: EDK2_DIR checked, or the snapshot file in MB_EDK2_SNAPSHOT.
mb_edk2_locate() {
  local root=$1 candidate submodule
  MB_EDK2_SNAPSHOT=
  if [ -n "${EDK2_DIR:-}" ]; then
    EDK2_DIR=$(cd "$EDK2_DIR" 2>/dev/null && pwd) || { echo "error: EDK2_DIR is not a folder" >&2; mb_edk2_missing; return 1; }
    [ -f "$EDK2_DIR/edksetup.sh" ] || { echo "error: $EDK2_DIR has no edksetup.sh: not an EDK II tree" >&2; mb_edk2_missing; return 1; }
    for submodule in $MB_EDK2_SUBMODULES; do
      if [ -z "$(ls -A "$EDK2_DIR/$submodule" 2>/dev/null)" ]; then
        echo "error: $EDK2_DIR/$submodule is empty: in $EDK2_DIR run" \
          "git submodule update --init $MB_EDK2_SUBMODULES" >&2
        return 1
      fi
    done
    return 0
  fi
  MB_EDK2_SNAPSHOT=${EDK2_SNAPSHOT:-}
  if [ -z "$MB_EDK2_SNAPSHOT" ]; then
    for candidate in "$root/../shared/edk2" "$root/../../shared/edk2"; do
      if [ -f "$candidate/edk2-c5aa7e7d94.tar.xz" ]; then
        MB_EDK2_SNAPSHOT=$candidate/edk2-c5aa7e7d94.tar.xz
        break
      fi
    done
  fi
  if [ -z "$MB_EDK2_SNAPSHOT" ] || [ ! -f "$MB_EDK2_SNAPSHOT" ]; then
    [ -n "${EDK2_SNAPSHOT:-}" ] && echo "error: EDK2_SNAPSHOT=$EDK2_SNAPSHOT is not a file" >&2
    mb_edk2_missing
    return 1
  fi
}

mb_edk2_setup() {
  local root snapshot stamp
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  MB_EDK2_JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

  mb_edk2_locate "$root" || return 1
  if [ -n "$MB_EDK2_SNAPSHOT" ]; then
    snapshot=$MB_EDK2_SNAPSHOT
    EDK2_DIR=$root/build/edk2
    stamp=$EDK2_DIR/.unpacked-$(basename "$snapshot")
    if [ ! -f "$stamp" ]; then
      echo "edk2: unpacking $snapshot into build/edk2"
      rm -rf "$EDK2_DIR"
      mkdir -p "$root/build"
      tar -xJf "$snapshot" -C "$root/build" || { echo "error: cannot unpack $snapshot" >&2; return 1; }
      [ -f "$EDK2_DIR/edksetup.sh" ] || { echo "error: $snapshot holds no edk2/edksetup.sh" >&2; return 1; }
      touch "$stamp"
    fi
  fi

  mkdir -p "$root/build"
  if [ ! -x "$EDK2_DIR/BaseTools/Source/C/bin/GenFw" ]; then
    echo "edk2: building BaseTools in $EDK2_DIR (once)"
    make -C "$EDK2_DIR/BaseTools" -j"$MB_EDK2_JOBS" >"$root/build/edk2-basetools.log" 2>&1 || {
      echo "error: BaseTools did not build; see build/edk2-basetools.log (needs nasm, acpica-tools, uuid-dev)" >&2
      return 1
    }
  fi

  WORKSPACE=$root/build/edk2-workspace
  CONF_PATH=$WORKSPACE/Conf
  EDK_TOOLS_PATH=$EDK2_DIR/BaseTools
  PACKAGES_PATH=$EDK2_DIR:$root
  mkdir -p "$CONF_PATH"
  # Conf/ is copied from the tree's templates once; a workspace that served another tree takes
  # the new tree's.
  if [ "$(cat "$CONF_PATH/.edk2-dir" 2>/dev/null)" != "$EDK2_DIR" ]; then
    rm -f "$CONF_PATH"/*.txt
    echo "$EDK2_DIR" >"$CONF_PATH/.edk2-dir"
  fi
  export EDK2_DIR WORKSPACE CONF_PATH EDK_TOOLS_PATH PACKAGES_PATH MB_EDK2_JOBS
  # edksetup.sh (BaseTools' BuildEnv) copies Conf/ from the templates and puts the tools on PATH;
  # it reads variables that may be unset.
  local nounset=0
  case $- in *u*) nounset=1; set +u ;; esac
  local status=0
  . "$EDK2_DIR/edksetup.sh" >/dev/null || status=$?
  [ "$nounset" = 1 ] && set -u
  [ "$status" = 0 ] || { echo "error: $EDK2_DIR/edksetup.sh failed" >&2; return 1; }
}

if [ "${1:-}" = --check ]; then
  mb_edk2_locate "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
else
  mb_edk2_setup
fi
