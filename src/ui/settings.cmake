# Library vx_ui_settings: the settings window, from settings_*.cpp in this folder.
file(GLOB vx_ui_settings_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/settings_*.cpp)
add_library(vx_ui_settings STATIC ${vx_ui_settings_sources})
target_include_directories(vx_ui_settings PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
set_target_properties(vx_ui_settings PROPERTIES AUTOMOC ON)
target_link_libraries(vx_ui_settings PUBLIC vx_base vx_domain vx_history vx_settings vx_database
                                             vx_hotkeys vx_autostart Qt6::Widgets)
# The theme, the display helpers and the task group come from the popup's library.
if(TARGET vx_ui)
  target_link_libraries(vx_ui_settings PUBLIC vx_ui)
endif()
if(TARGET vx_clipboard)
  target_link_libraries(vx_ui_settings PUBLIC vx_clipboard)
endif()

file(GLOB vx_ui_settings_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/ui_settings_*_test.cpp)
if(vx_ui_settings_tests)
  vx_test(ui_settings_test SOURCES ${vx_ui_settings_tests} LIBS vx_ui_settings QT_MAIN LABELS gui)
endif()

# A program that shows the window, for looking at it by eye (tests/gui/ui_settings_demo.cpp).
if(VX_BUILD_TESTS)
  add_executable(ui_settings_demo ${CMAKE_SOURCE_DIR}/tests/gui/ui_settings_demo.cpp)
  target_link_libraries(ui_settings_demo PRIVATE vx_ui_settings)
  set_target_properties(ui_settings_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The screenshot test starts it.
  if(TARGET ui_settings_test)
    add_dependencies(ui_settings_test ui_settings_demo)
  endif()
endif()
