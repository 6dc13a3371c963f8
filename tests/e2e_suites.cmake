# The end-to-end suites, one test each when the whole binary runs under a
# slow launcher (memcheck, wine), so that they run side by side. The last
# test takes every suite not named here, so a new suite cannot be missed;
# only the soak, a million frames, is too long for a slow launcher.
set(CARDMON_E2E_SUITES Sinks/Outputs Sinks/Failures Cardmon Values/TrueValues Live
  Replay/Captures Replay/Breaks Replay/Refusals Capture)
set(CARDMON_E2E_TOO_LONG Soak)

# Adds <prefix>_<suite> for each suite and <prefix>_others, running
# <binary> with <environment>; their names go to <out>.
function(e2e_suite_tests prefix binary environment out)
  set(names)
  set(rest)
  foreach(suite IN LISTS CARDMON_E2E_SUITES)
    string(REPLACE "/" "_" name "${prefix}_${suite}")
    add_test(NAME ${name} COMMAND ${binary} --gtest_filter=${suite}.*)
    list(APPEND names ${name})
    string(APPEND rest "${suite}.*:")
  endforeach()
  foreach(suite IN LISTS CARDMON_E2E_TOO_LONG)
    string(APPEND rest "${suite}.*:")
  endforeach()
  string(REGEX REPLACE ":$" "" rest "${rest}")
  add_test(NAME ${prefix}_others COMMAND ${binary} --gtest_filter=-${rest})
  list(APPEND names ${prefix}_others)
  set_tests_properties(${names} PROPERTIES ENVIRONMENT "${environment}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()
