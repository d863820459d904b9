# One static library per source folder, built from every .cpp in it, and one test
# executable from every *_test.cpp beside it, registered with CTest.
#
#   tavlora_folder(NAME <target> [EXCLUDE <file>...] DEPS <targets>... [TEST_DEPS <targets>...])
function(tavlora_folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
  target_compile_definitions(${ARG_NAME} ${scope}
    TAVLORA_SOURCE_RESOURCES="${PROJECT_SOURCE_DIR}/resources"
    QT_NO_KEYWORDS)

  if(TAVLORA_BUILD_TESTS AND tests)
    add_executable(${ARG_NAME}_tests ${tests})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} tavlora_test_main)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME}_tests)
    set_tests_properties(${ARG_NAME} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVLORA_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()
