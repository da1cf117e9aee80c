# Shared compile settings and the helpers every layer uses.

add_compile_options(-Wall -Wextra)
if(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zv_layer(NAME DIR DEPS...) builds one static library from every .cpp below DIR,
# skipping the folders listed in ZV_LAYER_EXCLUDE.
function(zv_layer name)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:include/zelvaro>)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                 $<INSTALL_INTERFACE:include/zelvaro>)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# The libraries every fuzz target links (the libFuzzer targets in fuzz/ and their replay
# programs in tests/fuzz/).
set(ZV_FUZZ_LIBS zv_codecs zv_io zv_image zv_core)

# Every test has a timeout, so that a hang fails in minutes instead of holding the run: seconds
# for most tests, longer for the ones that run peer programs over whole corpora (oracle) and the
# ones labelled slow. The test presets give the same default to tests added without one.
set(ZV_TEST_TIMEOUT 120 CACHE STRING "Timeout in seconds of each test")
set(ZV_ORACLE_TEST_TIMEOUT 600 CACHE STRING "Timeout in seconds of each test labelled oracle")
set(ZV_SLOW_TEST_TIMEOUT 900 CACHE STRING "Timeout in seconds of each test labelled slow")

# zv_test_timeout(VAR LABEL) sets VAR to the timeout for tests with that label.
function(zv_test_timeout var label)
  if(label STREQUAL "slow")
    set(${var} ${ZV_SLOW_TEST_TIMEOUT} PARENT_SCOPE)
  elseif(label STREQUAL "oracle")
    set(${var} ${ZV_ORACLE_TEST_TIMEOUT} PARENT_SCOPE)
  else()
    set(${var} ${ZV_TEST_TIMEOUT} PARENT_SCOPE)
  endif()
endfunction()

# zv_tests(LAYER LIBS...) makes up to three test programs from tests/LAYER:
#   *_test.cpp         -> label unit
#   *_oracle_test.cpp  -> label oracle (needs a peer tool)
#   *_gui_test.cpp     -> label gui (Qt backend)
#   *_slow_test.cpp    -> label slow
function(zv_tests layer)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(unit ${all})
  foreach(kind oracle gui slow)
    file(GLOB k CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}_test.cpp)
    list(REMOVE_ITEM unit ${k})
    set(src_${kind} ${k})
  endforeach()
  set(src_unit ${unit})
  set(kinds unit oracle slow)
  if(ZV_WITH_QT)
    # GUI tests drive the Qt backend; builds without Qt have none.
    list(APPEND kinds gui)
  endif()
  foreach(kind ${kinds})
    if(src_${kind})
      set(exe zv_${layer}_${kind}_tests)
      set(start_up "")
      if("zv_codecs" IN_LIST T_LIBS OR "zv_app_lib" IN_LIST T_LIBS)
        # Programs with codecs run the library's start-up before the first test.
        set(start_up ${PROJECT_SOURCE_DIR}/tests/support/codecs_installed.cpp)
      endif()
      add_executable(${exe} ${src_${kind}} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp ${start_up})
      target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${exe} PRIVATE ${T_LIBS} zv_testsupport GTest::gtest GTest::gmock)
      if(ZV_SANITIZE)
        # Test code is compiled without optimisation: under the sanitizers the large tables of
        # EXPECTs take minutes per file at -O1 and seconds at -O0, and the code under test keeps
        # its own flags.
        target_compile_options(${exe} PRIVATE -O0 -g1)
      endif()
      target_compile_definitions(${exe} PRIVATE
        ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ZV_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
      zv_test_timeout(timeout ${kind})
      gtest_discover_tests(${exe}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS ${kind} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()
