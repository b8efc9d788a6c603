# libkestrune.so: the module libraries behind the exported C functions, which are all it shows;
# its symbol list, C header and installed-package tests; install rules and the package config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kestrune_map ${CMAKE_CURRENT_SOURCE_DIR}/cmake/kestrune.map)
set(kestrune_symbols ${CMAKE_CURRENT_SOURCE_DIR}/test/symbols/kestrune.symbols)
add_library(kestrune SHARED ${kestrune_map})
set_target_properties(kestrune PROPERTIES LINKER_LANGUAGE CXX LINK_DEPENDS "${kestrune_map};${kestrune_symbols}")
target_link_libraries(kestrune PRIVATE kst)
# Nothing in the libraries refers to the exported functions: each is asked for by name, and the
# archives give what they need.
file(STRINGS ${kestrune_symbols} exported)
foreach(sym ${exported})
  target_link_options(kestrune PRIVATE "LINKER:--undefined=${sym}")
endforeach()
target_link_options(kestrune PRIVATE "LINKER:--version-script=${kestrune_map}"
                    "LINKER:--gc-sections")
if(NOT QOR_SANITIZE)
  # A sanitizer's runtime comes with the program, so only a plain build can refuse undefined symbols.
  target_link_options(kestrune PRIVATE "LINKER:-z,defs")
endif()
target_include_directories(kestrune PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The dynamic symbols the library defines are exactly the committed list.
add_test(NAME kestrune_symbols
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:kestrune>
                 -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/test/symbols/kestrune.symbols
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/test/symbols/check_symbols.cmake)

# The public headers as strict C99, with the record layouts checked where the target's are binding.
add_executable(kestrune_headers_test test/headers/headers_test.c)
target_link_libraries(kestrune_headers_test PRIVATE kestrune)
set_target_properties(kestrune_headers_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(kestrune_headers_test PRIVATE -pedantic -Werror)
add_test(NAME kestrune_headers COMMAND kestrune_headers_test)

install(TARGETS kestrune EXPORT KestruneTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/kestrune DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KestruneTargets NAMESPACE Kestrune:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrune)
configure_package_config_file(cmake/KestruneConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrune)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KestruneConfigVersion.cmake VERSION 1.0.12021.4
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrune)

# The installed package as a host sees it: install into a staging prefix, build the C host of
# test/install against it with the same compilers and run it (under the emulator when crossing).
set(host_flags "")
if(QOR_SANITIZE)
  set(host_flags "-fsanitize=address,undefined")
endif()
string(REPLACE ";" "|" host_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME kestrune_installed_package
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/test/install
                 -DWORK=${CMAKE_BINARY_DIR}/installed-package -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
                 -DC_COMPILER=${CMAKE_C_COMPILER} -DFLAGS=${host_flags} -DEMULATOR=${host_emulator}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/test/install/run_host.cmake)
set_tests_properties(kestrune_installed_package PROPERTIES TIMEOUT 300)
