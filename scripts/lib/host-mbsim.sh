# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by the test scripts that run mbsim: MBSIM names the binary to test, or it is built in
# build/host (the host preset) and taken from there. Leaves MBSIM as an absolute path.
if [ -z "${MBSIM:-}" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target mbsim-tool -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  MBSIM=build/host/Tools/mbsim/mbsim
fi
MBSIM=$(realpath "$MBSIM")
