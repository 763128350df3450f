# SPDX-License-Identifier: BSD-2-Clause-Patent
# The fuzz targets and the seeds of each, for the scripts that run or package them (sourced;
# paths from the repository's root). The scenario reader takes its seeds from the examples.
MB_FUZZ_TARGETS=(provisioning_boot record_interpreter consent_image engine_replies format_checks
                 scenario_reader description_reader setup_file)
mb_fuzz_seeds() {
  case $1 in
    scenario_reader) echo examples/*.json ;;
    description_reader) echo examples/provtool/*.json Fuzz/corpus/description_reader/* ;;
    *) echo Fuzz/corpus/"$1"/* ;;
  esac
}
