# The paste shortcut choice and AutoPaste: library vx_ui_paste from paste_*.cpp in this folder.
file(GLOB vx_ui_paste_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/paste_*.cpp)
add_library(vx_ui_paste STATIC ${vx_ui_paste_sources})
target_include_directories(vx_ui_paste PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vx_ui_paste PUBLIC vx_clipboard vx_x11 vx_base fmt::fmt)

file(GLOB vx_ui_paste_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/ui_paste_*_test.cpp)
if(vx_ui_paste_tests)
  # The WM_CLASS cases show real windows (tests/x11_owner) on a private Xvfb.
  vx_test(ui_paste_test SOURCES ${vx_ui_paste_tests} LIBS vx_ui_paste)
  add_dependencies(ui_paste_test vx_test_owner)
  target_compile_definitions(ui_paste_test PRIVATE VX_TEST_OWNER="$<TARGET_FILE:vx_test_owner>")
endif()
