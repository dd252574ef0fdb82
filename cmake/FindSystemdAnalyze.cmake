# find_package(SystemdAnalyze): systemd's checker of unit files.
# Sets SystemdAnalyze_FOUND and SYSTEMD_ANALYZE_EXECUTABLE.
find_program(SYSTEMD_ANALYZE_EXECUTABLE systemd-analyze)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SystemdAnalyze REQUIRED_VARS SYSTEMD_ANALYZE_EXECUTABLE)
