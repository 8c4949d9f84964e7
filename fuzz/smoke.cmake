# One fuzz target's smoke run (cmake -P): the seed corpus and the regressions,
# then new inputs up to RUNS executions in all, from a fixed seed. What the
# run finds goes to a fresh directory in the build tree, never into the
# source tree; a crash, a failed check or an input slower than 10 seconds
# fails the test and leaves its input there.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/new ${WORK}/artifacts)
set(inputs ${WORK}/new ${CORPUS})
if(IS_DIRECTORY ${REGRESSIONS})
  list(APPEND inputs ${REGRESSIONS})
endif()
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -timeout=10 -dict=${DICTIONARY}
                        -artifact_prefix=${WORK}/artifacts/ ${inputs}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${WORK}/artifacts")
endif()
