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

# vx_check_layers()
# Writes ${CMAKE_BINARY_DIR}/layers.txt, every target defined under src/ with its sources and the
# libraries it links (taken when the build is generated, so every target_link_libraries call
# counts), and registers the test that every component includes only what it links
# (scripts/check-layers.py). Called once, after every component's folder has been added.
function(vx_check_layers)
  set(content "root\t${CMAKE_SOURCE_DIR}\n")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    if(NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/src/")
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
        string(APPEND content "target\t${target}\t$<TARGET_PROPERTY:${target},SOURCE_DIR>\t"
                              "$<TARGET_PROPERTY:${target},SOURCES>\t"
                              "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>\n")
      endif()
    endforeach()
  endwhile()
  set(layers ${CMAKE_BINARY_DIR}/layers.txt)
  file(GENERATE OUTPUT ${layers} CONTENT "${content}")

  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  set(script ${CMAKE_SOURCE_DIR}/scripts/check-layers.py)
  add_test(NAME layers COMMAND /usr/bin/python3 ${script} ${layers})
  # The check finds each kind of fault planted in a copy of the tree or of the build's list: an
  # upward include, an include of a folder that is no component, a folder the build does not
  # compile and a cycle of links (so that a broken check cannot pass).
  add_test(NAME layers_finds_breaches
           COMMAND sh -c [=[
             set -u; t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
             check() { /usr/bin/python3 "$0" "$t/layers.txt" "$t" >"$t/out"; }
             expect() {
               if check; then echo "not found: $1"; exit 1; fi
               grep -q -- "$2" "$t/out" || { echo "$1: wrong report:"; cat "$t/out"; exit 1; }
             }
             cp -r "$2/src" "$t/src"; cp "$1" "$t/layers.txt"
             check || { echo "the copy of the tree does not pass:"; cat "$t/out"; exit 1; }
             printf '#include "ui/theme.h"\n' > "$t/src/base/breach.h"
             expect 'an upward include' 'base/breach.h:1: base includes ui/theme.h'
             printf '#include "nowhere/x.h"\n' > "$t/src/base/breach.h"
             expect 'an unknown component' 'no component src/nowhere'
             rm "$t/src/base/breach.h"; mkdir "$t/src/stray"; printf 'int x;\n' > "$t/src/stray/x.cpp"
             expect 'a folder left out' 'src/stray: no target'
             rm -r "$t/src/stray"; cp "$1" "$t/layers.txt"
             printf 'target\tvx_breach\t%s/src/base\tbreach.cpp\tvx_ui\n' "$2" >> "$t/layers.txt"
             expect 'a cycle' 'cycle: .*base -> ui']=]
                   ${script} ${layers} ${CMAKE_SOURCE_DIR})
  set_tests_properties(layers layers_finds_breaches PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
