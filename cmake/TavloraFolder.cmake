# One static library per source folder, built from every .cpp in it, and one test
# executable from every *_test.cpp beside it, each of its tests registered with CTest.
# WIDGETS marks an interface folder, whose tests run in a QApplication.
#
#   tavlora_folder(NAME <target> [WIDGETS] [EXCLUDE <file>...] DEPS <targets>... [TEST_DEPS <targets>...])
function(tavlora_folder)
  cmake_parse_arguments(ARG "WIDGETS" "NAME;LSAN_EXTRA" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(REMOVE_ITEM sources ${tests})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")

  if(sources)
    add_library(${ARG_NAME} STATIC ${sources} ${headers})
    set(scope PUBLIC)
  else()
    # A folder of headers only.
    add_library(${ARG_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${ARG_NAME} ${scope} "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${ARG_NAME} ${scope} ${ARG_DEPS})
  target_compile_definitions(${ARG_NAME} ${scope} QT_NO_KEYWORDS)

  if(TAVLORA_BUILD_TESTS AND tests)
    if(ARG_WIDGETS)
      set(test_main tavlora_test_main_widgets)
    else()
      set(test_main tavlora_test_main)
    endif()
    add_executable(${ARG_NAME}_tests ${tests})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} ${test_main})
    # Each test becomes its own CTest entry, prefixed with the folder's target so that
    # `ctest -R model` still selects a folder.
    gtest_discover_tests(${ARG_NAME}_tests
      TEST_PREFIX "${ARG_NAME}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_NAME}"
        ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=string_append::${ARG_LSAN_EXTRA}")
  endif()
endfunction()
