#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Usage: EfiRelativePaths.sh <build folder> <source folder> <command> [arguments...]
# Runs the command with each path below the build or the source folder in its arguments made
# relative to the working folder. The firmware's compiler and linker run through it: the
# objects' debug records and the program database then hold no path of the folder that the
# sources were checked out in (clang records each non-LTO object's command line as given, and
# the linker its own), so two clones at different paths build the same bytes.
set -euo pipefail
build=$1
source=$2
shift 2
build_relative=$(realpath -s -m --relative-to="$PWD" "$build")
source_relative=$(realpath -s -m --relative-to="$PWD" "$source")
arguments=()
for argument in "$@"; do
  argument=${argument//"$build/"/"$build_relative/"}
  arguments+=("${argument//"$source/"/"$source_relative/"}")
done
exec "${arguments[@]}"
