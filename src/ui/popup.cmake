# Library vx_ui: the history popup, its placement, the theme, the display helpers and desktop
# notifications. Every .cpp of this folder except paste_*.cpp and settings_*.cpp, which
# paste.cmake and settings.cmake build.
file(GLOB vx_ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER vx_ui_sources EXCLUDE REGEX "/(paste|settings)_[^/]*\\.cpp$")
add_library(vx_ui STATIC ${vx_ui_sources} ${CMAKE_SOURCE_DIR}/resources/ui.qrc)
target_include_directories(vx_ui PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
set_target_properties(vx_ui PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(vx_ui PUBLIC vx_base Qt6::Widgets Qt6::DBus Qt6::Svg)
foreach(dep IN ITEMS vx_x11 vx_domain vx_history vx_settings vx_clipboard vx_hotkeys vx_images vx_ui_paste)
  if(TARGET ${dep})
    target_link_libraries(vx_ui PUBLIC ${dep})
  endif()
endforeach()

file(GLOB vx_ui_unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/ui_*_test.cpp)
list(FILTER vx_ui_unit_tests EXCLUDE REGEX "/ui_(paste|settings)_[^/]*\\.cpp$")
list(FILTER vx_ui_unit_tests EXCLUDE REGEX "/ui_theme_portal_test\\.cpp$")
if(vx_ui_unit_tests)
  vx_test(ui_test SOURCES ${vx_ui_unit_tests} LIBS vx_ui QT_MAIN)
endif()
# The desktop's colour preference is asked once per process: that test has a binary of its own.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/unit/ui_theme_portal_test.cpp)
  vx_test(ui_theme_portal_test SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/ui_theme_portal_test.cpp
          LIBS vx_ui QT_MAIN)
endif()

# Widget tests of the popup (offscreen platform).
file(GLOB vx_ui_popup_gui_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/ui_popup_*_test.cpp)
list(FILTER vx_ui_popup_gui_tests EXCLUDE REGEX "/ui_popup_screenshot_test\\.cpp$")
if(vx_ui_popup_gui_tests)
  vx_test(ui_popup_test SOURCES ${vx_ui_popup_gui_tests} LIBS vx_ui QT_MAIN LABELS gui)
endif()

# The popup on a real X server (its own Xvfb with openbox, started by the test's own main), saved
# as screenshots under ${CMAKE_BINARY_DIR}/artifacts/.
if(VX_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/gui/ui_popup_screenshot_test.cpp)
  add_executable(ui_popup_screenshot_test ${CMAKE_SOURCE_DIR}/tests/gui/ui_popup_screenshot_test.cpp)
  set_target_properties(ui_popup_screenshot_test PROPERTIES AUTOMOC ON)
  target_include_directories(ui_popup_screenshot_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(ui_popup_screenshot_test PRIVATE vx_ui vx_test_support GTest::gmock Qt6::Test)
  gtest_discover_tests(ui_popup_screenshot_test
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "gui;x11" TIMEOUT 120
               ENVIRONMENT "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR};VX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endif()
