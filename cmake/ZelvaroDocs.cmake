# `cmake --build <dir> --target docs`: HTML reference of the library's public headers (the ones
# `cmake --install` puts under include/zelvaro) in <dir>/docs/html. Defined when Doxygen is found.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME "Zelvaro")
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_PROJECT_BRIEF "Imaging library")
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_RECURSIVE NO)
  set(DOXYGEN_FILE_PATTERNS *.h)
  set(DOXYGEN_EXCLUDE_PATTERNS */*_internal.h)
  set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
  set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR})
  set(DOXYGEN_FULL_PATH_NAMES YES)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  set(DOXYGEN_QUIET YES)
  doxygen_add_docs(docs
    ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/image ${PROJECT_SOURCE_DIR}/io
    ${PROJECT_SOURCE_DIR}/io/codecs/codecs.h ${PROJECT_SOURCE_DIR}/view ${PROJECT_SOURCE_DIR}/toolkit
    COMMENT "Generating the API reference (docs/html)")
endif()
