# halvio_add_bundle_info(<executable target> DISPLAY_NAME <text> SHORT_VERSION <text> BUILD_NUMBER <text>
#                        [WEB_URL <address>] [KEYS <key>=<value> ...] [NO_INSTALL])
# Writes <program>.bundle.ini beside the program in the build tree and installs it under
# <prefix>/share/halvio, the two places where platform::BundleInfo::forExecutable() looks.
# NO_INSTALL for programs that are never installed (tests).
function(halvio_add_bundle_info target)
  cmake_parse_arguments(B "NO_INSTALL" "DISPLAY_NAME;SHORT_VERSION;BUILD_NUMBER;WEB_URL" "KEYS" ${ARGN})
  set(entries
    "CFBundleDisplayName=${B_DISPLAY_NAME}"
    "CFBundleShortVersionString=${B_SHORT_VERSION}"
    "CFBundleVersion=${B_BUILD_NUMBER}")
  if(DEFINED B_WEB_URL)
    list(APPEND entries "HalvioWebURL=${B_WEB_URL}")
  endif()
  list(APPEND entries ${B_KEYS})

  set(content "[Bundle]\n")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" split)
    if(split LESS 1)
      message(FATAL_ERROR "halvio_add_bundle_info(${target}): '${entry}' is not key=value")
    endif()
    string(SUBSTRING "${entry}" 0 ${split} key)
    math(EXPR start "${split} + 1")
    string(SUBSTRING "${entry}" ${start} -1 value)
    # Key file escapes, so any text reads back as written.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REGEX REPLACE "^ " "\\\\s" value "${value}")
    string(APPEND content "${key}=${value}\n")
  endforeach()

  set(file "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.bundle.ini")
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
  if(NOT B_NO_INSTALL)
    install(FILES "${file}" DESTINATION ${CMAKE_INSTALL_DATADIR}/halvio)
  endif()
endfunction()
