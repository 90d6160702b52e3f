# The Windows kit of scripts/windows-sdk.sh (VANTREL_WINDOWS_KIT): Qt, libcurl,
# Boost.Regex and cpp-httplib built for Windows, under the names that the Linux build
# finds them by. Every program lands in bin/ of the build folder, with the DLLs it needs
# beside it, so that the folder runs as it stands.
set(VANTREL_WINDOWS_KIT "$ENV{VANTREL_WINDOWS_KIT}" CACHE PATH "The Windows kit (scripts/windows-sdk.sh prints it)")
if(NOT EXISTS "${VANTREL_WINDOWS_KIT}/complete")
  message(FATAL_ERROR "No Windows kit at '${VANTREL_WINDOWS_KIT}': run scripts/windows-sdk.sh and set "
                      "VANTREL_WINDOWS_KIT to the folder it prints")
endif()
set(kit ${VANTREL_WINDOWS_KIT})

# Qt for Windows runs Debian's Qt tools (moc, uic, rcc) on this machine.
list(APPEND CMAKE_FIND_ROOT_PATH ${kit}/qt)
list(APPEND CMAKE_PREFIX_PATH ${kit}/qt)
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Boost.Regex, a DLL.
add_library(Boost::regex SHARED IMPORTED GLOBAL)
set_target_properties(Boost::regex PROPERTIES
  IMPORTED_LOCATION ${kit}/boost/bin/boost_regex.dll
  IMPORTED_IMPLIB ${kit}/boost/lib/libboost_regex.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${kit}/boost/include
  INTERFACE_COMPILE_DEFINITIONS "BOOST_REGEX_DYN_LINK;BOOST_ALL_NO_LIB")

# libcurl: its headers; the program loads libcurl.dll itself.
add_library(CURL::libcurl INTERFACE IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${kit}/curl/include)

# cpp-httplib, header only, for the sample sites and the test servers (plain HTTP).
add_library(httplib::httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(httplib::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${kit}/httplib/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# What the programs load at run time, copied beside them: the kit's DLLs, Qt's platform
# plugins (the offscreen one for the tests) and style, and Qt's Chinese texts for its own dialogs.
set(qt_translations /usr/share/qt6/translations/qtbase_zh_CN.qm)
add_custom_target(windows_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/platforms ${CMAKE_BINARY_DIR}/bin/styles
          ${CMAKE_BINARY_DIR}/bin/translations
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${kit}/qt/bin/Qt6Core.dll ${kit}/qt/bin/Qt6Gui.dll ${kit}/qt/bin/Qt6Widgets.dll ${kit}/qt/bin/Qt6Test.dll
          ${kit}/curl/bin/libcurl.dll ${kit}/curl/bin/curl.exe ${kit}/boost/bin/boost_regex.dll
          ${kit}/runtime/libstdc++-6.dll ${kit}/runtime/libgcc_s_seh-1.dll ${kit}/runtime/libwinpthread-1.dll
          ${CMAKE_BINARY_DIR}/bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kit}/qt/plugins/platforms/qwindows.dll
          ${kit}/qt/plugins/platforms/qoffscreen.dll ${CMAKE_BINARY_DIR}/bin/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kit}/qt/plugins/styles/qwindowsvistastyle.dll ${CMAKE_BINARY_DIR}/bin/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_translations} ${CMAKE_BINARY_DIR}/bin/translations
  VERBATIM)
# Qt finds its texts beside the programs.
file(WRITE ${CMAKE_BINARY_DIR}/bin/qt.conf "[Paths]\nPrefix = .\n")
