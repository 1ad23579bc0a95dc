# Test names carry their group, so one module or screen runs by name or label:
#   <module>.<Suite>.<Case>   GoogleTest cases of tests/<module>/*_test.cpp (dv_gtest_file)
#   <group>.<name>            a command of its own (dv_test), labelled <group>
#   e2e.<screen>.<name>       an end-to-end test of one screen (dv_e2e_test), labelled e2e and <screen>
# LABELS adds labels (for example `window` for what needs the virtual display); PROPERTIES are set as they stand,
# except the list ENVIRONMENT, which has a keyword of its own so its entries stay one value.

# dv_test(<group> <name> COMMAND <cmd>... [WORKING_DIRECTORY <dir>] [LABELS <label>...] [PROPERTIES <k> <v>...]
#         [ENVIRONMENT <var=value>...])
function(dv_test group name)
  cmake_parse_arguments(T "" "WORKING_DIRECTORY" "COMMAND;LABELS;PROPERTIES;ENVIRONMENT" ${ARGN})
  set(test "${group}.${name}")
  if(T_WORKING_DIRECTORY)
    add_test(NAME ${test} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  else()
    add_test(NAME ${test} COMMAND ${T_COMMAND})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${group};${T_LABELS}" ${T_PROPERTIES})
  if(T_ENVIRONMENT)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# dv_e2e_test(<screen> <name> COMMAND <cmd>... [LABELS ...] [PROPERTIES ...])
function(dv_e2e_test screen name)
  cmake_parse_arguments(T "" "" "LABELS" ${ARGN})
  dv_test(e2e ${screen}.${name} LABELS ${screen} ${T_LABELS} ${T_UNPARSED_ARGUMENTS})
  # The longest tests: on a fresh tree, with no timings kept yet, CTest starts them first.
  set_tests_properties(e2e.${screen}.${name} PROPERTIES COST 100)
  # The application and a browser: two processors, unless the test counts its own.
  get_test_property(e2e.${screen}.${name} PROCESSORS processors)
  if(NOT processors)
    set_tests_properties(e2e.${screen}.${name} PROPERTIES PROCESSORS 2)
  endif()
endfunction()

# The cases of one GoogleTest executable, named and labelled by its module folder.
# Listed when CTest runs rather than after each link, which keeps the build from running every test binary.
# dv_gtest_file(<target> <module> [PROPERTIES ...])
function(dv_gtest_file target module)
  cmake_parse_arguments(T "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} TEST_PREFIX "${module}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${module} TIMEOUT 300 ${T_PROPERTIES})
endfunction()
