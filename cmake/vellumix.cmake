# Helpers shared by every component's CMakeLists.txt.

# vx_component(<name> DEPS <targets...>)
# Builds the static library vx_<name> from every .cpp in the calling folder.
function(vx_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(vx_${name} STATIC ${sources})
  target_include_directories(vx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(vx_${name} PUBLIC ${ARG_DEPS})
  set_target_properties(vx_${name} PROPERTIES AUTOMOC ON)
endfunction()

# vx_label_cases(<test list> <labels...>)
# Gives the GoogleTest cases that gtest_discover_tests registers in the calling folder under
# TEST_LIST <test list> these labels. Its PROPERTIES cannot carry them: it splits every list there,
# so `LABELS "unit;x11" TIMEOUT 300` arrives as the label unit, a property named x11 whose value is
# the word TIMEOUT, and no timeout at all. With DISCOVERY_MODE PRE_TEST the cases exist only once
# CTest has run the discovery as it starts; this script runs after it, on the list it leaves.
function(vx_label_cases list)
  string(JOIN ";" labels ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake)
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT
    "if(@list@)\n  set_tests_properties(\${@list@} PROPERTIES LABELS [==[@labels@]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# vx_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [QT_MAIN] [TIMEOUT <s>])
# A GoogleTest executable registered with CTest, one CTest test per test case.
# QT_MAIN links tests/support's main, which creates a QApplication (offscreen by default) first.
function(vx_test name)
  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_QT_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vx_test_qt_main GTest::gmock Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vx_test_support GTest::gmock_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # gtest_discover_tests splits every list in PROPERTIES, so ENVIRONMENT can carry one variable
  # only (the others are set by a script that CTest runs before the tests of this folder) and the
  # labels are set apart (see vx_label_cases).
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_cases
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  vx_label_cases(${name}_cases ${ARG_LABELS})
  set(env_script ${CMAKE_BINARY_DIR}/vx_test_env.cmake)
  file(CONFIGURE OUTPUT ${env_script} CONTENT
    "set(ENV{VX_SOURCE_DIR} [==[${CMAKE_SOURCE_DIR}]==])\nset(ENV{VX_BINARY_DIR} [==[${CMAKE_BINARY_DIR}]==])\n")
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT env_script IN_LIST includes)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  endif()
endfunction()
