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
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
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
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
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
  foreach(kind unit oracle gui slow)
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
      gtest_discover_tests(${exe}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS ${kind} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endforeach()
endfunction()
