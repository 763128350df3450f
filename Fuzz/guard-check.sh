#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Proves that the fuzz targets guard the guards: for each length or count check on an engine
# reply or a file field (the table below), a copy of the tree with that one check removed is
# built, and its fuzz target must find the removal within the time limit, starting from the
# committed seeds and dictionary. Prints one row per guard with the seconds it took, and exits
# non-zero when any removal was not found, or when a table row no longer matches the code.
#
#   Fuzz/guard-check.sh [SECONDS] [GUARD...]      default 300 s, every guard
#
# Needs clang-14 and libclang-rt-14-dev, as scripts/test-fuzz.sh. Works in build/guard-check/
# (a copy of the working tree's files that git tracks or does not ignore); CI does not run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-300}
shift || true
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
source Fuzz/targets.sh
driver=ManageabilityBootPkg/ManageabilityBootDxe

# id # file # the text of the check (found exactly once) # what it becomes # fuzz target
guards() {
  cat <<EOF
hash-count#$driver/Engine/ManagementCommands.cpp#if (Listed > HASH_HANDLE_ROOM) return#if (false) return#engine_replies
hash-name#$driver/Engine/ManagementCommands.cpp#if (NameLength > HASH_NAME_ROOM) return#if (false) return#engine_replies
server-name#$driver/Engine/ManagementCommands.cpp#if (NameLength >= SERVER_NAME_ROOM) return#if (false) return#engine_replies
ipv6-count#$driver/Engine/ManagementCommands.cpp#if (Count > IPV6_ENTRY_ROOM) return EFI_BUFFER_TOO_SMALL;#if (false) return EFI_BUFFER_TOO_SMALL;#engine_replies
fqdn-length#$driver/RemoteAssistance/NetworkStatus.cpp#if (FqdnLength >= FQDN_TEXT_SIZE) {#if (false) {#engine_replies
consent-chunk#$driver/Requests/ConsentScreen.cpp#if (Received == 0 || Received > Count) return#if (Received == 0) return#consent_image
consent-size#$driver/Requests/ConsentScreen.cpp#*Size > ConsentImageSizeLimit(ScreenValue1, ScreenValue2)#false#consent_image
consent-header#$driver/Requests/ConsentScreen.cpp#if (Size < BMP_PIXEL_DATA_OFFSET) return#if (false) return#consent_image
consent-sides#$driver/Requests/ConsentScreen.cpp#if (ImageWidth > IMAGE_SIDE_MAX || ImageHeight > IMAGE_SIDE_MAX) return#if (false) return#consent_image
rle-run#$driver/Requests/ConsentImageDecode.cpp#if (Count > Room) return EFI_ABORTED;#if (false) return EFI_ABORTED;#consent_image
entry-header#$driver/Provisioning/ProvisioningFormat.cpp#if (Offset + PROVISIONING_ENTRY_HEADER_SIZE > Layout.End) return FALSE;#if (false) return FALSE;#format_checks
entry-length#$driver/Provisioning/ProvisioningFormat.cpp#if (Offset + PROVISIONING_ENTRY_HEADER_SIZE + Length > Layout.End) return FALSE;#if (false) return FALSE;#format_checks
header-size#$driver/Provisioning/ProvisioningFormat.cpp#if (FileSize < PROVISIONING_HEADER_SIZE) return#if (false) return#format_checks
consumed-count#$driver/Provisioning/ProvisioningFormat.cpp#if (Fields.ConsumedRecordCount > Fields.RecordCount) return#if (false) return#format_checks
slot-blocks#$driver/Provisioning/ProvisioningFormat.cpp#if (Fields.RecordBlockCount == 0) return#if (false) return#format_checks
record-blocks#$driver/Provisioning/ProvisioningFormat.cpp#if (Layout.BlockCount < 1 || Layout.BlockCount > PROVISIONING_RECORD_MAX_BLOCKS) {#if (false) {#format_checks
record-end#$driver/Provisioning/ProvisioningFormat.cpp#if (Layout.End > BufferBytes) return#if (false) return#format_checks
value-length#$driver/Provisioning/ProvisioningFormat.cpp#if (Length < Rule.MinLength || Length > Rule.MaxLength) return#if (false) return#record_interpreter
hash-value-name#$driver/Provisioning/ProvisioningFormat.cpp#if (1 + DigestSize + 1 + NameLength > Length) return#if (false) return#format_checks
credential-length#$driver/Provisioning/RecordInterpreter.cpp#|| Entry.Length > CREDENTIAL_MAX_LENGTH) {#) {#record_interpreter
EOF
}

if ! command -v clang++-14 >/dev/null || [ ! -f "$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  echo "error: the fuzz targets need clang-14 and libclang-rt-14-dev" >&2
  exit 2
fi

work=$root/build/guard-check
src=$work/src
mkdir -p "$src" "$work/bin" "$work/runs"
# The tracked files as they are now, with their times, so that a second run builds incrementally.
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$src"
cmake --preset fuzz -S "$src" -B "$src/build/fuzz" >/dev/null

selected=("$@")
wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local one
  for one in "${selected[@]}"; do [ "$one" = "$1" ] && return 0; done
  return 1
}

# One binary per guard: remove the check, build the target, keep the binary, put the check back.
ids=()
while IFS='#' read -r id file text replacement target; do
  wanted "$id" || continue
  count=$(grep -cF -- "$text" "$src/$file" || true)
  if [ "$count" != 1 ]; then
    echo "error: guard $id: '$text' stands $count times in $file, not once: update the table" >&2
    exit 2
  fi
  cp "$src/$file" "$work/original"
  GUARD_TEXT=$text GUARD_REPLACEMENT=$replacement perl -0pi -e \
    's/\Q$ENV{GUARD_TEXT}\E/$ENV{GUARD_REPLACEMENT}/' "$src/$file"
  echo "guard-check: building fuzz_$target without $id"
  if ! cmake --build "$src/build/fuzz" --target "fuzz_$target" -- -j"$jobs" >"$work/$id.build" 2>&1; then
    cp "$work/original" "$src/$file"
    echo "error: guard $id: the build without it failed; see $work/$id.build" >&2
    exit 2
  fi
  cp "$src/build/fuzz/Fuzz/fuzz_$target" "$work/bin/$id"
  cp "$work/original" "$src/$file"
  touch "$src/$file"
  ids+=("$id:$target")
done < <(guards)
# The tree as it is, so that the next run starts from an unchanged build.
cmake --build "$src/build/fuzz" --target fuzz_all -- -j"$jobs" >/dev/null

run_one() {  # <id> <target>
  local id=$1 target=$2 dir started ended status
  dir=$work/runs/$id
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # shellcheck disable=SC2046
  cp $(mb_fuzz_seeds "$target") "$dir/corpus/"
  started=$(date +%s)
  status=0
  "$work/bin/$id" "$dir/corpus" -dict="Fuzz/dict/$target.dict" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/" >"$dir/log" 2>&1 || status=$?
  ended=$(date +%s)
  if [ "$status" -ne 0 ]; then
    echo "$id|$target|found|$((ended - started))" >"$dir/result"
  else
    echo "$id|$target|NOT FOUND|$((ended - started))" >"$dir/result"
  fi
}

echo "guard-check: ${#ids[@]} guards, at most $seconds s each, $jobs at a time"
running=0
for entry in "${ids[@]}"; do
  run_one "${entry%%:*}" "${entry#*:}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

missed=0
printf '%-18s %-20s %-10s %s\n' guard target verdict seconds
for entry in "${ids[@]}"; do
  IFS='|' read -r id target verdict took <"$work/runs/${entry%%:*}/result"
  printf '%-18s %-20s %-10s %s\n' "$id" "$target" "$verdict" "$took"
  [ "$verdict" = found ] || missed=1
done
exit "$missed"
