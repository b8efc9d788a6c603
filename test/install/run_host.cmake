# Installs the build BUILD into WORK/stage, builds the host of SOURCE against that package with
# C_COMPILER (and TOOLCHAIN when crossing, FLAGS for a sanitizer build), and runs it, through
# EMULATOR (its words joined by |) when one is given.
file(REMOVE_RECURSE ${WORK})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "${ARGN}\n${out}${err}")
  endif()
  message("${out}")
endfunction()
step(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/stage)
set(configure -S ${SOURCE} -B ${WORK}/host -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER}
              -DKestrune_DIR=${WORK}/stage/lib/cmake/Kestrune)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(FLAGS)
  list(APPEND configure "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()
step(${CMAKE_COMMAND} ${configure})
step(${CMAKE_COMMAND} --build ${WORK}/host)
string(REPLACE "|" ";" emulator "${EMULATOR}")
step(${emulator} ${WORK}/host/kestrune_host)
