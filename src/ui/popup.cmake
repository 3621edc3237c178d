# Library vx_ui: the history popup, its placement, the theme, the display helpers and desktop
# notifications. Every .cpp of this folder except paste_*.cpp and settings_*.cpp, which
# paste.cmake and settings.cmake build.
file(GLOB vx_ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER vx_ui_sources EXCLUDE REGEX "/(paste|settings)_[^/]*\\.cpp$")
add_library(vx_ui STATIC ${vx_ui_sources} ${CMAKE_SOURCE_DIR}/resources/ui.qrc)
target_include_directories(vx_ui PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
set_target_properties(vx_ui PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(vx_ui PUBLIC vx_base Qt6::Widgets Qt6::DBus Qt6::Svg)
foreach(dep IN ITEMS vx_domain vx_history vx_settings vx_clipboard vx_hotkeys vx_images vx_ui_paste)
  if(TARGET ${dep})
    target_link_libraries(vx_ui PUBLIC ${dep})
  endif()
endforeach()

file(GLOB vx_ui_unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/ui_*_test.cpp)
list(FILTER vx_ui_unit_tests EXCLUDE REGEX "/ui_paste_[^/]*\\.cpp$")
if(vx_ui_unit_tests)
  vx_test(ui_test SOURCES ${vx_ui_unit_tests} LIBS vx_ui QT_MAIN)
endif()

# Widget tests of the popup (offscreen platform).
file(GLOB vx_ui_popup_gui_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/ui_popup_*_test.cpp)
list(FILTER vx_ui_popup_gui_tests EXCLUDE REGEX "/ui_popup_screenshot_test\\.cpp$")
if(vx_ui_popup_gui_tests)
  vx_test(ui_popup_test SOURCES ${vx_ui_popup_gui_tests} LIBS vx_ui QT_MAIN LABELS gui)
endif()
