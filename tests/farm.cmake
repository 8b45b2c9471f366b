# The merge of a farm run's chunk reports (scripts/merge-reports.py); the farm itself, a
# local Slurm cluster, is the test stage scripts/farm.sh.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME MergeReports COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/farm/merge_reports_test.py)
set_tests_properties(MergeReports PROPERTIES LABELS farm)
