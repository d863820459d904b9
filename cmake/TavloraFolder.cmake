# One static library per source folder, built from every .cpp in it, and one test
# executable from every *_test.cpp beside it, each of its tests registered with CTest.
# WIDGETS marks an interface folder, whose tests run in a QApplication.
#
#   tavlora_folder(NAME <target> [WIDGETS] [EXCLUDE <file>...] [ALONE <file>...] DEPS <targets>...
#                  [TEST_DEPS <targets>...] [LONG_TESTS <regex>...])
#
# ALONE names sources that are given settings of their own, and so compile on their own.
# LONG_TESTS matches the tests (by their name in the executable, Suite.Test) that do many times
# the work of the others, such as those that start and kill dozens of child processes: on a
# loaded machine they get longer before they count as hung.

# The files of a folder share most of their headers, and parsing those is most of the work of
# compiling any one of them: compiled a few at a time, in one translation unit a batch, they
# are parsed once per batch. Names at file scope (in anonymous namespaces too) therefore stay
# unique within a folder's sources, and within its tests.
option(TAVLORA_BATCHES "Compile each folder's files a few at a time" ON)
set(TAVLORA_BATCH_SIZE 8 CACHE STRING "How many files a batch compiles")

# Sets `out_var` to the files that compile `sources`. Each batch file includes its sources by
# their path below the project's root, never by an absolute path, so that the batch files of
# a clone in another folder are the same and the compiler cache serves them.
function(tavlora_batches out_var name)
  if(NOT TAVLORA_BATCHES)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(batches)
  set(content "")
  set(count 0)
  list(LENGTH ARGN total)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${total} - ${count}")
    math(EXPR remainder "${count} % ${TAVLORA_BATCH_SIZE}")
    if(remainder EQUAL 0 OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch${index}.cpp")
      # Written only when it changes, so that configuring again rebuilds nothing.
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
      list(APPEND batches "${batch}")
      set(content "")
    endif()
  endforeach()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

function(tavlora_folder)
  cmake_parse_arguments(ARG "WIDGETS" "NAME" "DEPS;TEST_DEPS;EXCLUDE;ALONE;LONG_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(REMOVE_ITEM sources ${tests})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")

  if(sources)
    set(alone)
    foreach(file IN LISTS ARG_ALONE)
      list(APPEND alone "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
    set(batched ${sources})
    if(alone)
      list(REMOVE_ITEM batched ${alone})
    endif()
    tavlora_batches(compiled ${ARG_NAME} ${batched})
    add_library(${ARG_NAME} STATIC ${compiled} ${alone} ${headers})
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
    tavlora_batches(compiled_tests ${ARG_NAME}_tests ${tests})
    add_executable(${ARG_NAME}_tests ${compiled_tests})
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} ${test_main})
    # Each test becomes its own CTest entry, prefixed with the folder's target so that
    # `ctest -R model` still selects a folder.
    gtest_discover_tests(${ARG_NAME}_tests
      TEST_PREFIX "${ARG_NAME}."
      DISCOVERY_TIMEOUT 60
      # A test that hangs fails instead of holding up the run.
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_NAME}" TIMEOUT 300)
    if(ARG_LONG_TESTS)
      # The tests are known only once discovered, so CTest sets their time from a script of its
      # own, read after the list of discovered tests.
      list(JOIN ARG_LONG_TESTS "|" pattern)
      set(prefix "${ARG_NAME}.")
      set(list_variable "${ARG_NAME}_tests_TESTS")
      set(script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_long_tests.cmake")
      file(CONFIGURE OUTPUT "${script}" CONTENT [[
foreach(test IN LISTS @list_variable@)
  string(REPLACE "@prefix@" "" name "${test}")
  if(name MATCHES "^(@pattern@)$")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 900)
  endif()
endforeach()
]] @ONLY)
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
  endif()
endfunction()
